#include "kit/navigator.h"

#include "platform/app_error.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QStackedLayout>

#include <algorithm>

namespace kelvory {

namespace {

// Whether a dialog has the keyboard: taken when it is activated, lost when the user goes
// elsewhere while it is open. The deactivation its own hiding brings comes once it is no
// longer mapped, and does not count.
class KeyboardHolder final : public QObject {
public:
    explicit KeyboardHolder(QDialog* dialog) : QObject(dialog) { dialog->installEventFilter(this); }
    bool held = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) {
            held = true;
        } else if (event->type() == QEvent::WindowDeactivate &&
                   static_cast<QWidget*>(watched)->testAttribute(Qt::WA_Mapped)) {
            held = false;
        }
        return false;
    }
};

} // namespace

Navigator::Navigator(QWidget* parent) : QWidget(parent), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("navigator"));
    m_stack->setContentsMargins(0, 0, 0, 0);
}

Navigator* Navigator::of(const QWidget* widget) {
    for (QWidget* w = widget != nullptr ? widget->parentWidget() : nullptr; w != nullptr;
         w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) {
            return navigator;
        }
    }
    return nullptr;
}

void Navigator::push(QWidget* page) {
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    page->setFocus(Qt::OtherFocusReason);
    emit currentPageChanged(page);
}

const RouteRegistry& Navigator::routes(const QString& name) const {
    if (m_routes == nullptr) {
        throw AppError(QStringLiteral("unknown_route"),
                       QStringLiteral("no routes registered for \"%1\"").arg(name));
    }
    return *m_routes;
}

void Navigator::removeTop() {
    QWidget* top = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(top);
    top->hide();
    top->deleteLater();
}

bool Navigator::pop() {
    if (m_stack->count() <= 1) {
        return false;
    }
    removeTop();
    m_stack->setCurrentIndex(m_stack->count() - 1);
    emit currentPageChanged(currentPage());
    return true;
}

void Navigator::popToFirst() {
    if (m_stack->count() <= 1) {
        return;
    }
    while (m_stack->count() > 1) {
        removeTop();
    }
    m_stack->setCurrentIndex(0);
    emit currentPageChanged(currentPage());
}

void Navigator::popUntil(const QWidget* page) {
    const int index = m_stack->indexOf(const_cast<QWidget*>(page));
    if (index < 0 || index == m_stack->count() - 1) {
        return;
    }
    while (m_stack->count() - 1 > index) {
        removeTop();
    }
    m_stack->setCurrentIndex(index);
    emit currentPageChanged(currentPage());
}

int Navigator::depth() const {
    return m_stack->count();
}

QWidget* Navigator::currentPage() const {
    return m_stack->currentWidget();
}

QWidget* Navigator::page(int index) const {
    return m_stack->widget(index);
}

void Navigator::openDialog(QDialog* dialog, std::function<void(int)> done) {
    dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    m_dialogs.emplace_back(dialog);
    auto* keyboard = new KeyboardHolder(dialog);
    connect(dialog, &QDialog::finished, this, [this, dialog, keyboard, done = std::move(done)](int result) {
        std::erase_if(m_dialogs, [dialog](const QPointer<QDialog>& d) { return d.isNull() || d == dialog; });
        // A dialog that had the keyboard hands it back to the window it was opened over, as a
        // window manager does: without one nothing else would, and what done shows there (the
        // unlock screen after a restore) could not be typed into.
        if (keyboard->held && window()->isVisible() && QApplication::activeWindow() != window()) {
            window()->activateWindow();
        }
        if (done) {
            done(result);
        }
        dialog->deleteLater();
    });
    dialog->open();
}

void Navigator::closeDialogs() {
    // Copy first: each reject runs its done callback, which edits the list (and may open more).
    const std::vector<QPointer<QDialog>> open = m_dialogs;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (!it->isNull() && (*it)->isVisible()) {
            (*it)->reject();
        }
    }
}

int Navigator::openDialogCount() const {
    return static_cast<int>(std::count_if(m_dialogs.begin(), m_dialogs.end(), [](const QPointer<QDialog>& d) {
        return !d.isNull() && d->isVisible();
    }));
}

} // namespace kelvory

/*
 * Replaces what Qt's accessibility layer reports for a widget, steered by two dynamic properties
 * on it. Both public setters go through mark(), which installs a factory on first use and then
 * stores the property. When Qt asks for the widget's interface, the factory reads the properties
 * back and builds a RoledWidget, or returns null so that Qt goes on to its other factories. The
 * properties are the only link between the two halves.
 */
#include "kit/widgets/accessible_roles.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>

namespace kelvory {

namespace {

constexpr char kRole[] = "kelvoryAccessibleRole";
constexpr char kDecorative[] = "kelvoryDecorative";

// Asked both when the press action is listed and when it is carried out, so the two agree on which
// roles have it.
bool pressable(QAccessible::Role role) {
    return role == QAccessible::PushButton || role == QAccessible::PageTab || role == QAccessible::Button;
}

class RoledWidget final : public QAccessibleWidget {
public:
    RoledWidget(QWidget* widget, QAccessible::Role role, bool decorative)
        : QAccessibleWidget(widget, role), m_decorative(decorative) {}

    QString text(QAccessible::Text t) const override {
        return m_decorative ? QString() : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (m_decorative) {
            s.invisible = true;
            s.focusable = false;
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget());
            button && button->isCheckable()) {
            s.checkable = true;
            s.checked = button->isChecked();
            // A tab is read as selected rather than checked, so the button's one state is given in
            // both forms.
            if (role() == QAccessible::PageTab) {
                s.selectable = true;
                s.selected = button->isChecked();
            }
        }
        return s;
    }
    QStringList actionNames() const override {
        QStringList names = m_decorative ? QStringList() : QAccessibleWidget::actionNames();
        // The press goes ahead of whatever the base class offers, such as setting the focus.
        if (pressable(role()) && widget()->isEnabled()) {
            names.prepend(pressAction());
        }
        return names;
    }
    void doAction(const QString& name) override {
        if (name != pressAction() || !pressable(role())) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // click() also toggles a checkable button and does nothing while the button is disabled.
        if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
            button->click();
            return;
        }
        // A card takes Space as its press, as a keyboard user gives it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(widget(), &release);
    }

private:
    bool m_decorative;
};

QAccessibleInterface* roledFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    // A decorative mark outranks a role: a widget carrying both is reported as a Graphic.
    const bool decorative = widget->property(kDecorative).toBool();
    const QVariant role = widget->property(kRole);
    if (!decorative && !role.isValid()) {
        return nullptr;
    }
    return new RoledWidget(
        widget, decorative ? QAccessible::Graphic : static_cast<QAccessible::Role>(role.toInt()), decorative);
}

void mark(QWidget* widget, const char* name, const QVariant& value) {
    // The initialiser of the static runs once, so the factory is installed a single time however
    // many widgets are marked.
    static const bool installed = [] {
        QAccessible::installFactory(roledFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The property must be in place before the old interface is dropped below, because the factory
    // builds the new one from it.
    widget->setProperty(name, value);
    // An interface made before the mark (a screen reader was already listening) is made again.
    if (QAccessible::isActive()) {
        if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(widget);
            old != nullptr && dynamic_cast<RoledWidget*>(old) == nullptr) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
        }
    }
}

} // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    mark(widget, kRole, static_cast<int>(role));
}

void markDecorative(QWidget* widget) {
    // Takes the widget out of the Tab order too, in line with the focusable state that RoledWidget
    // turns off.
    widget->setFocusPolicy(Qt::NoFocus);
    mark(widget, kDecorative, true);
}

} // namespace kelvory

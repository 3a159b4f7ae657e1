/*
 * Ties a callback that sets texts to a widget by means of a child object. Events of the widget and
 * the changed() signal of its nearest LocalizationScope lead to apply(), which fetches the
 * catalogue, notes its language and runs the callback. For events, refresh() first follows the
 * widget to its present scope.
 */
#include "kit/texts.h"

#include "l10n/localization_scope.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace kelvory {

namespace {

class TextBinding final : public QObject {
public:
    TextBinding(QWidget* widget, std::function<void(const AppLocalizations&)> apply)
        : QObject(widget), m_widget(widget), m_apply(std::move(apply)) {
        widget->installEventFilter(this);
        refresh(true);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_widget) {
            switch (event->type()) {
            case QEvent::LanguageChange:
                refresh(true);
                break;
            case QEvent::ParentChange:
            // Moving an ancestor sends this widget no ParentChange, so the scope is checked again
            // when the widget is shown.
            case QEvent::Show:
                refresh(false);
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    void refresh(bool always) {
        LocalizationScope* scope = LocalizationScope::nearest(m_widget);
        const bool moved = scope != m_scope;
        if (moved) {
            // Without this, the scope the widget has left would go on running the callback.
            disconnect(m_connection);
            m_scope = scope;
            if (scope != nullptr) {
                m_connection = connect(scope, &LocalizationScope::changed, this, [this] { apply(); });
            }
        }
        const auto catalogue = AppLocalizations::of(m_widget);
        // An ordinary show, with scope and language unchanged, ends here without setting the texts
        // again.
        if (always || moved || catalogue->catalogueLanguage() != m_language) {
            apply();
        }
    }

    void apply() {
        const auto catalogue = AppLocalizations::of(m_widget);
        m_language = catalogue->catalogueLanguage();
        m_apply(*catalogue);
    }

    QWidget* m_widget;
    std::function<void(const AppLocalizations&)> m_apply;
    QPointer<LocalizationScope> m_scope;
    QMetaObject::Connection m_connection;
    Language m_language = Language::en;
};

} // namespace

void bindTexts(QWidget* widget, std::function<void(const AppLocalizations&)> apply) {
    // The widget is the binding's QObject parent and deletes it.
    new TextBinding(widget, std::move(apply));
}

} // namespace kelvory

#pragma once

#include "kit/theme.h"
#include "l10n/localization_scope.h"
#include "l10n/toolkit_translations.h"

#include <QApplication>
#include <QList>
#include <QString>
#include <QTest>
#include <QWidget>

#include <memory>

namespace kelvory::test {

// The app-wide catalogue for one test: a LocalizationScope as a direct child of the application
// (where AppLocalizations::of finds it), removed again at the end.
class AppLanguage {
public:
    AppLanguage() : m_scope(std::make_unique<LocalizationScope>(qApp)) {}
    // Qt's own controls follow as they do in the running app.
    void set(const char* code) {
        m_scope->update(QString::fromLatin1(code), std::nullopt);
        m_toolkit.follow(m_scope->language());
    }

private:
    std::unique_ptr<LocalizationScope> m_scope;
    ToolkitTranslations m_toolkit;
};

inline void applyTheme(Brightness brightness) {
    Theme::instance().apply(*qApp, brightness);
}

// Lets deleteLater() and queued layout requests run.
inline void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Gives the first widget of chain the focus and walks it with Tab, then back with Shift+Tab:
// empty when each key reached the next widget of chain, else the steps that went elsewhere.
inline QString tabChainMismatch(const QList<QWidget*>& chain) {
    if (chain.isEmpty()) {
        return {};
    }
    const auto named = [](const QWidget* widget) {
        return widget == nullptr
                   ? QStringLiteral("nothing")
                   : QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
    };
    QWidget* window = chain.front()->window();
    chain.front()->setFocus(Qt::OtherFocusReason);
    QString mismatch;
    const auto step = [&](qsizetype to, bool forward) {
        QWidget* from = window->focusWidget();
        if (from == nullptr) {
            from = window;
        }
        QTest::keyClick(from, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        if (window->focusWidget() != chain[to]) {
            mismatch += (forward ? QStringLiteral("Tab from ") : QStringLiteral("Shift+Tab from ")) +
                        named(from) + QStringLiteral(" reached ") + named(window->focusWidget()) +
                        QStringLiteral(", not ") + named(chain[to]) + u'\n';
        }
    };
    for (qsizetype i = 1; i < chain.size(); ++i) {
        step(i, true);
    }
    for (qsizetype i = chain.size() - 2; i >= 0; --i) {
        step(i, false);
    }
    return mismatch;
}

} // namespace kelvory::test

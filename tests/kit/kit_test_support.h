#pragma once

#include "kit/theme.h"
#include "l10n/localization_scope.h"
#include "l10n/toolkit_translations.h"

#include <QApplication>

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

} // namespace kelvory::test

#include "l10n/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kelvory {

ToolkitTranslations::ToolkitTranslations() = default;

// The table's own destructor takes it off the application.
ToolkitTranslations::~ToolkitTranslations() = default;

void ToolkitTranslations::follow(Language language) {
    const QString code = languageCode(language);
    if (code == m_code) {
        return;
    }
    m_code = code;
    m_table.reset();
    if (code == QLatin1String("en")) {
        return;
    }
    auto table = std::make_unique<QTranslator>();
    // Qt ships Portuguese for Brazil only; it serves Portugal's better than English does.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString name = QStringLiteral("qtbase_") + code;
    if (!table->load(name, folder) &&
        !(code == QLatin1String("pt") && table->load(name + QStringLiteral("_BR"), folder))) {
        return;
    }
    QCoreApplication::installTranslator(table.get());
    m_table = std::move(table);
}

} // namespace kelvory

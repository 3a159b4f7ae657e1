#pragma once

#include "l10n/app_localizations.h"

#include <QString>

#include <memory>

class QTranslator;

namespace kelvory {

// Qt's own texts (standard dialog buttons, file dialogs, context menus) in the app's language:
// Qt's table for that language installed on the application while this object lives and
// follows it, none for English, whose texts Qt has built in.
class ToolkitTranslations {
public:
    ToolkitTranslations();
    ~ToolkitTranslations();
    ToolkitTranslations(const ToolkitTranslations&) = delete;
    ToolkitTranslations& operator=(const ToolkitTranslations&) = delete;

    // Installs the table of language in place of the one before; where Qt has none for it the
    // toolkit speaks English.
    void follow(Language language);

private:
    std::unique_ptr<QTranslator> m_table;
    QString m_code;
};

} // namespace kelvory

#pragma once
// The compiled tables, written by the catalogue compiler (catalogue_tables.cpp in the build's
// generated folder). Indexed by language, then by key.
#include "l10n/app_localizations.h"

#include <QStringView>

namespace kelvory::l10n {

enum class ParamKind : std::uint8_t { Text, Integer, Count };

struct MessageParam {
    const char16_t* name = nullptr;
    ParamKind kind = ParamKind::Text;
};

struct MessageSpec {
    const char* key;
    int paramCount;
    MessageParam params[3];
};

extern const QStringView* const kTexts[kLanguageCount];
extern const QStringView* const kMessages[kLanguageCount];
extern const char* const kTextKeyNames[kTextKeyCount];
extern const MessageSpec kMessageSpecs[kMessageKeyCount];

} // namespace kelvory::l10n

/*
 * Keeps the current catalogue in a scope object and finds that scope by climbing the parent chain
 * from a context object. A changed language swaps the catalogue first and signals afterwards.
 */
#include "l10n/localization_scope.h"

#include "l10n/app_localizations_delegate.h"
#include "l10n/language_catalogue.h"
#include "l10n/locale_resolution.h"

#include <QCoreApplication>

namespace kelvory {

namespace {

LocalizationScope* directScope(const QObject* object) {
    if (auto* self = qobject_cast<LocalizationScope*>(const_cast<QObject*>(object))) {
        return self;
    }
    return object->findChild<LocalizationScope*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

LocalizationScope::LocalizationScope(QObject* parent)
    : QObject(parent), m_localizations(std::make_shared<AppLocalizationsEn>()) {}

void LocalizationScope::update(const std::optional<QString>& storedPreference,
                               const std::optional<QLocale>& systemLocale) {
    const Language resolved = resolveLanguage(storedPreference, systemLocale);
    // A repeated call, or a first one that resolves to the initial English, emits nothing.
    if (resolved == language()) {
        return;
    }
    // Slots of changed() must already read the new catalogue; a caller still holding the old
    // shared pointer keeps that one alive.
    m_localizations = AppLocalizationsDelegate().load(QLocale(languageCode(resolved)));
    emit changed();
}

LocalizationScope* LocalizationScope::nearest(const QObject* context) {
    for (const QObject* o = context; o != nullptr; o = o->parent()) {
        if (LocalizationScope* scope = directScope(o)) {
            return scope;
        }
    }
    // Reached for a null context or a parent chain without a scope, such as a parentless window.
    if (const QObject* app = QCoreApplication::instance()) {
        return directScope(app);
    }
    return nullptr;
}

std::shared_ptr<const AppLocalizations> AppLocalizations::of(const QObject* context) {
    if (LocalizationScope* scope = LocalizationScope::nearest(context)) {
        return scope->localizations();
    }
    static const std::shared_ptr<const AppLocalizations> english = std::make_shared<AppLocalizationsEn>();
    return english;
}

} // namespace kelvory

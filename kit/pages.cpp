/*
 * Keeps a sign-in purpose on the context object itself, as an int in a dynamic property that the
 * getter casts back to the enum.
 */
#include "kit/pages.h"

#include <QObject>
#include <QVariant>

namespace kelvory {

namespace {
constexpr char kSignInPurpose[] = "kelvoryServerSignInPurpose";
} // namespace

void setServerSignInPurpose(QObject* context, ServerSignInPurpose purpose) {
    if (context != nullptr) {
        context->setProperty(kSignInPurpose, static_cast<int>(purpose));
    }
}

ServerSignInPurpose serverSignInPurposeOf(const QObject* context) {
    if (context == nullptr) {
        return ServerSignInPurpose::unnamed;
    }
    const QVariant value = context->property(kSignInPurpose);
    // A context never marked gives an invalid QVariant, so unnamed; migration returns from its
    // stored 1.
    return value.isValid() ? static_cast<ServerSignInPurpose>(value.toInt()) : ServerSignInPurpose::unnamed;
}

} // namespace kelvory

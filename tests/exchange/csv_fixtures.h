/*
 * Feeds the CSV tests with fixture files and turns imported items into one-line strings, so a list
 * comparison covers every field written there and a mismatch shows the whole item. Fixture bytes
 * are decoded by decodeCsvBytes before they reach a reader as text.
 */
#pragma once

#include "core/vault_item.h"
#include "exchange/csv/csv_import_service.h"

#include "tests/support/test_paths.h"

#include <QFile>
#include <QStringList>

namespace kelvory::test {

// The bytes of a CSV file under tests/exchange/fixtures.
inline QByteArray csvFixtureBytes(const QString& name) {
    // Opened without QIODevice::Text, so line ends and a byte-order mark reach the decoder as they
    // stand in the file.
    QFile f(sourceDir() + QStringLiteral("/tests/exchange/fixtures/") + name);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing fixture " + name.toStdString());
    }
    return f.readAll();
}

inline QString csvFixture(const QString& name) {
    return decodeCsvBytes(csvFixtureBytes(name));
}

// One line per item with every field the readers fill, absent values as "~":
// "login|name|user|password|totp|uri;uri|notes|fav|reprompt".
inline QString describeItem(const VaultItem& item) {
    // An absent value shows as "~" and an empty one as nothing between two bars, so the two can't
    // be confused.
    const auto o = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("~"); };
    // The first eleven characters of the type's text are dropped, leaving the bare word, such as
    // "login" or "secureNote".
    const QString head = QStringList{toString(item.type).mid(11), item.name}.join(u'|');
    QStringList parts{head};
    // The parts are written by presence, not by type, so a note that wrongly kept login data would
    // show extra columns and fail its comparison.
    if (item.login) {
        parts << o(item.login->username) << o(item.login->password) << o(item.login->totp)
              << item.login->uris.join(u';');
    }
    if (item.card) {
        const auto& c = *item.card;
        parts << o(c.cardholderName) << o(c.brand) << o(c.number) << o(c.expMonth) << o(c.expYear)
              << o(c.code);
    }
    if (item.identity) {
        const auto& i = *item.identity;
        parts << o(i.title) << o(i.firstName) << o(i.middleName) << o(i.lastName) << o(i.company)
              << o(i.email) << o(i.phone) << o(i.address1) << o(i.address2) << o(i.address3) << o(i.city)
              << o(i.state) << o(i.postalCode) << o(i.country) << o(i.ssn) << o(i.username)
              << o(i.passportNumber) << o(i.licenseNumber);
    }
    if (item.sshKey) {
        parts << o(item.sshKey->privateKey) << o(item.sshKey->publicKey) << o(item.sshKey->keyFingerprint);
    }
    parts << o(item.notes) << (item.favorite ? "fav" : "-") << QString::number(item.reprompt);
    return parts.join(u'|');
}

inline QStringList describeItems(const QList<VaultItem>& items) {
    QStringList out;
    for (const VaultItem& i : items) {
        out << describeItem(i);
    }
    return out;
}

} // namespace kelvory::test

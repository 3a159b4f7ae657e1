#include "exchange/csv/bitwarden_csv_importer.h"

namespace kelvory {

namespace {

using namespace csv_detail;

CipherType typeFromWord(const QString& word) {
    if (word == QLatin1String("note") || word == QLatin1String("securenote") ||
        word == QLatin1String("secure_note")) {
        return CipherType::secureNote;
    }
    if (word == QLatin1String("card")) {
        return CipherType::card;
    }
    if (word == QLatin1String("identity")) {
        return CipherType::identity;
    }
    if (word == QLatin1String("sshkey") || word == QLatin1String("ssh_key") || word == QLatin1String("ssh")) {
        return CipherType::sshKey;
    }
    return CipherType::login; // "login", and every word this reader does not know
}

std::optional<VaultItem> readRow(const CsvHeaderIndex& header, const QStringList& fields) {
    const auto value = [&](const char* column) {
        return csvColumnValue(header, fields, QLatin1String(column));
    };
    const auto part = [&](const char* column) { return trimmedOrAbsent(value(column)); };

    QString name = trimCsv(value("name"));
    if (name.isEmpty()) {
        return std::nullopt;
    }
    VaultItem item = importedItem(typeFromWord(trimCsv(value("type")).toLower()), std::move(name));
    item.favorite = trimCsv(value("favorite")) == QLatin1String("1");
    bool ok = false;
    const int reprompt = trimCsv(value("reprompt")).toInt(&ok);
    item.reprompt = ok ? reprompt : 0;
    // Notes are kept whole, inner and outer white space included.
    const QString notes = value("notes");
    if (!trimCsv(notes).isEmpty()) {
        item.notes = notes;
    }
    switch (item.type) {
    case CipherType::login: {
        const QString uri = trimCsv(value("login_uri"));
        item.login =
            ItemLogin{verbatimOrAbsent(value("login_username")), verbatimOrAbsent(value("login_password")),
                      part("login_totp"), uri.isEmpty() ? QStringList{} : QStringList{uri}, std::nullopt};
        break;
    }
    case CipherType::card:
        item.card = ItemCard{part("card_cardholdername"), part("card_brand"),   part("card_number"),
                             part("card_expmonth"),       part("card_expyear"), part("card_code")};
        break;
    case CipherType::identity: {
        ItemIdentity id;
        id.title = part("identity_title");
        id.firstName = part("identity_firstname");
        id.middleName = part("identity_middlename");
        id.lastName = part("identity_lastname");
        id.address1 = part("identity_address1");
        id.address2 = part("identity_address2");
        id.city = part("identity_city");
        id.state = part("identity_state");
        id.postalCode = part("identity_postalcode");
        id.country = part("identity_country");
        id.company = part("identity_company");
        id.email = part("identity_email");
        id.phone = part("identity_phone");
        id.ssn = part("identity_ssn");
        id.username = part("identity_username");
        id.passportNumber = part("identity_passportnumber");
        id.licenseNumber = part("identity_licensenumber");
        item.identity = std::move(id);
        break;
    }
    case CipherType::sshKey:
        // A private key loses its meaning without its final line break: it is kept whole.
        item.sshKey = ItemSshKey{verbatimOrAbsent(value("sshkey_privatekey")), part("sshkey_publickey"),
                                 part("sshkey_keyfingerprint")};
        break;
    case CipherType::secureNote:
        break;
    }
    return item;
}

} // namespace

CsvParseResult BitwardenCsvImporter::parse(const QString& text) const {
    return parseRows(
        text,
        [](const CsvHeaderIndex& h) {
            requireColumns(h, {"type", "name"});
        },
        readRow);
}

} // namespace kelvory

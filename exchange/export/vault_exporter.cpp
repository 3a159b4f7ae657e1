#include "exchange/export/vault_exporter.h"

#include "platform/app_error.h"
#include "platform/private_file.h"

#include <QtConcurrent>

#include <QCoroFuture>

#include <exception>

namespace kelvory {

namespace {

OrderedJson text(const std::optional<QString>& value) {
    return value ? OrderedJson(value->toStdString()) : OrderedJson(nullptr);
}

QString csvTypeWord(CipherType type) {
    switch (type) {
    case CipherType::login:
        return QStringLiteral("login");
    case CipherType::secureNote:
        return QStringLiteral("note");
    case CipherType::card:
        return QStringLiteral("card");
    case CipherType::identity:
        return QStringLiteral("identity");
    case CipherType::sshKey:
        return QStringLiteral("sshKey");
    }
    return {};
}

} // namespace

OrderedJson itemToExportMap(const VaultItem& item) {
    OrderedJson map = OrderedJson::object();
    map["id"] = item.id.toStdString();
    map["type"] = cipherTypeServerNumber(item.type);
    map["name"] = item.name.toStdString();
    map["notes"] = text(item.notes);
    map["favorite"] = item.favorite;
    map["reprompt"] = item.reprompt;
    map["folderId"] = text(item.folderId);
    if (const auto& l = item.login) {
        OrderedJson uris = OrderedJson::array();
        for (const QString& uri : l->uris) {
            uris.push_back(OrderedJson{{"uri", uri.toStdString()}, {"match", nullptr}});
        }
        map["login"] = OrderedJson{{"uris", uris},
                                   {"username", text(l->username)},
                                   {"password", text(l->password)},
                                   {"totp", text(l->totp)}};
    }
    if (const auto& c = item.card) {
        map["card"] = OrderedJson{{"cardholderName", text(c->cardholderName)},
                                  {"brand", text(c->brand)},
                                  {"number", text(c->number)},
                                  {"expMonth", text(c->expMonth)},
                                  {"expYear", text(c->expYear)},
                                  {"code", text(c->code)}};
    }
    if (const auto& i = item.identity) {
        map["identity"] = OrderedJson{{"title", text(i->title)},
                                      {"firstName", text(i->firstName)},
                                      {"middleName", text(i->middleName)},
                                      {"lastName", text(i->lastName)},
                                      {"company", text(i->company)},
                                      {"email", text(i->email)},
                                      {"phone", text(i->phone)},
                                      {"address1", text(i->address1)},
                                      {"address2", text(i->address2)},
                                      {"city", text(i->city)},
                                      {"state", text(i->state)},
                                      {"postalCode", text(i->postalCode)},
                                      {"country", text(i->country)},
                                      {"ssn", text(i->ssn)},
                                      {"username", text(i->username)},
                                      {"passportNumber", text(i->passportNumber)},
                                      {"licenseNumber", text(i->licenseNumber)}};
    }
    return map;
}

QByteArray exportJsonBytes(const QList<VaultItem>& items) {
    OrderedJson list = OrderedJson::array();
    for (const VaultItem& item : items) {
        list.push_back(itemToExportMap(item));
    }
    const OrderedJson document{{"encrypted", false}, {"items", std::move(list)}};
    return QByteArray::fromStdString(document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

QString csvField(const QString& text) {
    const bool quote =
        text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r');
    if (!quote) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray exportCsvBytes(const QList<VaultItem>& items) {
    QString out = kCsvExportHeader + u'\n';
    for (const VaultItem& item : items) {
        const auto v = [](const std::optional<QString>& value) { return value.value_or(QString()); };
        const ItemLogin login = item.login.value_or(ItemLogin{});
        const ItemCard card = item.card.value_or(ItemCard{});
        const ItemIdentity id = item.identity.value_or(ItemIdentity{});
        const QStringList columns{
            QString(), // folder
            item.favorite ? QStringLiteral("1") : QStringLiteral("0"),
            csvTypeWord(item.type),
            item.name,
            v(item.notes),
            QString(), // fields
            QString::number(item.reprompt),
            login.uris.isEmpty() ? QString() : login.uris.first(),
            v(login.username),
            v(login.password),
            v(login.totp),
            v(card.cardholderName),
            v(card.brand),
            v(card.number),
            v(card.expMonth),
            v(card.expYear),
            v(card.code),
            v(id.title),
            v(id.firstName),
            v(id.middleName),
            v(id.lastName),
            v(id.company),
            v(id.address1),
            v(id.address2),
            v(id.city),
            v(id.state),
            v(id.postalCode),
            v(id.country),
            v(id.email),
            v(id.phone),
            v(id.ssn),
            v(id.username),
            v(id.passportNumber),
            v(id.licenseNumber),
        };
        for (int i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                out += u',';
            }
            out += csvField(columns[i]);
        }
        out += u'\n';
    }
    return out.toUtf8();
}

VaultExporter::VaultExporter(std::shared_ptr<SaveFileDialog> dialog) : m_dialog(std::move(dialog)) {}

QCoro::Task<QString> VaultExporter::exportJson(QList<VaultItem> items) {
    QByteArray bytes = exportJsonBytes(items);
    co_return co_await saveExportFile(kExportJsonFileName, std::move(bytes));
}

QCoro::Task<QString> VaultExporter::exportCsv(QList<VaultItem> items) {
    QByteArray bytes = exportCsvBytes(items);
    co_return co_await saveExportFile(kExportCsvFileName, std::move(bytes));
}

QCoro::Task<QString> VaultExporter::saveExportFile(QString name, QByteArray bytes) {
    const auto dialog = m_dialog;
    const QString title = kSaveExportTitle;
    const std::optional<QString> path = co_await dialog->chooseSavePath(title, name);
    if (!path) {
        throw AppError(QStringLiteral("export_cancelled"));
    }
    const QString target = *path;
    auto job = QtConcurrent::run([target, bytes = std::move(bytes)]() -> std::exception_ptr {
        try {
            writePrivateFileAtomically(target, bytes);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr error = co_await job;
    if (error) {
        std::rethrow_exception(error);
    }
    co_return target;
}

const Provider<VaultExportService> vaultExporterProvider{
    "vaultExporterProvider", [](ProviderContainer& c) -> std::shared_ptr<VaultExportService> {
        return std::make_shared<VaultExporter>(c.read(saveFileDialogProvider));
    }};

} // namespace kelvory

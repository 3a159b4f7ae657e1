#include "shell/editor/item_editor_form.h"

#include "core/item_json.h"
#include "session/auth/reprompt_controller.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace kelvory {

std::optional<QString> trimmedOrNull(const QString& text) {
    QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(std::move(t));
}

bool isBlankName(const QString& name) {
    return name.trimmed().isEmpty();
}

namespace {
QString textOf(const OptText& value) {
    return value.value_or(QString());
}
} // namespace

ItemEditorForm editorFormOf(const VaultItem& item) {
    ItemEditorForm f;
    f.name = item.name;
    f.notes = textOf(item.notes);
    f.folderId = item.folderId;
    f.reprompt = isRepromptProtected(item.reprompt);
    f.fields = item.fields;
    f.tags = item.tags;
    if (item.login) {
        f.username = textOf(item.login->username);
        f.password = textOf(item.login->password);
        f.totp = textOf(item.login->totp);
        f.uris = item.login->uris;
        f.passwordExpiresAt = item.login->passwordExpiresAt;
    }
    if (f.uris.isEmpty()) {
        f.uris << QString();
    }
    if (item.card) {
        const ItemCard& c = *item.card;
        f.cardholderName = textOf(c.cardholderName);
        f.brand = textOf(c.brand);
        f.cardNumber = textOf(c.number);
        f.expMonth = textOf(c.expMonth);
        f.expYear = textOf(c.expYear);
        f.code = textOf(c.code);
    }
    if (item.identity) {
        const ItemIdentity& i = *item.identity;
        f.title = textOf(i.title);
        f.firstName = textOf(i.firstName);
        f.middleName = textOf(i.middleName);
        f.lastName = textOf(i.lastName);
        f.company = textOf(i.company);
        f.email = textOf(i.email);
        f.phone = textOf(i.phone);
        f.address1 = textOf(i.address1);
        f.address2 = textOf(i.address2);
        f.city = textOf(i.city);
        f.state = textOf(i.state);
        f.postalCode = textOf(i.postalCode);
        f.country = textOf(i.country);
        f.identityUsername = textOf(i.username);
    }
    if (item.sshKey) {
        f.publicKey = textOf(item.sshKey->publicKey);
        f.privateKey = textOf(item.sshKey->privateKey);
        f.fingerprint = textOf(item.sshKey->keyFingerprint);
    }
    return f;
}

VaultItem buildItemFromForm(const VaultItem& original, const ItemEditorForm& f) {
    ItemChanges changes;
    changes.name = f.name.trimmed();
    changes.folderId = f.folderId ? Update<QString>(*f.folderId) : Update<QString>(std::nullopt);
    const std::optional<QString> notes = trimmedOrNull(f.notes);
    changes.notes = notes ? Update<QString>(*notes) : Update<QString>(std::nullopt);
    changes.fields = f.fields;
    changes.tags = f.tags;
    changes.reprompt = f.reprompt ? 1 : 0;
    switch (original.type) {
    case CipherType::login: {
        ItemLogin login;
        login.username = trimmedOrNull(f.username);
        // A password is a secret as typed: blanks around it are part of it.
        login.password = f.password.isEmpty() ? std::nullopt : std::optional<QString>(f.password);
        login.totp = trimmedOrNull(f.totp);
        for (const QString& uri : f.uris) {
            if (auto t = trimmedOrNull(uri)) {
                login.uris << *t;
            }
        }
        login.passwordExpiresAt = f.passwordExpiresAt;
        changes.login = std::move(login);
        break;
    }
    case CipherType::card:
        changes.card =
            ItemCard{trimmedOrNull(f.cardholderName), trimmedOrNull(f.brand),   trimmedOrNull(f.cardNumber),
                     trimmedOrNull(f.expMonth),       trimmedOrNull(f.expYear), trimmedOrNull(f.code)};
        break;
    case CipherType::identity: {
        // What the editor does not show stays as the item had it.
        ItemIdentity i = original.identity.value_or(ItemIdentity{});
        i.title = trimmedOrNull(f.title);
        i.firstName = trimmedOrNull(f.firstName);
        i.middleName = trimmedOrNull(f.middleName);
        i.lastName = trimmedOrNull(f.lastName);
        i.company = trimmedOrNull(f.company);
        i.email = trimmedOrNull(f.email);
        i.phone = trimmedOrNull(f.phone);
        i.address1 = trimmedOrNull(f.address1);
        i.address2 = trimmedOrNull(f.address2);
        i.city = trimmedOrNull(f.city);
        i.state = trimmedOrNull(f.state);
        i.postalCode = trimmedOrNull(f.postalCode);
        i.country = trimmedOrNull(f.country);
        i.username = trimmedOrNull(f.identityUsername);
        changes.identity = std::move(i);
        break;
    }
    case CipherType::sshKey: {
        ItemSshKey key;
        // The private key file is kept byte for byte: OpenSSH refuses one without its final
        // line break.
        key.privateKey =
            f.privateKey.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(f.privateKey);
        key.publicKey = trimmedOrNull(f.publicKey);
        key.keyFingerprint = trimmedOrNull(f.fingerprint);
        changes.sshKey = std::move(key);
        break;
    }
    case CipherType::secureNote:
        break;
    }
    return copyItemWith(original, changes);
}

bool formChangesItem(const VaultItem& original, const ItemEditorForm& form) {
    return itemToJsonText(buildItemFromForm(original, form)) !=
           itemToJsonText(buildItemFromForm(original, editorFormOf(original)));
}

CustomFieldRows CustomFieldRows::of(const QList<CustomField>& fields) {
    CustomFieldRows rows;
    rows.working = fields;
    for (const CustomField& f : fields) {
        rows.names << f.name.value_or(QString());
        rows.values << f.value.value_or(QString());
        rows.obscured << (f.type == CustomFieldType::hidden);
    }
    return rows;
}

QList<CustomField> CustomFieldRows::emitted() const {
    QList<CustomField> out;
    out.reserve(working.size());
    for (qsizetype j = 0; j < working.size(); ++j) {
        CustomField f = working[j];
        f.name = trimmedOrNull(names[j]);
        if (f.type != CustomFieldType::boolean) {
            f.value = values[j].isEmpty() ? std::nullopt : std::optional<QString>(values[j]);
        }
        out << f;
    }
    return out;
}

void CustomFieldRows::addField() {
    working << CustomField{};
    names << QString();
    values << QString();
    obscured << false;
}

void CustomFieldRows::removeField(int index) {
    if (index < 0 || index >= working.size()) {
        return;
    }
    working.removeAt(index);
    names.removeAt(index);
    values.removeAt(index);
    obscured.removeAt(index);
}

void CustomFieldRows::changeType(int index, CustomFieldType type) {
    if (index < 0 || index >= working.size()) {
        return;
    }
    CustomField& f = working[index];
    f.type = type;
    f.value =
        type == CustomFieldType::boolean ? std::optional<QString>(QStringLiteral("false")) : std::nullopt;
    values[index].clear();
    obscured[index] = type == CustomFieldType::hidden;
}

void CustomFieldRows::setBoolean(int index, bool value) {
    if (index >= 0 && index < working.size()) {
        working[index].value = value ? QStringLiteral("true") : QStringLiteral("false");
    }
}

std::optional<QStringList> tagsWithAdded(const QStringList& tags, const QString& input) {
    const QString tag = input.trimmed().toLower();
    if (tag.isEmpty() || tags.contains(tag, Qt::CaseSensitive)) {
        return std::nullopt;
    }
    QStringList out = tags;
    out << tag;
    return out;
}

QStringList tagsWithout(const QStringList& tags, const QString& tag) {
    QStringList out = tags;
    out.removeAll(tag);
    return out;
}

std::vector<FolderPickerNode> buildFolderTree(const QList<VaultFolder>& folders) {
    QList<VaultFolder> sorted = folders;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const VaultFolder& a, const VaultFolder& b) { return compareByName(a, b) < 0; });
    std::vector<FolderPickerNode> roots;
    // Each node is reached by its path of child indices, since the vectors move as they grow.
    QHash<QString, std::vector<size_t>> byPath;
    const auto nodeAt = [&roots](const std::vector<size_t>& where) -> FolderPickerNode& {
        FolderPickerNode* node = &roots[where[0]];
        for (size_t i = 1; i < where.size(); ++i) {
            node = &node->children[where[i]];
        }
        return *node;
    };
    for (const VaultFolder& folder : sorted) {
        QStringList segments;
        for (const QString& s : folder.name.split(QLatin1Char('/'))) {
            if (const QString t = s.trimmed(); !t.isEmpty()) {
                segments << t;
            }
        }
        QString path;
        std::vector<size_t> parent;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const bool last = i == segments.size() - 1;
            path = i == 0 ? segments[i] : path + QLatin1Char('/') + segments[i];
            const auto found = byPath.constFind(path);
            if (found == byPath.cend()) {
                FolderPickerNode node{
                    last ? std::optional<QString>(folder.id) : std::nullopt, segments[i], {}};
                std::vector<FolderPickerNode>& siblings = parent.empty() ? roots : nodeAt(parent).children;
                siblings.push_back(std::move(node));
                std::vector<size_t> where = parent;
                where.push_back(siblings.size() - 1);
                byPath.insert(path, where);
                parent = std::move(where);
            } else {
                if (last) {
                    nodeAt(*found).folderId = folder.id;
                }
                parent = *found;
            }
        }
    }
    return roots;
}

std::vector<std::pair<int, const FolderPickerNode*>>
flattenFolderTree(const std::vector<FolderPickerNode>& nodes, int depth) {
    std::vector<std::pair<int, const FolderPickerNode*>> out;
    for (const FolderPickerNode& node : nodes) {
        out.emplace_back(depth, &node);
        auto below = flattenFolderTree(node.children, depth + 1);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

std::optional<QString> selectedFolderLabel(const QList<VaultFolder>& folders,
                                           const std::optional<QString>& id) {
    if (!id) {
        return std::nullopt;
    }
    for (const VaultFolder& f : folders) {
        if (f.id == *id) {
            return f.name.mid(f.name.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
        }
    }
    return std::nullopt;
}

QString formatExpiryDate(const DateTime& date) {
    const DateTime::Fields f = date.fields();
    return QStringLiteral("%1/%2/%3")
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.year);
}

QDate expiryDay(const DateTime& date) {
    const DateTime::Fields f = date.fields();
    return QDate(f.year, f.month, f.day);
}

DateTime expiryFromDay(QDate day) {
    return DateTime::utcFromFields(day.year(), day.month(), day.day());
}

ExpiryPickerRange expiryPickerRange(const std::optional<DateTime>& value, const DateTime& now) {
    const QDate today = expiryDay(now.toLocal());
    ExpiryPickerRange r;
    r.first = today.addDays(-1);
    r.last = QDate(2100, 1, 1);
    r.initial = std::clamp(value ? expiryDay(*value) : today.addDays(90), r.first, r.last);
    return r;
}

} // namespace kelvory

#pragma once

#include "platform/date_time.h"
#include "platform/secure_bytes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kelvory {

// Position = local number (internal JSON, standalone database); server number = position + 1.
enum class CipherType { login, secureNote, card, identity, sshKey };
// Local number = server number.
enum class CustomFieldType { text, hidden, boolean, linked };

int cipherTypeLocalNumber(CipherType t);
int cipherTypeServerNumber(CipherType t);
// 1..5 as listed; anything else (0, 6, negative) reads as login.
CipherType cipherTypeFromServer(int number);
// nullopt outside 0..4: the internal JSON refuses such a type.
std::optional<CipherType> cipherTypeFromLocal(int number);

int customFieldTypeNumber(CustomFieldType t);
// 1, 2, 3 as listed; anything else, including an absent number, reads as text.
CustomFieldType customFieldTypeFromServer(std::optional<int> number);

QString toString(CipherType t);      // "CipherType.login"
QString toString(CustomFieldType t); // "CustomFieldType.text"

using OptText = std::optional<QString>;

struct ItemLogin {
    OptText username;
    OptText password;
    OptText totp; // a secret or an "otpauth://" URI
    QStringList uris;
    std::optional<DateTime> passwordExpiresAt;

    bool operator==(const ItemLogin&) const = default;
};

struct ItemCard {
    OptText cardholderName;
    OptText brand;
    OptText number;
    OptText expMonth;
    OptText expYear;
    OptText code;

    bool operator==(const ItemCard&) const = default;
};

struct ItemIdentity {
    OptText title;
    OptText firstName;
    OptText middleName;
    OptText lastName;
    OptText address1;
    OptText address2;
    OptText address3;
    OptText city;
    OptText state;
    OptText postalCode;
    OptText country;
    OptText company;
    OptText email;
    OptText phone;
    OptText ssn;
    OptText username;
    OptText passportNumber;
    OptText licenseNumber;

    bool operator==(const ItemIdentity&) const = default;
};

struct ItemSshKey {
    OptText privateKey;
    OptText publicKey;
    OptText keyFingerprint;
};

struct CustomField {
    OptText name;
    OptText value; // linked fields carry it as it came, never decrypted or encrypted
    CustomFieldType type = CustomFieldType::text;
    std::optional<int> linkedId;
};

struct ItemAttachment {
    QString id;
    QString fileName;
    qint64 size = 0;
    QString sizeName;
    // The decrypted attachment key; shared because records are copied freely.
    std::shared_ptr<const SecureBytes> keyBytes;
};

// An optional part of an item, held apart on the heap: most items are logins and hold no card,
// identity or SSH key, and those three parts held in place, empty, made every item 1,336
// bytes (at 50,000 items 42 MiB of nothing). Read and written as std::optional: a copy copies
// the part.
template <typename T> class OptionalPart {
public:
    OptionalPart() = default;
    OptionalPart(std::nullopt_t) {}
    OptionalPart(T value) : m_value(std::make_unique<T>(std::move(value))) {}
    OptionalPart(std::optional<T> value) {
        if (value) {
            m_value = std::make_unique<T>(std::move(*value));
        }
    }
    OptionalPart(const OptionalPart& other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
    OptionalPart(OptionalPart&&) noexcept = default;
    OptionalPart& operator=(const OptionalPart& other) {
        if (this != &other) {
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        }
        return *this;
    }
    OptionalPart& operator=(OptionalPart&&) noexcept = default;
    OptionalPart& operator=(std::nullopt_t) {
        m_value.reset();
        return *this;
    }
    OptionalPart& operator=(T value) {
        m_value = std::make_unique<T>(std::move(value));
        return *this;
    }
    OptionalPart& operator=(std::optional<T> value) { return *this = OptionalPart(std::move(value)); }

    bool has_value() const noexcept { return m_value != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return m_value.get(); }
    const T* operator->() const { return m_value.get(); }
    T value_or(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    void reset() noexcept { m_value.reset(); }
    operator std::optional<T>() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    friend bool operator==(const OptionalPart& a, const OptionalPart& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }

private:
    std::unique_ptr<T> m_value;
};

// One decrypted vault item; an immutable value replaced whole (see copyItemWith).
struct VaultItem {
    QString id;
    CipherType type = CipherType::login;
    QString name;
    OptText folderId;
    OptText organizationId;
    QStringList collectionIds;
    QList<ItemAttachment> attachments;
    bool favorite = false;
    int reprompt = 0; // 1 = ask for the master password again
    OptText notes;
    QList<CustomField> fields;
    QStringList tags;
    std::optional<ItemLogin> login;
    OptionalPart<ItemCard> card;
    OptionalPart<ItemIdentity> identity;
    OptionalPart<ItemSshKey> sshKey;
    DateTime revisionDate;
    std::optional<DateTime> deletedDate;

    // A new item as the UI starts it: empty id and name, revised now.
    static VaultItem createNew(CipherType type, DateTime now);
};

struct VaultItemSummary {
    QString id;
    CipherType type = CipherType::login;
    QString name;
    OptText folderId;
    OptText organizationId;
    QStringList collectionIds;
    bool favorite = false;
    int reprompt = 0;
    DateTime revisionDate;
    std::optional<DateTime> deletedDate;
    OptText firstUri;
    bool hasPassword = false;
    bool hasUsername = false;
    QStringList tags;
};

struct VaultFolder {
    QString id;
    QString name;
};

struct VaultCollection {
    QString id;
    QString name;
    QString organizationId;
};

// A change to a field that may be absent: left out keeps the old value, a value sets it,
// std::nullopt clears it.
template <typename T> class Update {
public:
    Update() = default;
    Update(std::nullopt_t) : m_given(true) {}
    Update(T value) : m_given(true), m_value(std::move(value)) {}
    template <typename U>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::decay_t<U>, T>)&&(!std::is_same_v<std::decay_t<U>, std::nullopt_t>)
            Update(U&& value)
        : m_given(true), m_value(T(std::forward<U>(value))) {}

    bool given() const { return m_given; }
    std::optional<T> applyTo(const std::optional<T>& old) const { return m_given ? m_value : old; }

private:
    bool m_given = false;
    std::optional<T> m_value;
};

// Arguments of copyItemWith. For the plain optionals, absent means keep: those fields cannot
// be cleared this way. folderId, notes and deletedDate can be cleared with std::nullopt.
struct ItemChanges {
    std::optional<QString> name;
    Update<QString> folderId;
    std::optional<bool> favorite;
    std::optional<int> reprompt;
    Update<QString> notes;
    std::optional<QList<CustomField>> fields;
    std::optional<QStringList> tags;
    std::optional<ItemLogin> login;
    std::optional<ItemCard> card;
    std::optional<ItemIdentity> identity;
    std::optional<ItemSshKey> sshKey;
    Update<DateTime> deletedDate;
};

VaultItem copyItemWith(const VaultItem& item, const ItemChanges& changes = {});

struct SummaryChanges {
    std::optional<bool> favorite;
    Update<DateTime> deletedDate;
};

VaultItemSummary copySummaryWith(const VaultItemSummary& summary, const SummaryChanges& changes = {});

VaultItemSummary summarizeItem(const VaultItem& item);

// A predicate over any record with an id.
inline auto matchesId(QString id) {
    return [id = std::move(id)](const auto& record) { return record.id == id; };
}

// The search rule of both vaults: a candidate text matches when its lower-cased form contains
// the query, which the caller has lower-cased once.
inline bool textMatchesQuery(const QString& candidate, const QString& loweredQuery) {
    return candidate.toLower().contains(loweredQuery);
}

// Orders by name in UTF-16 code units, case-sensitively ("Zeta" before "alpha"); a prefix
// sorts first. Negative, zero or positive like a three-way comparison.
template <typename A, typename B> int compareByName(const A& a, const B& b) {
    return QStringView(a.name).compare(QStringView(b.name), Qt::CaseSensitive);
}

} // namespace kelvory

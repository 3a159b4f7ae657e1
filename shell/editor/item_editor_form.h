#pragma once

#include "core/vault_item.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kelvory {

// The editor's working copy of an item: every text of every type part, whatever the item's
// type, so switching nothing on the way loses nothing. The item is built from it only on save.
struct ItemEditorForm {
    QString name;
    QString notes;
    std::optional<QString> folderId;
    bool reprompt = false;
    QList<CustomField> fields;
    QStringList tags;

    QString username, password, totp;
    QStringList uris; // one entry per row; never empty
    std::optional<DateTime> passwordExpiresAt;

    QString cardholderName, brand, cardNumber, expMonth, expYear, code;

    QString title, firstName, middleName, lastName, company, email, phone, address1, address2, city, state,
        postalCode, country, identityUsername;

    QString publicKey, privateKey, fingerprint;
};

// The text trimmed, or none when nothing is left.
std::optional<QString> trimmedOrNull(const QString& text);
// Whether the name field would answer "Required field".
bool isBlankName(const QString& name);

ItemEditorForm editorFormOf(const VaultItem& item);
// The item to store: a copy of original with the form's values, the part of original's type
// rebuilt and the others as they were.
VaultItem buildItemFromForm(const VaultItem& original, const ItemEditorForm& form);
// Whether saving the form would store anything other than what the item holds.
bool formChangesItem(const VaultItem& original, const ItemEditorForm& form);

// The custom-fields editor's rows: the working fields beside the texts their name and value
// fields hold and whether a hidden value is masked, all four in the same order.
struct CustomFieldRows {
    QList<CustomField> working;
    QStringList names;
    QStringList values;
    QList<bool> obscured;

    static CustomFieldRows of(const QList<CustomField>& fields);
    // The list the editor hands back: names trimmed, values as typed (a boolean keeps its own
    // "true" or "false"), empty texts as none, type and linked id unchanged.
    QList<CustomField> emitted() const;
    void addField();
    void removeField(int index);
    // A new type empties the value ("false" for a boolean) and masks a hidden one.
    void changeType(int index, CustomFieldType type);
    void setBoolean(int index, bool value);
};

// The tag list after adding input (trimmed, lower-cased); none when it adds nothing.
std::optional<QStringList> tagsWithAdded(const QStringList& tags, const QString& input);
QStringList tagsWithout(const QStringList& tags, const QString& tag);

// One node of the folder picker's tree: a segment of a "/"-separated folder name. A node that
// only stands for a longer path has no folder id.
struct FolderPickerNode {
    std::optional<QString> folderId;
    QString label;
    std::vector<FolderPickerNode> children;
};
std::vector<FolderPickerNode> buildFolderTree(const QList<VaultFolder>& folders);
std::vector<std::pair<int, const FolderPickerNode*>>
flattenFolderTree(const std::vector<FolderPickerNode>& nodes, int depth = 0);
// The selected folder's last segment; none when no folder is selected or it is not listed.
std::optional<QString> selectedFolderLabel(const QList<VaultFolder>& folders,
                                           const std::optional<QString>& id);

// "dd/MM/yyyy" of the date's own calendar fields.
QString formatExpiryDate(const DateTime& date);
// The day the date picker stands for: the date's own calendar fields.
QDate expiryDay(const DateTime& date);
// A picked day as stored: midnight UTC of that day, so every time zone reads the same day back.
DateTime expiryFromDay(QDate day);
struct ExpiryPickerRange {
    QDate initial;
    QDate first;
    QDate last;
};
// From yesterday to 1 January 2100; the initial day is the value's (moved into the range) or
// 90 days from now.
ExpiryPickerRange expiryPickerRange(const std::optional<DateTime>& value, const DateTime& now);

} // namespace kelvory

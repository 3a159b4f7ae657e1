#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace kelvory::kdbx {

// One entry of an opened database, plain data (it crosses from the reading thread).
struct KdbxEntry {
    // The UUID's text form: base64 of its 16 bytes as the file stores them.
    QString uuid;
    // Every string field by key, protected ones in the clear ("Title", "UserName", "Password",
    // "URL", "Notes", "otp", custom keys).
    QMap<QString, QString> strings;
    // The keys of the string fields the file marks protected (memory protection in KeePass's
    // words: passwords, and any custom field the user chose to hide).
    QSet<QString> protectedKeys;
    // A moment in UTC, none when the entry has no valid one.
    std::optional<QDateTime> lastModificationTime;

    // The field's value, none when the entry lacks it.
    std::optional<QString> field(const QString& key) const;
};

struct KdbxGroup {
    QString uuid;
    QString name;
    QList<KdbxEntry> entries;
    QList<KdbxGroup> groups;

    // Every entry of this group and of all groups below it: the subgroups' entries, depth
    // first, before the group's own.
    QList<KdbxEntry> allEntries() const;
};

struct KdbxDatabase {
    // The file's format version: major in the high 16 bits, minor in the low.
    quint32 version = 0;
    KdbxGroup root;
};

} // namespace kelvory::kdbx

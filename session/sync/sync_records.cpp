/*
 * Turns the objects of a sync reply into typed records. Each reader first walks its object, where
 * take stores every known value in the slot of its spelling, and only then chooses between the
 * spellings and fills the record. That second step runs in a fixed order of fields, which decides
 * the fault that gets reported when there are several. Nested objects and lists go through record
 * and records, which hold a type error back until the outer field's own spelling is judged; a type
 * error among an outermost reader's own fields reaches its caller as an AppError.
 */
#include "session/sync/sync_records.h"

#include "core/cipher_fields.h"
#include "session/sync/sync_json_values.h"

#include <array>

namespace kelvory::sync_json {

namespace {

// The capitalised spelling comes first here, so "Id" wins over "id" unless it is absent or null:
// "Id": null with "id": "a1" gives "a1". The name is checked to be text, but its value is not
// kept.
SyncOrganization readOrganization(od::object& o) {
    Pair<QString> id, key;
    Pair<bool> name;
    walk(o, [&](std::string_view k, od::value& v) {
        // The chain stops at the first take that accepts the key, so a value is decoded once. When
        // all of them return false the value is still unread, and walk skips it.
        return take(k, v, "Id", "id", id, asText) ||
               take(k, v, "Name", "name", name, checkedAs(Kind::text)) ||
               take(k, v, "Key", "key", key, asText);
    });
    SyncOrganization out;
    out.id = textOr(id.first, id.second);
    checked(name.first, name.second);
    out.key = optText(key.first, key.second);
    return out;
}

// The lower-case spelling comes first here, the reverse of readOrganization: "uri": "a" with
// "Uri": "b" gives "a".
SyncUri readUri(od::object& o) {
    Pair<QString> uri;
    Pair<bool> match;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "uri", "Uri", uri, asText) ||
               take(k, v, "match", "Match", match, checkedAs(Kind::integer));
    });
    SyncUri out;
    out.uri = optText(uri.first, uri.second);
    // Nothing is stored, but the call must stay: it is what makes a text under "match" fail with
    // "match: expected integer".
    checked(match.first, match.second);
    return out;
}

SyncLogin readLogin(od::object& o) {
    Pair<QString> username, password, totp, expires;
    Pair<QList<SyncUri>> uris;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "username", "Username", username, asText) ||
               take(k, v, "password", "Password", password, asText) ||
               take(k, v, "totp", "Totp", totp, asText) ||
               take(k, v, "uris", "Uris", uris,
                    [](od::value& x, std::string_view kk) { return records<SyncUri>(x, kk, readUri); }) ||
               take(k, v, "passwordExpiresAt", "PasswordExpiresAt", expires, asText);
    });
    SyncLogin out;
    out.username = optText(username.first, username.second);
    out.password = optText(password.first, password.second);
    out.totp = optText(totp.first, totp.second);
    // A list that is absent or null leaves out.uris as it was default-made.
    if (const auto* list = pick(uris.first, uris.second)) {
        out.uris = *list;
    }
    out.passwordExpiresAt = optText(expires.first, expires.second);
    return out;
}

// Reads a record made of text fields alone from a table: each entry gives the two spellings and
// the member of Sync to fill. found runs parallel to fields, so index i means the same field in
// both loops.
template <typename Sync, typename Item, std::size_t N>
Sync readTexts(od::object& o, const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    std::array<Pair<QString>, N> found;
    walk(o, [&](std::string_view k, od::value& v) {
        for (std::size_t i = 0; i < N; ++i) {
            if (take(k, v, fields[i].key, fields[i].readerSecond, found[i], asText)) {
                return true;
            }
        }
        return false;
    });
    Sync out;
    for (std::size_t i = 0; i < N; ++i) {
        // Faults surface in table order, so reordering a table can change which one is reported.
        out.*(fields[i].sync) = optText(found[i].first, found[i].second);
    }
    return out;
}

// The returned reader holds a reference to the table, not a copy, so the table must outlive it.
template <typename Sync, typename Item, std::size_t N>
auto asTextRecord(const std::array<CipherTextFieldOf<Sync, Item>, N>& fields) {
    return [&fields](od::value& v, std::string_view key) {
        return record<Sync>(v, key, [&fields](od::object& o) { return readTexts(o, fields); });
    };
}

// Both numbers stay optional, so a missing type remains distinct from 0.
SyncField readField(od::object& o) {
    Pair<QString> name, value;
    Pair<qint64> type, linkedId;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "name", "Name", name, asText) || take(k, v, "value", "Value", value, asText) ||
               take(k, v, "type", "Type", type, asInteger) ||
               take(k, v, "linkedId", "LinkedId", linkedId, asInteger);
    });
    SyncField out;
    out.name = optText(name.first, name.second);
    out.value = optText(value.first, value.second);
    // The slot holds 64 bits and intOf checks the range before narrowing: 3000000000 is above
    // 2147483647 and fails with "type: integer out of range". The message names the spelling
    // passed here, even if the value came under the other one.
    out.type = intOf(type.first, type.second, "type");
    out.linkedId = intOf(linkedId.first, linkedId.second, "linkedId");
    return out;
}

SyncAttachment readAttachment(od::object& o) {
    Pair<QString> id, fileName, sizeName, url, key;
    Pair<qint64> size;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "Id", "id", id, asText) || take(k, v, "FileName", "fileName", fileName, asText) ||
               take(k, v, "Size", "size", size, asInteger) ||
               take(k, v, "SizeName", "sizeName", sizeName, asText) ||
               take(k, v, "Url", "url", url, asText) || take(k, v, "Key", "key", key, asText);
    });
    SyncAttachment out;
    out.id = textOr(id.first, id.second);
    out.fileName = textOr(fileName.first, fileName.second);
    // The size stays at 64 bits and skips intOf, so an attachment of 3000000000 bytes is kept as
    // it is. Absent or null gives 0.
    const qint64* bytes = pick(size.first, size.second);
    out.size = bytes ? *bytes : 0;
    out.sizeName = textOr(sizeName.first, sizeName.second);
    out.url = textOr(url.first, url.second);
    out.key = optText(key.first, key.second);
    return out;
}

} // namespace

// Id and email are only checked to be text. The organizations are judged before them, so a fault
// inside that list is reported ahead of a wrong "Id".
SyncProfile readProfile(od::object& o) {
    Pair<QList<SyncOrganization>> organizations;
    Pair<bool> id, email;
    Pair<QString> key, privateKey;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "Organizations", "organizations", organizations,
                    [](od::value& x, std::string_view kk) {
                        return records<SyncOrganization>(x, kk, readOrganization);
                    }) ||
               take(k, v, "Id", "id", id, checkedAs(Kind::text)) ||
               take(k, v, "Email", "email", email, checkedAs(Kind::text)) ||
               take(k, v, "Key", "key", key, asText) ||
               take(k, v, "PrivateKey", "privateKey", privateKey, asText);
    });
    SyncProfile out;
    if (const auto* orgs = pick(organizations.first, organizations.second)) {
        out.organizations = *orgs;
    }
    checked(id.first, id.second);
    checked(email.first, email.second);
    out.key = optText(key.first, key.second);
    out.privateKey = optText(privateKey.first, privateKey.second);
    return out;
}

SyncCollection readCollection(od::object& o) {
    Pair<QString> id, name, organizationId;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "Id", "id", id, asText) || take(k, v, "Name", "name", name, asText) ||
               take(k, v, "OrganizationId", "organizationId", organizationId, asText);
    });
    // The values fill the members of SyncCollection by position, so their order must follow its
    // declaration. A braced list is evaluated left to right, so a faulty id is reported before a
    // faulty name.
    return {textOr(id.first, id.second), textOr(name.first, name.second),
            textOr(organizationId.first, organizationId.second)};
}

// Unlike in readCollection, the lower-case spellings win here. A missing revision date becomes
// empty text, not a failure.
SyncFolder readFolder(od::object& o) {
    Pair<QString> id, name, revisionDate;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "id", "Id", id, asText) || take(k, v, "name", "Name", name, asText) ||
               take(k, v, "revisionDate", "RevisionDate", revisionDate, asText);
    });
    return {textOr(id.first, id.second), textOr(name.first, name.second),
            textOr(revisionDate.first, revisionDate.second)};
}

// The type does not steer the reading: a cipher carrying both a login and a card keeps both,
// whatever its type says. If the same spelling appears twice, the later value replaces the earlier
// in its slot, even when the later one is null.
SyncCipher readCipher(od::object& o) {
    Pair<SyncLogin> login;
    Pair<SyncCard> card;
    Pair<SyncIdentity> identity;
    Pair<SyncSshKey> sshKey;
    Pair<QList<SyncField>> fields;
    Pair<QList<SyncAttachment>> attachments;
    Pair<QStringList> collectionIds, tags;
    Pair<QString> id, key, name, organizationId, folderId, notes, revisionDate, deletedDate;
    Pair<qint64> type, reprompt;
    Pair<bool> favorite;
    walk(o, [&](std::string_view k, od::value& v) {
        return take(k, v, "login", "Login", login,
                    [](od::value& x, std::string_view kk) { return record<SyncLogin>(x, kk, readLogin); }) ||
               take(k, v, "card", "Card", card, asTextRecord(kCardTextFields)) ||
               take(k, v, "identity", "Identity", identity, asTextRecord(kIdentityTextFields)) ||
               take(k, v, "sshKey", "SshKey", sshKey, asTextRecord(kSshKeyTextFields)) ||
               take(k, v, "fields", "Fields", fields,
                    [](od::value& x, std::string_view kk) { return records<SyncField>(x, kk, readField); }) ||
               take(k, v, "collectionIds", "CollectionIds", collectionIds, asTexts) ||
               take(k, v, "attachments", "Attachments", attachments,
                    [](od::value& x, std::string_view kk) {
                        return records<SyncAttachment>(x, kk, readAttachment);
                    }) ||
               take(k, v, "tags", "Tags", tags, asTexts) || take(k, v, "id", "Id", id, asText) ||
               take(k, v, "key", "Key", key, asText) || take(k, v, "type", "Type", type, asInteger) ||
               take(k, v, "name", "Name", name, asText) ||
               take(k, v, "organizationId", "OrganizationId", organizationId, asText) ||
               take(k, v, "folderId", "FolderId", folderId, asText) ||
               take(k, v, "notes", "Notes", notes, asText) ||
               take(k, v, "favorite", "Favorite", favorite, asBoolean) ||
               take(k, v, "reprompt", "Reprompt", reprompt, asInteger) ||
               take(k, v, "revisionDate", "RevisionDate", revisionDate, asText) ||
               take(k, v, "deletedDate", "DeletedDate", deletedDate, asText);
    });
    // Judged in the order the fields were always checked, so a reply with several faults
    // names the same one.
    SyncCipher out;
    // pick returns null when both spellings are absent or null, and the member then keeps its
    // default. It throws when the spelling that counts has failed.
    if (const auto* v = pick(login.first, login.second)) {
        out.login = *v;
    }
    if (const auto* v = pick(card.first, card.second)) {
        out.card = *v;
    }
    if (const auto* v = pick(identity.first, identity.second)) {
        out.identity = *v;
    }
    if (const auto* v = pick(sshKey.first, sshKey.second)) {
        out.sshKey = *v;
    }
    if (const auto* v = pick(fields.first, fields.second)) {
        out.fields = *v;
    }
    if (const auto* v = pick(collectionIds.first, collectionIds.second)) {
        out.collectionIds = *v;
    }
    if (const auto* v = pick(attachments.first, attachments.second)) {
        out.attachments = *v;
    }
    if (const auto* v = pick(tags.first, tags.second)) {
        out.tags = *v;
    }
    out.id = textOr(id.first, id.second);
    // optText keeps a missing key distinct from an empty one, while textOr, as used for the id,
    // turns both into empty text.
    out.key = optText(key.first, key.second);
    // A missing or null type becomes 0, so it cannot be told from a 0 in the reply.
    out.type = intOf(type.first, type.second, "type").value_or(0);
    out.name = textOr(name.first, name.second);
    out.organizationId = optText(organizationId.first, organizationId.second);
    out.folderId = optText(folderId.first, folderId.second);
    out.notes = optText(notes.first, notes.second);
    // The pointer tells whether a value was given at all, and the value is read only when it was,
    // so absent, null and false all end as false.
    const bool* fav = pick(favorite.first, favorite.second);
    out.favorite = fav && *fav;
    out.reprompt = intOf(reprompt.first, reprompt.second, "reprompt").value_or(0);
    out.revisionDate = textOr(revisionDate.first, revisionDate.second);
    out.deletedDate = optText(deletedDate.first, deletedDate.second);
    return out;
}

} // namespace kelvory::sync_json

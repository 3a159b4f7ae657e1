#pragma once

#include "core/sync_cipher.h"
#include "core/vault_item.h"

#include <array>

namespace kelvory {

// The encrypted text fields of the card, identity and SSH-key parts, in their order, with
// the JSON key and the two second spellings: the sync reader's and the background path's.
// Both read "SSN", the spelling an UpperCamelCase server writes, so the two decryption
// paths give the same identity. The reader, both decryption paths and the item builder
// share these tables, so the parts always list the same fields.
template <typename Sync, typename Item> struct CipherTextFieldOf {
    const char* key;
    const char* readerSecond;
    const char* capitalised;
    OptString Sync::*sync;
    OptText Item::*item;
};

using CardTextField = CipherTextFieldOf<SyncCard, ItemCard>;
using IdentityTextField = CipherTextFieldOf<SyncIdentity, ItemIdentity>;
using SshKeyTextField = CipherTextFieldOf<SyncSshKey, ItemSshKey>;

inline constexpr std::array<CardTextField, 6> kCardTextFields{{
    {"cardholderName", "CardholderName", "CardholderName", &SyncCard::cardholderName,
     &ItemCard::cardholderName},
    {"brand", "Brand", "Brand", &SyncCard::brand, &ItemCard::brand},
    {"number", "Number", "Number", &SyncCard::number, &ItemCard::number},
    {"expMonth", "ExpMonth", "ExpMonth", &SyncCard::expMonth, &ItemCard::expMonth},
    {"expYear", "ExpYear", "ExpYear", &SyncCard::expYear, &ItemCard::expYear},
    {"code", "Code", "Code", &SyncCard::code, &ItemCard::code},
}};

inline constexpr std::array<IdentityTextField, 18> kIdentityTextFields{{
    {"title", "Title", "Title", &SyncIdentity::title, &ItemIdentity::title},
    {"firstName", "FirstName", "FirstName", &SyncIdentity::firstName, &ItemIdentity::firstName},
    {"middleName", "MiddleName", "MiddleName", &SyncIdentity::middleName, &ItemIdentity::middleName},
    {"lastName", "LastName", "LastName", &SyncIdentity::lastName, &ItemIdentity::lastName},
    {"address1", "Address1", "Address1", &SyncIdentity::address1, &ItemIdentity::address1},
    {"address2", "Address2", "Address2", &SyncIdentity::address2, &ItemIdentity::address2},
    {"address3", "Address3", "Address3", &SyncIdentity::address3, &ItemIdentity::address3},
    {"city", "City", "City", &SyncIdentity::city, &ItemIdentity::city},
    {"state", "State", "State", &SyncIdentity::state, &ItemIdentity::state},
    {"postalCode", "PostalCode", "PostalCode", &SyncIdentity::postalCode, &ItemIdentity::postalCode},
    {"country", "Country", "Country", &SyncIdentity::country, &ItemIdentity::country},
    {"company", "Company", "Company", &SyncIdentity::company, &ItemIdentity::company},
    {"email", "Email", "Email", &SyncIdentity::email, &ItemIdentity::email},
    {"phone", "Phone", "Phone", &SyncIdentity::phone, &ItemIdentity::phone},
    {"ssn", "SSN", "SSN", &SyncIdentity::ssn, &ItemIdentity::ssn},
    {"username", "Username", "Username", &SyncIdentity::username, &ItemIdentity::username},
    {"passportNumber", "PassportNumber", "PassportNumber", &SyncIdentity::passportNumber,
     &ItemIdentity::passportNumber},
    {"licenseNumber", "LicenseNumber", "LicenseNumber", &SyncIdentity::licenseNumber,
     &ItemIdentity::licenseNumber},
}};

inline constexpr std::array<SshKeyTextField, 3> kSshKeyTextFields{{
    {"privateKey", "PrivateKey", "PrivateKey", &SyncSshKey::privateKey, &ItemSshKey::privateKey},
    {"publicKey", "PublicKey", "PublicKey", &SyncSshKey::publicKey, &ItemSshKey::publicKey},
    {"keyFingerprint", "KeyFingerprint", "KeyFingerprint", &SyncSshKey::keyFingerprint,
     &ItemSshKey::keyFingerprint},
}};

} // namespace kelvory

#!/usr/bin/python3
# An independent server side for whole accounts (python3-cryptography): makes an encrypted sync
# reply of every item type, field kind, attachments with their files, organisation items and own
# item keys in both key spellings, from plaintext it keeps; opens and checks the cipher requests and
# attachment uploads built here (an update against the caller's changes, given in the decrypted form
# that `tests/session/peer_item.h` writes); attachment files in both read forms
# (`tests/session/vault_peer_test.cpp`).
"""An independent vault server's side for the C++ tests, on python3-cryptography.

Commands (JSON in on stdin where a command takes input, JSON out on stdout):
  make-vault [extra]     a whole encrypted "/api/sync" reply made from plaintext kept here: every
                         item type, custom fields of every kind, attachments with their files,
                         personal and organisation items, items with their own key, PascalCase
                         and camelCase records; [extra] more plain logins fill further batches.
                         Out: the reply as text, the account to unlock with, an access token,
                         the expected decrypted items, the attachment files, and the keys
                         (handed back unchanged to the commands below)
  check-requests         {"vault": <make-vault output>, "now": text, "requests": [{"id", "form",
                         "text", "changes"?}]}: decrypts every cipher request the caller built
                         with the keys kept here and compares it with the plaintext (an update
                         with the caller's "changes", or else the fixed edit of `edited`); out: a
                         list of problems
  make-attachment-files  {"key": hex}: files in the written form and in the plain form
  open-attachment        {"key": hex, "data": base64}: the file, base64
  open-upload            {"vault": ..., "id": cipher id, "key": text, "fileName": text,
                         "data": base64}: the attachment key, file name and file of an upload
"""
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys

from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

ITERATIONS = 5000
IDENTITY_KEYS = ["title", "firstName", "middleName", "lastName", "address1", "address2", "address3", "city",
                 "state", "postalCode", "country", "company", "email", "phone", "ssn", "username",
                 "passportNumber", "licenseNumber"]
CARD_KEYS = ["cardholderName", "brand", "number", "expMonth", "expYear", "code"]
SSH_KEYS = ["privateKey", "publicKey", "keyFingerprint"]
PART_OF_TYPE = {1: "login", 2: "secureNote", 3: "card", 4: "identity", 5: "sshKey"}


def b64(data):
    return base64.b64encode(data).decode()


def aes_cbc(key32, iv, plain):
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key32), modes.CBC(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def aes_cbc_open(key32, iv, ct):
    dec = Cipher(algorithms.AES(key32), modes.CBC(iv)).decryptor()
    data = dec.update(ct) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(data) + unpadder.finalize()


def mac_of(key64, iv, ct):
    return hmac.new(key64[32:64], iv + ct, hashlib.sha256).digest()


def enc_bytes(plain, key64):
    iv = os.urandom(16)
    ct = aes_cbc(key64[:32], iv, plain)
    return "2." + "|".join([b64(iv), b64(ct), b64(mac_of(key64, iv, ct))])


def enc(text, key64):
    return None if text is None else enc_bytes(text.encode(), key64)


def open_bytes(text, key64):
    kind, rest = text.split(".", 1)
    if kind != "2":
        raise ValueError("not a type-2 EncString: " + text[:10])
    iv, ct, mac = [base64.b64decode(p) for p in rest.split("|")]
    if not hmac.compare_digest(mac_of(key64, iv, ct), mac):
        raise ValueError("bad MAC")
    return aes_cbc_open(key64[:32], iv, ct)


def open_text(text, key64):
    return None if text is None else open_bytes(text, key64).decode()


def capitalise(key):
    return "SSN" if key == "ssn" else key[:1].upper() + key[1:]


def pascal(value):
    """The record with every key spelt as an UpperCamelCase server writes it."""
    if isinstance(value, dict):
        return {capitalise(k): pascal(v) for k, v in value.items()}
    if isinstance(value, list):
        return [pascal(v) for v in value]
    return value


def attachment_file(plain, key64, written=True):
    iv = os.urandom(16)
    # A plain-form file is told from the written form by its first byte: an IV that starts
    # with 2 would make readers take it for the written form, so such an IV is drawn again.
    while not written and iv[0] == 2:
        iv = os.urandom(16)
    ct = aes_cbc(key64[:32], iv, plain)
    mac = mac_of(key64, iv, ct)
    if written:
        return bytes([2, 0, 16]) + iv + bytes([0, 32]) + mac + ct
    return iv + ct + mac


def open_attachment_file(data, key64):
    if data[0] == 2 and len(data) >= 54:
        iv_len = int.from_bytes(data[1:3], "big")
        iv = data[3:3 + iv_len]
        mac_len = int.from_bytes(data[3 + iv_len:5 + iv_len], "big")
        mac = data[5 + iv_len:5 + iv_len + mac_len]
        ct = data[5 + iv_len + mac_len:]
    else:
        iv, mac, ct = data[:16], data[-32:], data[16:-32]
    if not hmac.compare_digest(mac_of(key64, iv, ct), mac):
        raise ValueError("attachment MAC")
    return aes_cbc_open(key64[:32], iv, ct)


# ---------------------------------------------------------------------------------------------
# The plaintext vault


def plain_items(extra):
    identity = {k: "%s value ✓" % k for k in IDENTITY_KEYS}
    identity["middleName"] = None
    items = [
        {"id": "login-own-key", "type": 1, "name": "Bank ✓", "notes": "notes\nwith two lines", "folderId": "folder-1",
         "organizationId": None, "collectionIds": [], "favorite": True, "reprompt": 1, "tags": ["money", "work"],
         "ownKey": True, "spelling": "camel",
         "login": {"username": "anna", "password": "s3cret ünïcode", "totp": "otpauth://totp/Bank?secret=JBSWY3DPEHPK3PXP",
                   "uris": [{"uri": "https://bank.example/login", "match": 0}, {"uri": "", "match": None},
                             {"uri": "androidapp://com.bank", "match": 3}],
                   "passwordExpiresAt": "2027-05-06T07:08:09.000Z"},
         "loginExtras": {"fido2Credentials": [{"credentialId": "cred-1", "counter": "0"}],
                         "autofillOnPageLoad": True, "passwordRevisionDate": "2025-06-01T00:00:00.000Z"},
         "history": [{"password": enc_bytes(b"older %d" % i, b"\0" * 64), "lastUsedDate": "2025-0%d-01T00:00:00Z" % (i + 1)}
                     for i in range(6)],
         "fields": [{"name": "pin", "value": "1234", "type": 1, "linkedId": None},
                    {"name": "label", "value": "plain text", "type": 0, "linkedId": None},
                    {"name": "remember", "value": "true", "type": 2, "linkedId": None},
                    {"name": "user link", "value": None, "type": 3, "linkedId": 100},
                    {"name": None, "value": "nameless", "type": 0, "linkedId": None}],
         "attachments": [{"id": "att-1", "fileName": "statement ✓.pdf", "content": "PDF-1.4 statement", "form": "written"},
                         {"id": "att-2", "fileName": "scan.png", "content": "", "form": "plain"}],
         "revisionDate": "2026-01-02T03:04:05.123Z", "deletedDate": None},
        {"id": "login-pascal", "type": 1, "name": "Mail", "notes": None, "folderId": None, "organizationId": None,
         "collectionIds": [], "favorite": False, "reprompt": 0, "tags": [], "ownKey": False, "spelling": "pascal",
         "login": {"username": "bob@example.org", "password": None, "totp": None,
                   "uris": [{"uri": "https://mail.example", "match": None}], "passwordExpiresAt": None},
         "loginExtras": {"autofillOnPageLoad": False},
         "history": [{"password": enc_bytes(b"gone", b"\1" * 64), "lastUsedDate": "2024-12-31T23:59:59.000Z"}],
         "fields": [{"name": "question", "value": "answer", "type": 1, "linkedId": None},
                    {"name": "linked with value", "value": "kept as sent", "type": 3, "linkedId": 101}],
         "attachments": [{"id": "att-3", "fileName": "mail.eml", "content": "Subject: hi\n\nbody", "form": "written"}],
         "revisionDate": "2026-02-03T04:05:06.000Z", "deletedDate": "2026-03-01T00:00:00.000Z"},
        {"id": "note-personal", "type": 2, "name": "Recovery codes", "notes": "1111 2222 3333", "folderId": "folder-2",
         "organizationId": None, "collectionIds": [], "favorite": False, "reprompt": 0, "tags": ["codes"],
         "ownKey": True, "spelling": "mixed", "fields": [], "attachments": [],
         "revisionDate": "2026-01-05T00:00:00.000Z", "deletedDate": None},
        {"id": "card-org", "type": 3, "name": "Company card", "notes": None, "folderId": None,
         "organizationId": "org-1", "collectionIds": ["col-1"], "favorite": True, "reprompt": 0, "tags": [],
         "ownKey": True, "spelling": "pascal",
         "card": {"cardholderName": "A N Other", "brand": "Visa", "number": "4111111111111111", "expMonth": "07",
                  "expYear": "2031", "code": "123"},
         "fields": [{"name": "limit", "value": "5000", "type": 0, "linkedId": None}],
         "attachments": [{"id": "att-4", "fileName": "card.jpg", "content": "JPEG" * 40, "form": "written"}],
         "revisionDate": "2026-01-06T00:00:00.000Z", "deletedDate": None},
        {"id": "identity-org", "type": 4, "name": "Passport", "notes": "expires soon", "folderId": None,
         "organizationId": "org-2", "collectionIds": ["col-2", "col-3"], "favorite": False, "reprompt": 1,
         "tags": ["travel"], "ownKey": False, "spelling": "pascal", "identity": identity, "fields": [],
         "attachments": [], "revisionDate": "2026-01-07T00:00:00.000Z", "deletedDate": None},
        {"id": "identity-personal", "type": 4, "name": "Home", "notes": None, "folderId": None,
         "organizationId": None, "collectionIds": [], "favorite": False, "reprompt": 0, "tags": [],
         "ownKey": False, "spelling": "camel",
         "identity": dict({k: None for k in IDENTITY_KEYS}, address3="third address line", ssn="123-45-6789"),
         "fields": [], "attachments": [], "revisionDate": "2026-01-08T00:00:00.000Z", "deletedDate": None},
        {"id": "ssh-org", "type": 5, "name": "Deploy key", "notes": None, "folderId": None, "organizationId": "org-1",
         "collectionIds": ["col-1"], "favorite": False, "reprompt": 0, "tags": [], "ownKey": False,
         "spelling": "camel",
         "sshKey": {"privateKey": "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE=\n-----END OPENSSH PRIVATE KEY-----\n",
                    "publicKey": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB deploy", "keyFingerprint": "SHA256:abc+def/ghi"},
         "fields": [{"name": "host", "value": "deploy.example", "type": 0, "linkedId": None}], "attachments": [],
         "revisionDate": "2026-01-09T00:00:00.000Z", "deletedDate": None},
        {"id": "login-org-own-key", "type": 1, "name": "Shared admin", "notes": None, "folderId": None,
         "organizationId": "org-2", "collectionIds": ["col-2"], "favorite": False, "reprompt": 0, "tags": ["shared"],
         "ownKey": True, "spelling": "mixed",
         "login": {"username": "admin", "password": "hunter2", "totp": None,
                   "uris": [{"uri": "https://admin.example", "match": 1}, {"uri": "https://admin.example", "match": 5}],
                   "passwordExpiresAt": None},
         "loginExtras": {}, "history": [], "fields": [],
         "attachments": [{"id": "att-5", "fileName": "runbook.md", "content": "# Runbook\n" * 20, "form": "plain"}],
         "revisionDate": "2026-01-10T00:00:00.000Z", "deletedDate": None},
    ]
    for i in range(extra):
        items.append({"id": "filler-%03d" % i, "type": 1, "name": "Filler %d" % i, "notes": None, "folderId": None,
                      "organizationId": None, "collectionIds": [], "favorite": False, "reprompt": 0, "tags": [],
                      "ownKey": i % 2 == 0, "spelling": "pascal" if i % 3 == 0 else "camel",
                      "login": {"username": "user%d" % i, "password": "pw%d" % i, "totp": None,
                                "uris": [{"uri": "https://filler%d.example" % i, "match": None}],
                                "passwordExpiresAt": None},
                      "loginExtras": {}, "history": [], "fields": [], "attachments": [],
                      "revisionDate": "2026-01-11T00:00:00.000Z", "deletedDate": None})
    return items


def encrypted_cipher(item, item_key, base_key, files):
    """The server's record of one item, in camelCase before any respelling."""
    out = {"id": item["id"], "organizationId": item["organizationId"], "folderId": item["folderId"],
           "type": item["type"], "name": enc(item["name"], item_key), "notes": enc(item["notes"], item_key),
           "favorite": item["favorite"], "reprompt": item["reprompt"], "collectionIds": item["collectionIds"],
           "tags": item["tags"], "revisionDate": item["revisionDate"], "deletedDate": item["deletedDate"],
           "edit": True, "viewPassword": True}
    if item["ownKey"]:
        out["key"] = enc_bytes(item_key, base_key)
    part = PART_OF_TYPE[item["type"]]
    if part == "login":
        login = item["login"]
        out["login"] = {"username": enc(login["username"], item_key), "password": enc(login["password"], item_key),
                        "totp": enc(login["totp"], item_key),
                        "uris": [{"uri": enc(u["uri"], item_key), "match": u["match"]} for u in login["uris"]],
                        "passwordExpiresAt": login["passwordExpiresAt"]}
        out["login"].update(item["loginExtras"])
        out["passwordHistory"] = item["history"]
    elif part == "secureNote":
        out["secureNote"] = {"type": 0}
    else:
        out[part] = {k: enc(v, item_key) for k, v in item[part].items()}
    out["fields"] = [{"name": enc(f["name"], item_key),
                      "value": f["value"] if f["type"] == 3 else enc(f["value"], item_key),
                      "type": f["type"], "linkedId": f["linkedId"]} for f in item["fields"]]
    out["attachments"] = []
    for a in item["attachments"]:
        att_key = os.urandom(64)
        content = a["content"].encode()
        out["attachments"].append({"id": a["id"], "fileName": enc(a["fileName"], item_key), "size": len(content),
                                   "sizeName": "%d Bytes" % len(content), "url": "https://files.example/" + a["id"],
                                   "key": enc_bytes(att_key, item_key)})
        files[a["id"]] = {"data": b64(attachment_file(content, att_key, a["form"] == "written")),
                          "content": b64(content), "key": att_key.hex()}
    if item["spelling"] == "pascal":
        return pascal(out)
    if item["spelling"] == "mixed":
        # camelCase record with a PascalCase login, a notes value under the second spelling
        # only, and the item key under "Key".
        mixed = dict(out)
        mixed["Notes"] = mixed.pop("notes")
        mixed["notes"] = None
        if "key" in mixed:
            mixed["Key"] = mixed.pop("key")
        if "login" in mixed:
            mixed["Login"] = pascal(mixed.pop("login"))
            mixed["PasswordHistory"] = pascal(mixed.pop("passwordHistory"))
        return mixed
    return out


def expected_item(item, files):
    """The item as the client's model holds it after decryption."""
    out = {k: item[k] for k in ["id", "type", "name", "notes", "folderId", "organizationId", "collectionIds",
                                "favorite", "reprompt", "tags", "revisionDate", "deletedDate"]}
    part = PART_OF_TYPE[item["type"]]
    out["login"] = None
    out["card"] = out["identity"] = out["sshKey"] = None
    if part == "login":
        login = item["login"]
        out["login"] = {"username": login["username"], "password": login["password"], "totp": login["totp"],
                        "uris": [u["uri"] for u in login["uris"] if u["uri"]],
                        "passwordExpiresAt": login["passwordExpiresAt"]}
    elif part != "secureNote":
        out[part] = item[part]
    out["fields"] = item["fields"]
    out["attachments"] = [{"id": a["id"], "fileName": a["fileName"], "size": len(a["content"].encode()),
                           "sizeName": "%d Bytes" % len(a["content"].encode()), "key": files[a["id"]]["key"]}
                          for a in item["attachments"]]
    return out


def jwt(payload):
    part = lambda j: base64.urlsafe_b64encode(json.dumps(j).encode()).decode().rstrip("=")
    return part({"alg": "RS256", "typ": "JWT"}) + "." + part(payload) + ".c2lnbmF0dXJl"


def make_vault(extra):
    email = "peer.%s@example.org" % secrets.token_hex(3)
    password = "correct horse ✓ " + secrets.token_urlsafe(6)
    master = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=email.encode(),
                        iterations=ITERATIONS).derive(password.encode())
    stretched = b"".join(HKDFExpand(algorithm=hashes.SHA256(), length=32, info=i).derive(master)
                         for i in (b"enc", b"mac"))
    user_key = os.urandom(64)
    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    der = private.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
    oaep = asym_padding.OAEP(mgf=asym_padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
    org_keys = {"org-1": os.urandom(64), "org-2": os.urandom(64)}
    wrap = lambda k: "4." + b64(private.public_key().encrypt(k, oaep))
    user_id = "5f2d7a3e-%s" % secrets.token_hex(4)

    items = plain_items(extra)
    files, item_keys, ciphers = {}, {}, []
    for item in items:
        base = org_keys[item["organizationId"]] if item["organizationId"] else user_key
        item_key = os.urandom(64) if item["ownKey"] else base
        item_keys[item["id"]] = item_key.hex()
        ciphers.append(encrypted_cipher(item, item_key, base, files))

    folders = [{"id": "folder-1", "name": "Finance ✓"}, {"id": "folder-2", "name": "Personal"}]
    collections = [{"id": "col-1", "name": "Engineering", "organizationId": "org-1"},
                   {"id": "col-2", "name": "Admins", "organizationId": "org-2"},
                   {"id": "col-3", "name": "Travel", "organizationId": "org-2"}]
    reply = {
        "Profile": {"id": user_id, "email": email, "key": enc_bytes(user_key, stretched),
                    "privateKey": enc_bytes(der, user_key),
                    "organizations": [{"Id": "org-1", "Name": "Org One", "Key": wrap(org_keys["org-1"])},
                                      {"id": "org-2", "name": "Org Two", "key": wrap(org_keys["org-2"])}]},
        "Folders": [{"Id": folders[0]["id"], "Name": enc(folders[0]["name"], user_key),
                     "RevisionDate": "2026-01-01T00:00:00Z"},
                    {"id": folders[1]["id"], "name": enc(folders[1]["name"], user_key),
                     "revisionDate": "2026-01-01T00:00:00Z"}],
        "Collections": [{"Id": c["id"], "Name": enc(c["name"], org_keys[c["organizationId"]]),
                         "OrganizationId": c["organizationId"]} for c in collections[:2]]
        + [{"id": c["id"], "name": enc(c["name"], org_keys[c["organizationId"]]),
            "organizationId": c["organizationId"]} for c in collections[2:]],
        "Ciphers": ciphers,
        "Domains": None,
    }
    return {
        "replyText": json.dumps(reply, ensure_ascii=False),
        "account": {"email": email, "password": password, "kdf": 0, "kdfIterations": ITERATIONS},
        "accessToken": jwt({"sub": user_id, "email": email, "exp": 4102444800}),
        "userId": user_id,
        "expected": [expected_item(i, files) for i in items],
        "folders": folders,
        "collections": collections,
        "files": files,
        "plain": items,
        "keys": {"user": user_key.hex(), "orgs": {k: v.hex() for k, v in org_keys.items()}, "items": item_keys},
    }


# ---------------------------------------------------------------------------------------------
# Checking the caller's cipher requests


def raw_lookup(obj, key):
    value = obj.get(key)
    return value if value is not None else obj.get(key[:1].upper() + key[1:])


class Checker:
    def __init__(self, where):
        self.where = where
        self.problems = []

    def eq(self, what, got, want):
        if got != want:
            self.problems.append("%s: %s: got %r, want %r" % (self.where, what, got, want))


def edited(item):
    """What the caller changes before it builds the update request (see the C++ test)."""
    out = json.loads(json.dumps(item))
    out["name"] = item["name"] + " (edited)"
    if out["type"] == 1:
        old = item["login"]["password"]
        out["login"]["password"] = "changed-" + (old or "")
        out["login"]["uris"] = [u for u in item["login"]["uris"] if u["uri"]] + [{"uri": "https://added.example",
                                                                                   "match": None}]
    return out


def with_changes(item, changes):
    """The plaintext with the values a caller changed, given as the decrypted item holds them:
    the values of a part (login, card, identity, sshKey) merged into it, login URIs as their
    texts (so with no match value of their own), any other value replaced."""
    out = json.loads(json.dumps(item))
    for key, value in changes.items():
        if isinstance(value, dict):
            out[key].update(value)
        else:
            out[key] = value
    if "uris" in changes.get("login", {}):
        out["login"]["uris"] = [{"uri": u, "match": None} for u in changes["login"]["uris"]]
    return out


def check_request(vault, req, now, ciphers_by_id):
    item = next(i for i in vault["plain"] if i["id"] == req["id"])
    update = req["form"] == "update"
    c = Checker("%s %s" % (req["id"], req["form"]))
    request = json.loads(req["text"])
    raw = ciphers_by_id[item["id"]]
    if "changes" in req:
        want = with_changes(item, req["changes"])
    else:
        want = edited(item) if update else item
    if update:
        key = bytes.fromhex(vault["keys"]["items"][item["id"]])
    elif item["organizationId"]:
        key = bytes.fromhex(vault["keys"]["orgs"][item["organizationId"]])
    else:
        key = bytes.fromhex(vault["keys"]["user"])
    part = PART_OF_TYPE[item["type"]]

    order = ["encryptedFor", "type", "name", "notes", "folderId", "organizationId", "collectionIds", "favorite",
             "reprompt", "fields", "tags", part]
    if update:
        order += (["key"] if raw_lookup(raw, "key") is not None else []) + ["lastKnownRevisionDate", "passwordHistory"]
    c.eq("keys", list(request), order)
    c.eq("encryptedFor", request.get("encryptedFor"), vault["userId"])
    c.eq("type", request.get("type"), item["type"])
    for k in ["folderId", "organizationId", "collectionIds", "favorite", "reprompt", "tags"]:
        c.eq(k, request.get(k), want[k])
    try:
        c.eq("name", open_text(request.get("name"), key), want["name"])
        c.eq("notes", open_text(request.get("notes"), key), want["notes"])
        fields = request.get("fields", [])
        c.eq("field count", len(fields), len(want["fields"]))
        for f, w in zip(fields, want["fields"]):
            c.eq("field keys", list(f), ["name", "value", "type", "linkedId"])
            c.eq("field name", open_text(f["name"], key), w["name"])
            value = f["value"] if w["type"] == 3 else open_text(f["value"], key)
            c.eq("field value", value, w["value"])
            c.eq("field type", f["type"], w["type"])
            c.eq("field linkedId", f["linkedId"], w["linkedId"])
        got = request.get(part)
        if part == "login":
            check_login(c, got, want, raw, key, update, now)
        elif part == "secureNote":
            c.eq("secureNote", got, {"type": 0})
        else:
            c.eq(part + " keys", list(got), {"card": CARD_KEYS, "identity": IDENTITY_KEYS, "sshKey": SSH_KEYS}[part])
            c.eq(part, {k: open_text(v, key) for k, v in got.items()}, want[part])
    except Exception as e:  # a value that does not decrypt is one problem, not a crash
        c.problems.append("%s: %r" % (c.where, e))
    if update:
        c.eq("key", request.get("key"), raw_lookup(raw, "key"))
        c.eq("lastKnownRevisionDate", request.get("lastKnownRevisionDate"), item["revisionDate"])
        history = [{"password": raw_lookup(h, "password"), "lastUsedDate": raw_lookup(h, "lastUsedDate")}
                   for h in (raw_lookup(raw, "passwordHistory") or [])]
        old_password = item["login"]["password"] if part == "login" else None
        if old_password and want["login"]["password"] != old_password:
            raw_login = raw_lookup(raw, "login")
            history.insert(0, {"password": raw_lookup(raw_login, "password"), "lastUsedDate": now})
        c.eq("passwordHistory", request.get("passwordHistory"), history[:5])
        for h in request.get("passwordHistory") or []:
            c.eq("history keys", list(h), ["password", "lastUsedDate"])
    return c.problems


def check_login(c, got, want, raw, key, update, now):
    login = want["login"]
    order = ["username", "password", "totp", "uris", "passwordExpiresAt"]
    extras = {}
    if update:
        raw_login = raw_lookup(raw, "login")
        for k in ["fido2Credentials", "autofillOnPageLoad", "passwordRevisionDate"]:
            if raw_lookup(raw_login, k) is not None:
                extras[k] = raw_lookup(raw_login, k)
        old_password = open_text(raw_lookup(raw_login, "password"), key)
        if old_password and old_password != login["password"]:
            extras["passwordRevisionDate"] = now
    c.eq("login keys", list(got), order + [k for k in ["fido2Credentials", "autofillOnPageLoad",
                                                       "passwordRevisionDate"] if k in extras])
    for k in ["username", "password", "totp"]:
        c.eq("login " + k, open_text(got[k], key), login[k])
    c.eq("passwordExpiresAt", got["passwordExpiresAt"], login["passwordExpiresAt"])
    sent = [u for u in login["uris"] if u["uri"]]
    c.eq("uri count", len(got["uris"]), len(sent))
    # The match value the server holds for each URI text; a later URI of the same text wins.
    matches = {}
    if update:
        for u in raw_lookup(raw_lookup(raw, "login"), "uris") or []:
            matches[open_text(raw_lookup(u, "uri"), key)] = raw_lookup(u, "match")
    for g, w in zip(got["uris"], sent):
        c.eq("uri keys", list(g), ["uri", "match"])
        c.eq("uri", open_text(g["uri"], key), w["uri"])
        c.eq("match of " + w["uri"], g["match"], matches.get(w["uri"]) if update else None)
    for k, v in extras.items():
        c.eq("login " + k, got.get(k), v)


def check_requests(request):
    vault = request["vault"]
    reply = json.loads(vault["replyText"])
    ciphers_by_id = {raw_lookup(c, "id"): c for c in reply["Ciphers"]}
    problems = []
    for req in request["requests"]:
        problems += check_request(vault, req, request["now"], ciphers_by_id)
    return {"checked": len(request["requests"]), "problems": problems}


# ---------------------------------------------------------------------------------------------
# Attachments


def make_attachment_files(request):
    key = bytes.fromhex(request["key"])
    out = []
    for size in [0, 1, 16, 33, 5000]:
        content = os.urandom(size)
        out.append({"content": b64(content), "written": b64(attachment_file(content, key, True)),
                    "plain": b64(attachment_file(content, key, False))})
    return out


def open_attachment(request):
    return {"content": b64(open_attachment_file(base64.b64decode(request["data"]), bytes.fromhex(request["key"])))}


def open_upload(request):
    vault = request["vault"]
    item_key = bytes.fromhex(vault["keys"]["items"][request["id"]])
    att_key = open_bytes(request["key"], item_key)
    return {"keyLength": len(att_key), "fileName": open_text(request["fileName"], item_key),
            "content": b64(open_attachment_file(base64.b64decode(request["data"]), att_key))}


def main():
    command = sys.argv[1]
    read = lambda: json.load(sys.stdin)
    handlers = {
        "make-vault": lambda: make_vault(int(sys.argv[2]) if len(sys.argv) > 2 else 0),
        "check-requests": lambda: check_requests(read()),
        "make-attachment-files": lambda: make_attachment_files(read()),
        "open-attachment": lambda: open_attachment(read()),
        "open-upload": lambda: open_upload(read()),
    }
    json.dump(handlers[command](), sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The outside half of the smoke test's memory check, on Debian's python3.

  fill DATA_DIR PASSWORD [ITEMS]
                            replaces the standalone vault of the app-data folder DATA_DIR (made
                            by the program with PASSWORD) by one whose every text carries a marker:
                            the salt comes from the app's secure store (its key from the Secret
                            Service, the file opened with AES-256-GCM), the items are written by the
                            independent peer. Prints the markers' common prefix. With ITEMS, that
                            many plain logins and notes instead (bench/program_memory.sh).
  received SERVER_DIR       what the fake vault server in SERVER_DIR has received (its
                            received.json), opened with the account's key by the independent
                            peer: one line per item name, then one per folder name ("folder "
                            before it), each group sorted.
  scan-core CORE PREFIX     finds the prefix in UTF-8 and UTF-16LE in every loaded segment of
                            the ELF core dump CORE (gdb's gcore); prints one line per copy with
                            the text that follows it and the address it lay at.
"""
import base64
import json
import os
import re
import secrets
import string
import struct
import sys

import dbus
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import standalone_vault_peer  # noqa: E402
import vault_crypto_peer  # noqa: E402


def store_key():
    bus = dbus.SessionBus()
    service = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                             "org.freedesktop.Secret.Service")
    _, session = service.OpenSession("plain", dbus.String("", variant_level=1))
    unlocked, _ = service.SearchItems({"server": "Kelvory", "user": "secure_store_key"})
    if not unlocked:
        raise SystemExit("no secure store key in the Secret Service")
    item = unlocked[0]
    attributes = bus.get_object("org.freedesktop.secrets", item).Get(
        "org.freedesktop.Secret.Item", "Attributes", dbus_interface="org.freedesktop.DBus.Properties")
    value = bytes(service.GetSecrets([item], session)[item][2])
    return base64.b64decode(value) if attributes.get("type") == "base64" else value


def stored_values(data_dir):
    with open(os.path.join(data_dir, "secure_store.bin"), "rb") as f:
        blob = f.read()
    if blob[:5] != b"KVSS\x01":
        raise SystemExit("secure_store.bin has an unknown form")
    plain = AESGCM(store_key()).decrypt(blob[5:17], blob[17:], blob[:5])
    return json.loads(plain)


def marked_items(prefix):
    m = lambda kind: prefix + kind
    return [
        {"id": "m-login", "type": 0, "name": m("login-name"), "notes": m("login-notes"),
         "login": {"username": m("username"), "password": m("password"),
                   "totp": "otpauth://totp/%s?secret=JBSWY3DPEHPK3PXP" % m("totp"),
                   "uris": ["https://%s.example/" % m("uri")]},
         "fields": [{"name": m("field-name"), "value": m("field-text"), "type": 0},
                    {"name": m("hidden-name"), "value": m("field-hidden"), "type": 1}]},
        {"id": "m-note", "type": 1, "name": m("note-name"), "notes": m("note-text"), "folderId": "mf"},
        {"id": "m-card", "type": 2, "name": m("card-name"),
         "card": {"cardholderName": m("cardholder"), "number": m("card-number"), "code": m("card-code")}},
        {"id": "m-identity", "type": 3, "name": m("identity-name"),
         "identity": {"firstName": m("first-name"), "ssn": m("ssn"), "passportNumber": m("passport")}},
        {"id": "m-ssh", "type": 4, "name": m("ssh-name"),
         "sshKey": {"privateKey": "-----BEGIN OPENSSH PRIVATE KEY-----\n%s\n-----END OPENSSH PRIVATE KEY-----\n"
                    % m("private-key"), "publicKey": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB"}},
    ]


def generated_items(count):
    """Logins with a user name, password and address, every fourth a note, as a large vault holds."""
    items = []
    for n in range(count):
        if n % 4 == 0:
            items.append({"id": "g-%d" % n, "type": 1, "name": "Note %d" % n, "notes": "Text of note %d" % n})
        else:
            items.append({"id": "g-%d" % n, "type": 0, "name": "Item %d" % n,
                          "login": {"username": "user%d@example.com" % n, "password": "pw-%d-Xq7" % n,
                                    "uris": ["https://site%d.example/login" % n]}})
    return items


def fill(data_dir, password, count=None):
    salt = stored_values(data_dir)["standalone_salt"]
    prefix = "Qz" + "".join(secrets.choice(string.ascii_letters) for _ in range(12))
    spec = os.path.join(data_dir, "marked_spec.json")
    with open(spec, "w", encoding="utf-8") as f:
        if count is None:
            json.dump({"items": marked_items(prefix), "folders": [{"id": "mf", "name": prefix + "folder"}]}, f)
        else:
            json.dump({"items": generated_items(count), "folders": []}, f)
    db = os.path.join(data_dir, "standalone_vault.db")
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(db + suffix):
            os.remove(db + suffix)
    saved = sys.stdout
    sys.stdout = open(os.devnull, "w")
    try:
        standalone_vault_peer.write(db, password, salt, spec, 2)
    finally:
        sys.stdout.close()
        sys.stdout = saved
    os.remove(spec)
    os.chmod(db, 0o600)
    print(prefix)


def received(server_dir):
    with open(os.path.join(server_dir, "server.json")) as f:
        key = json.load(f)["userKey"]
    path = os.path.join(server_dir, "received.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        got = json.load(f)
    opened = lambda texts: sorted(vault_crypto_peer.open_encstrings({"key": key, "texts": texts}))
    for name in opened(got["items"]):
        print(name)
    for name in opened(got["folders"]):
        print("folder", name)


def segments(core):
    """The PT_LOAD segments of an ELF64 little-endian core file: (address, offset, size)."""
    core.seek(0)
    head = core.read(64)
    if head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1 or struct.unpack_from("<H", head, 16)[0] != 4:
        raise SystemExit("not an ELF64 little-endian core file")
    phoff, = struct.unpack_from("<Q", head, 32)
    phentsize, phnum = struct.unpack_from("<HH", head, 54)
    core.seek(phoff)
    table = core.read(phentsize * phnum)
    for i in range(phnum):
        kind, _, offset, vaddr, _, filesz = struct.unpack_from("<IIQQQQ", table, i * phentsize)
        if kind == 1 and filesz > 0:
            yield vaddr, offset, filesz


def scan_core(path, prefix):
    needles = (("UTF-8", prefix.encode(), re.compile(rb"[A-Za-z0-9-]{0,24}")),
               ("UTF-16", prefix.encode("utf-16-le"), re.compile(rb"(?:[A-Za-z0-9-]\x00){0,24}")))
    overlap = 2 * (len(prefix) + 24)
    chunk = 4 << 20
    found = 0
    with open(path, "rb") as core:
        for vaddr, offset, size in list(segments(core)):
            at = 0
            while at < size:
                core.seek(offset + at)
                data = core.read(min(chunk, size - at))
                for encoding, needle, tail in needles:
                    pos = data.find(needle)
                    while pos >= 0:
                        if at == 0 or pos + len(needle) > overlap:
                            kind = tail.match(data, pos + len(needle)).group(0).replace(b"\x00", b"").decode()
                            print("%s %s at %#x" % (encoding, kind, vaddr + at + pos))
                            found += 1
                        pos = data.find(needle, pos + len(needle))
                if len(data) < chunk:
                    break
                at += chunk - overlap
    return found


if __name__ == "__main__":
    if sys.argv[1] == "fill":
        fill(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "received":
        received(sys.argv[2])
    elif sys.argv[1] == "scan-core":
        sys.exit(1 if scan_core(sys.argv[2], sys.argv[3]) else 0)
    else:
        raise SystemExit(__doc__)

#!/usr/bin/python3
"""The outside half of the smoke test's memory check, on Debian's python3.

  fill DATA_DIR PASSWORD    replaces the standalone vault of the app-data folder DATA_DIR (made
                            by the program with PASSWORD) by one whose every text carries a marker:
                            the salt comes from the app's secure store (its key from the Secret
                            Service, the file opened with AES-256-GCM), the items are written by the
                            independent peer. Prints the markers' common prefix.
  scan PID PREFIX           reads every readable mapping of process PID through /proc/PID/mem
                            (leaving out what the process keeps out of core dumps, such as a
                            sanitizer's shadow, and mappings with nothing resident) and finds the
                            prefix in UTF-8 and UTF-16LE; prints one line per copy with the text
                            that follows it.
"""
import base64
import json
import os
import re
import secrets
import string
import sys

import dbus
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import standalone_vault_peer  # noqa: E402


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
        {"id": "m-note", "type": 1, "name": m("note-name"), "notes": m("note-text")},
        {"id": "m-card", "type": 2, "name": m("card-name"),
         "card": {"cardholderName": m("cardholder"), "number": m("card-number"), "code": m("card-code")}},
        {"id": "m-identity", "type": 3, "name": m("identity-name"),
         "identity": {"firstName": m("first-name"), "ssn": m("ssn"), "passportNumber": m("passport")}},
        {"id": "m-ssh", "type": 4, "name": m("ssh-name"),
         "sshKey": {"privateKey": "-----BEGIN OPENSSH PRIVATE KEY-----\n%s\n-----END OPENSSH PRIVATE KEY-----\n"
                    % m("private-key"), "publicKey": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB"}},
    ]


def fill(data_dir, password):
    salt = stored_values(data_dir)["standalone_salt"]
    prefix = "Qz" + "".join(secrets.choice(string.ascii_letters) for _ in range(12))
    spec = os.path.join(data_dir, "marked_spec.json")
    with open(spec, "w", encoding="utf-8") as f:
        json.dump({"items": marked_items(prefix), "folders": [{"id": "mf", "name": prefix + "folder"}]}, f)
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


def mappings(pid):
    current = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+)", line)
            if head and not line.split()[0].endswith(":"):
                if current:
                    yield current
                current = {"begin": int(head.group(1), 16), "end": int(head.group(2), 16),
                           "readable": head.group(3)[0] == "r", "rss": 0, "dd": False, "line": line.strip()}
            elif current and line.startswith("Rss:"):
                current["rss"] = int(line.split()[1])
            elif current and line.startswith("VmFlags:"):
                current["dd"] = " dd" in line
    if current:
        yield current


def scan(pid, prefix):
    needles = (("UTF-8", prefix.encode(), re.compile(rb"[A-Za-z0-9-]{0,24}")),
               ("UTF-16", prefix.encode("utf-16-le"), re.compile(rb"(?:[A-Za-z0-9-]\x00){0,24}")))
    overlap = 2 * (len(prefix) + 24)
    chunk = 4 << 20
    found = 0
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for m in mappings(pid):
            if not m["readable"] or m["dd"] or m["rss"] == 0 or "[vvar]" in m["line"] or "[vsyscall]" in m["line"]:
                continue
            at, first = m["begin"], True
            while at < m["end"]:
                want = min(chunk, m["end"] - at)
                try:
                    mem.seek(at)
                    data = mem.read(want)
                except OSError:
                    break
                for encoding, needle, tail in needles:
                    pos = data.find(needle)
                    while pos >= 0:
                        if first or pos + len(needle) > overlap:
                            kind = tail.match(data, pos + len(needle)).group(0).replace(b"\x00", b"").decode()
                            print("%s %s in %s" % (encoding, kind, m["line"]))
                            found += 1
                        pos = data.find(needle, pos + len(needle))
                if len(data) < want or at + want >= m["end"]:
                    break
                at += want - overlap
                first = False
    return found


if __name__ == "__main__":
    if sys.argv[1] == "fill":
        fill(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "scan":
        sys.exit(1 if scan(int(sys.argv[2]), sys.argv[3]) else 0)
    else:
        raise SystemExit(__doc__)

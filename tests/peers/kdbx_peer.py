#!/usr/bin/python3
# `kdbx_reader_test`: files made at test time by keepassxc-cli (3.1, and 4.1 after an edit) and
# pykeepass (4.0 Argon2d; ChaCha20 + Argon2id, the key for the changed parameters from argon2-cffi)
# read back by the tools themselves, wrong passwords, changed bytes, unsafe KDF parameters;
# `external_connectors_test`: both connectors (the 1Password tool played by a shell stand-in), the
# registry, the preferences file; `external_import_controller_test`: the import run over a real
# standalone vault; `tests/exchange_ui/external_import_screen_test`: the screen and dialogs
# offscreen. `bench/kdbx_open_bench`: a 10,000-entry file of keepassxc-cli against `keepassxc-cli ls
# -R`.
"""The independent side of the KeePass import tests.

Makes KeePass databases with pykeepass and with keepassxc-cli, and reads any database back with
pykeepass, printing its entries as JSON. Input on stdin: a JSON object.

  make-pykeepass  {"path", "password", "cipher": "aes256"|"chacha20", "kdf": "argon2d"|"argon2id",
                   "cdata_notes": bool}   (cdata_notes: one more entry whose notes lxml writes as a
                   CDATA section holding a CR and a CR LF; the result then says "cdata_written")
  make-keepassxc  {"path", "password", "edit": bool}   (edit: "rm" one entry, which rewrites as 4.1)
  make-pykeepass-extras {"path", "password"}   (entries with KeePassXC's and KeePass 2's TOTP
                   fields, custom fields plain and protected, and two equal entries; each entry of
                   the result also says "expected_totp", the TOTP text the import should make)
  edit-pykeepass  {"path", "password", "edits": [{"title", and any of "username", "password", "url",
                   "notes"}]}   (changes the named entries in place)
  dump            {"path", "password"}
Every make prints {"version": [major, minor], "entries": [...]} read back by pykeepass.
"""
import base64
import datetime
import hashlib
import json
import os
import subprocess
import sys
import struct
import tempfile
import uuid
import xml.etree.ElementTree as ET

from argon2.low_level import Type, hash_secret_raw
from lxml import etree
from pykeepass import PyKeePass, create_database

TOTP = "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example"

# What every database holds: nested groups, notes, URLs, TOTP, an entry without a title,
# empty fields, non-ASCII text, XML's special characters and custom fields, one protected.
ENTRIES = [
    {"group": [], "title": "Root entry", "username": "root-user", "password": "r00t <&> \"pw\"",
     "url": "https://root.example.com/login", "notes": "line one\nline two", "otp": None},
    {"group": ["Work"], "title": "Mail", "username": "alice@example.com", "password": "päss wörd €",
     "url": "https://mail.example.com", "notes": "", "otp": TOTP},
    {"group": ["Work", "Servers"], "title": "SSH box", "username": "admin", "password": "  spaced  ",
     "url": "", "notes": "Rack 4 — top shelf", "otp": None,
     "custom": {"PIN": ("4242", True), "Rack": ("R4", False)}},
    {"group": ["Personal"], "title": "", "username": "", "password": "only-a-password",
     "url": "", "notes": "", "otp": None},
]


STANDARD = {"Title", "UserName", "Password", "URL", "Notes", "otp"}


def dump(path, password):
    kp = PyKeePass(path, password=password)
    out = []
    for e in kp.entries:
        if e.is_a_history_entry:
            continue
        mtime = e.mtime
        out.append({
            "uuid": base64.b64encode(e.uuid.bytes).decode(),
            "title": e.title,
            "username": e.username,
            "password": e.password,
            "url": e.url,
            "notes": e.notes,
            "otp": e.otp,
            "group": e.group.path if e.group else None,
            "mtime": mtime.strftime("%Y-%m-%dT%H:%M:%SZ") if mtime else None,
            "custom": {s.findtext("Key"): {"value": s.findtext("Value") or "",
                                           "protected": s.find("Value").get("Protected") == "True"}
                       for s in e._element.findall("String") if s.findtext("Key") not in STANDARD},
        })
    return {"version": list(kp.version), "entries": out}


def make_pykeepass(req):
    path, password = req["path"], req["password"]
    kp = create_database(path, password=password)
    dh = kp.kdbx.header.value.dynamic_header
    params = dh.kdf_parameters.data.dict
    # Cheap parameters keep the tests fast; the format is the same.
    params.I.value = 2
    params.M.value = 1 << 20
    if req.get("kdf") == "argon2id":
        params["$UUID"].value = bytes.fromhex("9e298b1956db4773b23dfc3ec6f0a1e6")
    if req.get("cipher") == "chacha20":
        dh.cipher_id.data = "chacha20"
        dh.encryption_iv.data = os.urandom(12)
    groups = {(): kp.root_group}
    for spec in ENTRIES:
        parent = ()
        for name in spec["group"]:
            key = parent + (name,)
            if key not in groups:
                groups[key] = kp.add_group(groups[parent], name)
            parent = key
        e = kp.add_entry(groups[parent], spec["title"] or "placeholder", spec["username"], spec["password"],
                         url=spec["url"] or None, notes=spec["notes"] or None, otp=spec["otp"],
                         force_creation=True)
        if not spec["title"]:
            e.title = ""
        for key, (value, protect) in spec.get("custom", {}).items():
            e.set_custom_property(key, value)
            if protect:
                e._element.find("String[Key='%s']/Value" % key).set("Protected", "True")
    cdata_written = None
    if req.get("cdata_notes"):
        e = kp.add_entry(kp.root_group, "CDATA notes", "cdata-user", "cdata-pw", notes="placeholder",
                         force_creation=True)
        value = e._element.find("String[Key='Notes']/Value")
        value.text = etree.CDATA("line1\rline2\r\nline3")
        # What pykeepass serialises holds the section with its line ends as they are.
        cdata_written = b"<![CDATA[line1\rline2\r\nline3]]>" in etree.tostring(kp.tree)
    recycle = kp.add_group(kp.root_group, "Recycle Bin")
    trashed = kp.add_entry(recycle, "Old login", "old", "old-pw", url="https://old.example.com",
                           force_creation=True)
    trashed.save_history()
    trashed.password = "newer-pw"
    # pykeepass keeps the key it derived for its default parameters: the header is written
    # anew and the key for the changed ones comes from argon2-cffi.
    del kp.kdbx.header["data"]
    composite = hashlib.sha256(hashlib.sha256(password.encode("utf-8")).digest()).digest()
    kind = Type.ID if req.get("kdf") == "argon2id" else Type.D
    key = hash_secret_raw(composite, params.S.value, time_cost=params.I.value, memory_cost=params.M.value // 1024,
                          parallelism=params.P.value, hash_len=32, type=kind, version=19)
    kp.save(transformed_key=key)
    result = dump(path, password)
    if cdata_written is not None:
        result["cdata_written"] = cdata_written
    return result


def make_pykeepass_extras(req):
    path, password = req["path"], req["password"]
    kp = create_database(path, password=password)
    raw = bytes.fromhex("48656c6c6f21deadbeef0102")
    b32 = base64.b32encode(raw).decode().rstrip("=")
    specs = [
        ("XC otp", {"otp": TOTP}, {"Recovery": ("r-123", False)}, TOTP),
        ("KP2 base32", {}, {"TimeOtp-Secret-Base32": ("JBSW Y3DP EHPK 3PXP", True), "TimeOtp-Period": ("60", False),
                            "TimeOtp-Length": ("8", False), "TimeOtp-Algorithm": ("HMAC-SHA-256", False)},
         "otpauth://totp/KP2%20base32?secret=JBSWY3DPEHPK3PXP&period=60&digits=8&algorithm=SHA256"),
        ("KP2 hex", {}, {"TimeOtp-Secret-Hex": (raw.hex(), True)}, b32),
        ("KP2 base64", {}, {"TimeOtp-Secret-Base64": (base64.b64encode(raw).decode(), True),
                            "TimeOtp-Period": ("30", False), "TimeOtp-Algorithm": ("HMAC-SHA-512", False)},
         "otpauth://totp/KP2%20base64?secret=" + b32 + "&period=30&digits=6&algorithm=SHA512"),
        ("Custom", {}, {"PIN": ("1234", True), "Hint": ("blue", False)}, None),
        ("Twin", {}, {}, None),
        ("Twin", {}, {}, None),
    ]
    expected = {}
    for title, kwargs, custom, totp in specs:
        e = kp.add_entry(kp.root_group, title, "user-" + title, "pw-" + title, url="https://twin.example",
                         force_creation=True, **kwargs)
        for key, (value, protect) in custom.items():
            e.set_custom_property(key, value)
            if protect:
                e._element.find("String[Key='%s']/Value" % key).set("Protected", "True")
        expected[title] = totp
    kp.save()
    result = dump(path, password)
    for entry in result["entries"]:
        entry["expected_totp"] = expected[entry["title"]]
    return result


def cli(args, stdin):
    done = subprocess.run(["keepassxc-cli"] + args, input=stdin.encode(), check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.stdout.decode("utf-8")


def text(parent, tag, value):
    el = ET.SubElement(parent, tag)
    el.text = value
    return el


def add_string(entry, key, value):
    s = ET.SubElement(entry, "String")
    text(s, "Key", key)
    text(s, "Value", value)


def new_uuid():
    return base64.b64encode(uuid.uuid4().bytes).decode()


def xml_entry(parent, spec, when):
    e = ET.SubElement(parent, "Entry")
    text(e, "UUID", new_uuid())
    times = ET.SubElement(e, "Times")
    text(times, "LastModificationTime", when)
    text(times, "CreationTime", when)
    if spec.get("title") is not None:
        add_string(e, "Title", spec["title"])
    add_string(e, "UserName", spec["username"])
    add_string(e, "Password", spec["password"])
    add_string(e, "URL", spec["url"])
    add_string(e, "Notes", spec["notes"])
    if spec.get("otp"):
        add_string(e, "otp", spec["otp"])
    for key, (value, protect) in spec.get("custom", {}).items():
        add_string(e, key, value)
        if protect:
            e.findall("String")[-1].find("Value").set("ProtectInMemory", "True")
    return e


def database_xml():
    root = ET.Element("KeePassFile")
    meta = ET.SubElement(root, "Meta")
    text(meta, "DatabaseName", "Peer")
    top = ET.SubElement(ET.SubElement(root, "Root"), "Group")
    text(top, "UUID", new_uuid())
    text(top, "Name", "Root")
    groups = {(): top}
    for i, spec in enumerate(ENTRIES + [{"group": [], "title": None, "username": "no-title-user",
                                         "password": "x", "url": "", "notes": "", "otp": None}]):
        parent = ()
        for name in spec["group"]:
            key = parent + (name,)
            if key not in groups:
                g = ET.SubElement(groups[parent], "Group")
                text(g, "UUID", new_uuid())
                text(g, "Name", name)
                groups[key] = g
            parent = key
        xml_entry(groups[parent], spec, "2024-0%d-1%dT08:30:0%dZ" % (i + 1, i, i))
    # A recycle bin whose entry keeps a history with an older password.
    bin_group = ET.SubElement(top, "Group")
    text(bin_group, "UUID", new_uuid())
    text(bin_group, "Name", "Recycle Bin")
    old = {"title": "Old login", "username": "old", "password": "newer-pw", "url": "https://old.example.com",
           "notes": "", "otp": None}
    e = xml_entry(bin_group, old, "2023-05-05T05:05:05Z")
    history = ET.SubElement(e, "History")
    xml_entry(history, dict(old, password="old-pw"), "2022-05-05T05:05:05Z")
    xml_entry(top, {"title": "Doomed", "username": "", "password": "", "url": "", "notes": "", "otp": None},
              "2024-09-09T09:09:09Z")
    return ET.tostring(root, encoding="unicode")


def iso_time(value):
    """A time of the export: ISO text (KDBX 3) or base64 of little-endian seconds since 0001-01-01
    (KDBX 4)."""
    if value is None or "-" in value:
        return value
    seconds = struct.unpack("<q", base64.b64decode(value))[0]
    moment = datetime.datetime(1, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def exported_entries(xml):
    """The entries of keepassxc-cli's XML export, outside any history, in document order."""
    root = ET.fromstring(xml)
    out = []

    def walk(group, path):
        for child in group:
            if child.tag == "Group":
                walk(child, path + [child.findtext("Name")])
            elif child.tag == "Entry":
                strings = {s.findtext("Key"): s.findtext("Value") or "" for s in child.findall("String")}
                out.append({
                    "uuid": child.findtext("UUID"),
                    "title": strings.get("Title"),
                    "username": strings.get("UserName"),
                    "password": strings.get("Password"),
                    "url": strings.get("URL"),
                    "notes": strings.get("Notes"),
                    "otp": strings.get("otp"),
                    "custom": {s.findtext("Key"): {"value": s.findtext("Value") or "",
                                                   "protected": s.find("Value").get("ProtectInMemory") == "True"}
                               for s in child.findall("String") if s.findtext("Key") not in STANDARD},
                    "group": path,
                    "mtime": iso_time(child.findtext("Times/LastModificationTime")),
                })

    walk(root.find("Root/Group"), [])
    return out


def kdbx_version(path):
    with open(path, "rb") as f:
        head = f.read(12)
    minor, major = struct.unpack("<HH", head[8:12])
    return [major, minor]


def make_keepassxc(req):
    path, password = req["path"], req["password"]
    pw = password + "\n"
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "source.xml")
        with open(source, "w", encoding="utf-8") as f:
            f.write(database_xml())
        cli(["import", "-q", "-p", "-t", "100", source, path], pw + pw)
    if req.get("edit"):
        cli(["rm", "-q", path, "Doomed"], pw)
    entries = exported_entries(cli(["export", "-q", "-f", "xml", path], pw))
    return {"version": kdbx_version(path), "entries": entries}


def make_keepassxc_large(req):
    """A database of req["count"] entries in 20 groups, imported by keepassxc-cli and then
    edited by it (one entry removed), so it is the KDBX 4 file keepassxc-cli writes."""
    path, password, count = req["path"], req["password"], req["count"]
    pw = password + "\n"
    root = ET.Element("KeePassFile")
    top = ET.SubElement(ET.SubElement(root, "Root"), "Group")
    text(top, "UUID", new_uuid())
    text(top, "Name", "Root")
    groups = []
    for g in range(20):
        group = ET.SubElement(top, "Group")
        text(group, "UUID", new_uuid())
        text(group, "Name", "Group %d" % g)
        groups.append(group)
    for i in range(count):
        xml_entry(groups[i % 20], {"title": "Site %d" % i, "username": "user%d@example.org" % i,
                                   "password": "pw-%d-%s" % (i, "x" * 12), "url": "https://site%d.example/login" % i,
                                   "notes": "note %d\nsecond line" % i, "otp": TOTP if i % 10 == 0 else None},
                  "2024-01-01T00:00:00Z")
    xml_entry(top, {"title": "Doomed", "username": "", "password": "", "url": "", "notes": "", "otp": None},
              "2024-01-01T00:00:00Z")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "source.xml")
        with open(source, "w", encoding="utf-8") as f:
            f.write(ET.tostring(root, encoding="unicode"))
        cli(["import", "-q", "-p", "-t", str(req.get("decryption_ms", 100)), source, path], pw + pw)
    cli(["rm", "-q", path, "Doomed"], pw)
    return {"version": kdbx_version(path)}


def edit_pykeepass(req):
    kp = PyKeePass(req["path"], password=req["password"])
    for edit in req["edits"]:
        entry = kp.find_entries(title=edit["title"], first=True)
        for field in ("username", "password", "url", "notes"):
            if field in edit:
                setattr(entry, field, edit[field])
    kp.save()
    return dump(req["path"], req["password"])


def main():
    command = sys.argv[1]
    req = json.load(sys.stdin) if command != "entries" else {}
    if command == "make-pykeepass":
        result = make_pykeepass(req)
    elif command == "make-pykeepass-extras":
        result = make_pykeepass_extras(req)
    elif command == "make-keepassxc":
        result = make_keepassxc(req)
    elif command == "make-keepassxc-large":
        result = make_keepassxc_large(req)
    elif command == "edit-pykeepass":
        result = edit_pykeepass(req)
    elif command == "dump":
        result = dump(req["path"], req["password"])
    else:
        raise SystemExit("unknown command " + command)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()

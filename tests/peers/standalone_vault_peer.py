#!/usr/bin/python3
"""Independent reader and writer of the standalone vault database.

Derives the two keys from the master password and the salt with Argon2id (argon2-cffi),
checks the verifier, and reads or writes rows as base64(iv)|base64(AES-256-CBC)|base64(HMAC)
with python3-cryptography and the standard library's sqlite3. Nothing here comes from the
C++ code under test.

  read  DB PASSWORD SALT          -> JSON {"verifier", "user_version", "schema", "items", "folders"}
  write DB PASSWORD SALT SPEC V   -> writes the items and folders of the JSON file SPEC into a
                                     new database of schema version V (1 or 2); prints {"verifier"}
"""
import base64
import hashlib
import hmac
import json
import os
import sqlite3
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def derive(password, salt_hex):
    raw = hash_secret_raw(password.encode("utf-8"), bytes.fromhex(salt_hex), time_cost=3,
                          memory_cost=65536, parallelism=4, hash_len=64, type=Type.ID)
    return raw[:32], raw[32:]


def verifier(enc_key):
    return base64.b64encode(hashlib.sha256(enc_key).digest()).decode()


def encrypt(enc_key, mac_key, text):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(text.encode("utf-8")) + padder.finalize()
    enc = Cipher(algorithms.AES(enc_key), modes.CBC(iv)).encryptor()
    ct = enc.update(data) + enc.finalize()
    mac = hmac.new(mac_key, iv + ct, hashlib.sha256).digest()
    return "|".join(base64.b64encode(p).decode() for p in (iv, ct, mac))


def decrypt(enc_key, mac_key, blob):
    iv, ct, mac = (base64.b64decode(p, validate=True) for p in blob.split("|"))
    if not hmac.compare_digest(hmac.new(mac_key, iv + ct, hashlib.sha256).digest(), mac):
        raise ValueError("mac")
    dec = Cipher(algorithms.AES(enc_key), modes.CBC(iv)).decryptor()
    data = dec.update(ct) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return (unpadder.update(data) + unpadder.finalize()).decode("utf-8")


def read(db, password, salt):
    enc_key, mac_key = derive(password, salt)
    con = sqlite3.connect(db)
    cols = [r[1] for r in con.execute("PRAGMA table_info(items)")]
    items = []
    for row in con.execute("SELECT * FROM items ORDER BY updated_at DESC"):
        rec = dict(zip(cols, row))
        try:
            rec["item"] = json.loads(decrypt(enc_key, mac_key, rec.pop("enc_json")))
        except Exception:
            rec["item"] = None
        items.append(rec)
    folders = []
    for (blob,) in con.execute("SELECT enc_json FROM folders"):
        folders.append(json.loads(decrypt(enc_key, mac_key, blob)))
    out = {
        "verifier": verifier(enc_key),
        "user_version": con.execute("PRAGMA user_version").fetchone()[0],
        "schema": sorted(r[0] for r in con.execute("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL")),
        "items": items,
        "folders": folders,
    }
    print(json.dumps(out))


def write(db, password, salt, spec_path, version):
    enc_key, mac_key = derive(password, salt)
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    con = sqlite3.connect(db)
    if version == 1:
        con.execute("CREATE TABLE items (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL, updated_at TEXT NOT NULL)")
    else:
        con.execute("CREATE TABLE items (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL, updated_at TEXT NOT NULL, "
                    "type INTEGER, folder_id TEXT, favorite INTEGER NOT NULL DEFAULT 0, name_lower TEXT, "
                    "meta_ready INTEGER NOT NULL DEFAULT 0)")
    con.execute("CREATE TABLE folders (id TEXT PRIMARY KEY, enc_json TEXT NOT NULL)")
    for n, item in enumerate(spec["items"]):
        blob = encrypt(enc_key, mac_key, json.dumps(item, separators=(",", ":")))
        stamp = "2025-03-01T%02d:%02d:%02d.000" % (10 + n // 3600, n // 60 % 60, n % 60)
        if version == 1:
            con.execute("INSERT INTO items (id, enc_json, updated_at) VALUES (?, ?, ?)", (item["id"], blob, stamp))
        else:
            con.execute("INSERT INTO items (id, enc_json, updated_at, type, folder_id, favorite, name_lower, "
                        "meta_ready) VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
                        (item["id"], blob, stamp, item["type"], item.get("folderId"),
                         1 if item.get("favorite") else 0, item["name"].lower()))
    for folder in spec.get("folders", []):
        con.execute("INSERT INTO folders (id, enc_json) VALUES (?, ?)",
                    (folder["id"], encrypt(enc_key, mac_key, json.dumps(folder))))
    con.execute("PRAGMA user_version = %d" % version)
    con.commit()
    print(json.dumps({"verifier": verifier(enc_key)}))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        write(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]))

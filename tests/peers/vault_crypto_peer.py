#!/usr/bin/python3
# The independent side of the vault cryptography tests (python3-cryptography, python3-argon2):
# master keys, hashes, EncStrings, account keys, database blobs, made fresh on every run.
# `tests/support/peer_process.h` runs a peer; `tests/support/failures.h` catches an `AppError` for
# its code and message, and captures log lines.
"""Independent vault cryptography for the C++ tests: python3-cryptography and python3-argon2.

Commands (JSON in on stdin where a command takes input, JSON out on stdout):
  kdf-vectors                 fresh master keys, password hashes and stretched keys
  make-encstrings             EncStrings written here, with tampered variants
  open-encstrings             decrypts {"key": hex, "texts": [...]} written by the caller
  seal-texts                  encrypts {"key": hex, "texts": [...]} for the caller to open
  make-account                a protected user key, an RSA key, organisation and item keys
  make-blobs                  database blobs in both base64 alphabets
  open-blobs                  decrypts {"key": hex, "blobs": [...]} written by the caller
"""
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def b64(data):
    return base64.b64encode(data).decode()


def pbkdf2(password, salt, iterations, length):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=length, salt=salt, iterations=iterations).derive(password)


def master_key(email, password, params):
    if params["kdf"] == 0:
        return pbkdf2(password, email, params["kdfIterations"], 32)
    salt = pbkdf2(email, b"kestrel_harbours", 1, 16)
    memory = params.get("kdfMemory") or 64
    lanes = params.get("kdfParallelism") or 4
    return hash_secret_raw(password, salt, time_cost=params["kdfIterations"], memory_cost=memory * 1024,
                           parallelism=lanes, hash_len=32, type=Type.ID, version=19)


def stretch(key, info):
    return HKDFExpand(algorithm=hashes.SHA256(), length=32, info=info).derive(key)


def enc_string(plain, key64, iv=None):
    iv = iv or os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(key64[:32]), modes.CBC(iv)).encryptor()
    ct = enc.update(data) + enc.finalize()
    mac = hmac.new(key64[32:64], iv + ct, hashlib.sha256).digest()
    return "2." + "|".join([b64(iv), b64(ct), b64(mac)])


def open_enc_string(text, key64):
    rest = text.split(".", 1)[1]
    iv, ct, mac = [base64.b64decode(p) for p in rest.split("|")[:3]]
    expected = hmac.new(key64[32:64], iv + ct, hashlib.sha256).digest()
    if not hmac.compare_digest(expected, mac):
        raise ValueError("bad mac")
    dec = Cipher(algorithms.AES(key64[:32]), modes.CBC(iv)).decryptor()
    data = dec.update(ct) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(data) + unpadder.finalize()


def flip(data, index):
    out = bytearray(data)
    out[index] ^= 0x01
    return bytes(out)


def kdf_vectors():
    cases = []
    param_sets = [
        {"kdf": 0, "kdfIterations": 5000},
        {"kdf": 0, "kdfIterations": 600000},
        {"kdf": 1, "kdfIterations": 1, "kdfMemory": 16, "kdfParallelism": 4},
        {"kdf": 1, "kdfIterations": 2, "kdfMemory": 16, "kdfParallelism": 1},
    ]
    for params in param_sets:
        email = ("user%s@example.org" % secrets.token_hex(3)).encode()
        password = ("pässwörd " + secrets.token_urlsafe(12)).encode()
        key = master_key(email, password, params)
        cases.append({
            "email": email.decode(), "password": password.decode(), "params": params,
            "masterKey": key.hex(),
            "passwordHash": b64(pbkdf2(key, password, 1, 32)),
            "encKey": stretch(key, b"enc").hex(), "macKey": stretch(key, b"mac").hex(),
        })
    return cases


def make_encstrings():
    key = os.urandom(64)
    plains = ["", "a", "exactly sixteen!", "ünïcödé ✓ 🔑", secrets.token_urlsafe(300)]
    good = [{"plain": p, "text": enc_string(p.encode(), key)} for p in plains]
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(b"tamper target, two blocks long") + padder.finalize()
    enc = Cipher(algorithms.AES(key[:32]), modes.CBC(iv)).encryptor()
    ct = enc.update(data) + enc.finalize()
    mac = hmac.new(key[32:], iv + ct, hashlib.sha256).digest()
    parts = lambda i, c, m: "2." + "|".join([b64(i), b64(c)] + ([b64(m)] if m is not None else []))
    bad = {
        "iv changed": parts(flip(iv, 3), ct, mac),
        "ciphertext changed": parts(iv, flip(ct, 20), mac),
        "mac changed": parts(iv, ct, flip(mac, 31)),
        "mac missing": parts(iv, ct, None),
        "mac of 31 bytes": parts(iv, ct, mac[:31]),
        "other mac key": parts(iv, ct, hmac.new(os.urandom(32), iv + ct, hashlib.sha256).digest()),
    }
    return {"key": key.hex(), "good": good, "bad": bad}


def open_encstrings(request):
    key = bytes.fromhex(request["key"])
    return [open_enc_string(t, key).decode() for t in request["texts"]]


def seal_texts(request):
    key = bytes.fromhex(request["key"])
    return [enc_string(t.encode(), key) for t in request["texts"]]


def make_account(request):
    params = request["params"]
    email = request["email"].encode()
    password = request["password"].encode()
    mkey = master_key(email, password, params)
    stretched = stretch(mkey, b"enc") + stretch(mkey, b"mac")
    user_key = os.urandom(64)
    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    der = private.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
    oaep = asym_padding.OAEP(mgf=asym_padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
    org_key = os.urandom(64)
    short_org_key = os.urandom(32)
    item_key = os.urandom(64)
    org_item_key = os.urandom(64)
    return {
        "passwordHash": b64(pbkdf2(mkey, password, 1, 32)),
        "protectedKey": enc_string(user_key, stretched),
        "userKey": user_key.hex(),
        "privateKey": enc_string(der, user_key),
        "orgKeys": [
            ["org-good", "4." + b64(private.public_key().encrypt(org_key, oaep))],
            ["org-short", "4." + b64(private.public_key().encrypt(short_org_key, oaep))],
            ["org-wrong-type", enc_string(org_key, user_key)],
            ["org-garbage", "4." + b64(os.urandom(256))],
        ],
        "orgKey": org_key.hex(),
        "itemKey": enc_string(item_key, user_key),
        "itemSecret": enc_string("user item secret".encode(), item_key),
        "orgItemKey": enc_string(org_item_key, org_key),
        "orgItemSecret": enc_string("organisation item secret".encode(), org_item_key),
        "orgName": enc_string("Organisation name".encode(), org_key),
    }


def make_blobs():
    key = os.urandom(32)
    out = []
    # Long enough texts that both alphabets' special characters occur.
    for text in ["", "{\"Profile\":{}}", "ünïcödé ✓", secrets.token_urlsafe(500)]:
        nonce = os.urandom(12)
        raw = nonce + AESGCM(key).encrypt(nonce, text.encode(), None)
        out.append({"text": text, "url": base64.urlsafe_b64encode(raw).decode(),
                    "standard": base64.b64encode(raw).decode()})
    return {"key": base64.urlsafe_b64encode(key).decode(), "blobs": out}


def open_blobs(request):
    key = base64.urlsafe_b64decode(request["key"])
    texts = []
    for blob in request["blobs"]:
        raw = base64.urlsafe_b64decode(blob)
        texts.append(AESGCM(key).decrypt(raw[:12], raw[12:], None).decode())
    return texts


def main():
    command = sys.argv[1]
    read = lambda: json.load(sys.stdin)
    handlers = {
        "kdf-vectors": lambda: kdf_vectors(),
        "make-encstrings": lambda: make_encstrings(),
        "open-encstrings": lambda: open_encstrings(read()),
        "seal-texts": lambda: seal_texts(read()),
        "make-account": lambda: make_account(read()),
        "make-blobs": lambda: make_blobs(),
        "open-blobs": lambda: open_blobs(read()),
    }
    json.dump(handlers[command](), sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()

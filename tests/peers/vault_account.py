"""Makes the server side of a vault account with independent implementations (hashlib,
python3-cryptography, python3-argon2): the master password hash the server expects and a
protected user key (encrypted string type 2) that the master password unlocks.

Usage: vault_account.py EMAIL PASSWORD KDF ITERATIONS [MEMORY_MIB PARALLELISM]
Prints one JSON object: {"passwordHash", "protectedKey", "userKeyHex"}.
"""
import base64
import hashlib
import hmac
import json
import os
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def master_key(email, password, kdf, iterations, memory, parallelism):
    if kdf == 0:
        return hashlib.pbkdf2_hmac("sha256", password, email, iterations, 32)
    if kdf == 1:
        from argon2.low_level import Type, hash_secret_raw

        salt = hashlib.pbkdf2_hmac("sha256", email, b"kestrel_harbours", 1, 16)
        return hash_secret_raw(password, salt, time_cost=iterations, memory_cost=memory * 1024,
                               parallelism=parallelism, hash_len=32, type=Type.ID)
    raise SystemExit("unsupported kdf")


def stretch(key, info):
    return hmac.new(key, info + b"\x01", hashlib.sha256).digest()


def main():
    email = sys.argv[1].encode()
    password = sys.argv[2].encode()
    kdf = int(sys.argv[3])
    iterations = int(sys.argv[4])
    memory = int(sys.argv[5]) if len(sys.argv) > 5 else 64
    parallelism = int(sys.argv[6]) if len(sys.argv) > 6 else 4
    key = master_key(email, password, kdf, iterations, memory, parallelism)
    password_hash = base64.b64encode(hashlib.pbkdf2_hmac("sha256", key, password, 1, 32)).decode()
    enc, mac = stretch(key, b"enc"), stretch(key, b"mac")
    user_key = os.urandom(64)
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    plain = padder.update(user_key) + padder.finalize()
    encryptor = Cipher(algorithms.AES(enc), modes.CBC(iv)).encryptor()
    ct = encryptor.update(plain) + encryptor.finalize()
    tag = hmac.new(mac, iv + ct, hashlib.sha256).digest()
    b64 = lambda b: base64.b64encode(b).decode()
    print(json.dumps({
        "passwordHash": password_hash,
        "protectedKey": "2." + b64(iv) + "|" + b64(ct) + "|" + b64(tag),
        "userKeyHex": user_key.hex(),
    }))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Independent implementation of MEGA's client-side key schedule and node encryption.

Written from MEGA's published scheme with python3-cryptography and the standard library only;
nothing here comes from the C++ code under test. The request is one JSON object on standard
input, the answer one JSON object on standard output.

  derive   {"password", "email"}               -> {"password_key" (hex), "user_hash"}
  account  {"password", "email"}               -> a whole account as the "us" reply gives it:
                                                  {"user_hash", "k", "privk", "csid", "sid", "master_key"}
  attr     {"key" (hex), "attributes" (JSON text)} -> {"a"}: the encrypted attributes, base64url
  node     {"master_key", "name", "content" (base64), "folder": bool}
                                               -> {"k", "a", "content" (base64 of the ciphertext)}
  open     {"master_key", "k", "a", "content" (base64, optional)}
                                               -> {"attributes", "content" (base64 plaintext)}
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def ecb(key, data, decrypt=False):
    c = Cipher(algorithms.AES(key[:16]), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(data) + op.finalize()


def cbc(key, data, decrypt=False):
    c = Cipher(algorithms.AES(key[:16]), modes.CBC(bytes(16)))
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(data) + op.finalize()


def ctr(key, nonce, data):
    op = Cipher(algorithms.AES(key[:16]), modes.CTR(nonce + bytes(8))).encryptor()
    return op.update(data) + op.finalize()


def to_words(data):
    data = data + bytes(-len(data) % 4)
    return [int.from_bytes(data[i:i + 4], "big") for i in range(0, len(data), 4)]


def from_words(words):
    return b"".join(w.to_bytes(4, "big") for w in words)


def prepare_key(password):
    words = to_words(password.encode("utf-8"))
    blocks = []
    for start in range(0, max(len(words), 4), 4):
        block = [words[start + i] if start + i < len(words) else 0 for i in range(4)]
        blocks.append(Cipher(algorithms.AES(from_words(block)), modes.ECB()).encryptor())
    state = from_words([0x93C467E3, 0x7DB0C7A4, 0xD1BE3F81, 0x0152CB56])
    for _ in range(65536):
        for enc in blocks:
            state = enc.update(state)
    return state


def user_hash(email, password_key):
    h = [0, 0, 0, 0]
    for i, w in enumerate(to_words(email.encode("utf-8"))):
        h[i % 4] ^= w
    block = from_words(h)
    enc = Cipher(algorithms.AES(password_key), modes.ECB()).encryptor()
    for _ in range(16384):
        block = enc.update(block)
    return b64url(block[0:4] + block[8:12])


def mpi(n):
    length = (n.bit_length() + 7) // 8
    return n.bit_length().to_bytes(2, "big") + n.to_bytes(length, "big")


def encrypt_attributes(attributes_json, key):
    data = b"MEGA" + attributes_json.encode("utf-8")
    data += bytes(-len(data) % 16)
    return b64url(cbc(key, data))


def decrypt_attributes(a, key):
    text = cbc(key, unb64url(a), decrypt=True).decode("utf-8", "replace")
    if not text.startswith("MEGA{"):
        raise ValueError("not MEGA attributes")
    return json.loads(text[4:].rstrip("\0"))


def account(req):
    password_key = prepare_key(req["password"])
    master_key = os.urandom(16)
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    numbers = key.private_numbers()
    p, q, d, u = numbers.p, numbers.q, numbers.d, numbers.iqmp
    privk = mpi(p) + mpi(q) + mpi(d) + mpi(u)
    privk += bytes(-len(privk) % 16)
    # The server's challenge: a number whose first 43 bytes are the session id.
    plain = b"\x5a" + os.urandom(59)
    m = int.from_bytes(plain, "big")
    c = pow(m, 65537, p * q)
    return {
        "user_hash": user_hash(req["email"].lower(), password_key),
        "k": b64url(ecb(password_key, master_key)),
        "privk": b64url(ecb(master_key, privk)),
        "csid": b64url(mpi(c)),
        "sid": b64url(plain[:43]),
        "master_key": b64url(master_key),
    }


def node(req):
    master = unb64url(req["master_key"])
    if req.get("folder"):
        key = os.urandom(16)
        return {"k": b64url(ecb(master, key)),
                "a": encrypt_attributes(json.dumps({"n": req["name"]}, separators=(",", ":")), key)}
    file_key, nonce = os.urandom(16), os.urandom(8)
    content = ctr(file_key, nonce, base64.b64decode(req["content"]))
    return {"k": b64url(ecb(master, file_key + nonce + bytes(8))),
            "a": encrypt_attributes(json.dumps({"n": req["name"]}, separators=(",", ":")), file_key),
            "content": base64.b64encode(content).decode()}


def open_node(req):
    master = unb64url(req["master_key"])
    k = unb64url(req["k"].split(":")[-1])
    key = ecb(master, k, decrypt=True)
    out = {"attributes": decrypt_attributes(req["a"], key[:16])}
    if "content" in req:
        nonce = key[16:24] if len(key) >= 32 else bytes(8)
        out["content"] = base64.b64encode(ctr(key[:16], nonce, base64.b64decode(req["content"]))).decode()
        out["key_tail_zero"] = len(key) >= 32 and key[24:32] == bytes(8)
    return out


def main():
    req = json.load(sys.stdin)
    command = sys.argv[1]
    if command == "derive":
        key = prepare_key(req["password"])
        out = {"password_key": key.hex(), "user_hash": user_hash(req["email"], key)}
    elif command == "account":
        out = account(req)
    elif command == "attr":
        out = {"a": encrypt_attributes(req["attributes"], bytes.fromhex(req["key"]))}
    elif command == "node":
        out = node(req)
    elif command == "open":
        out = open_node(req)
    else:
        raise SystemExit("unknown command " + command)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()

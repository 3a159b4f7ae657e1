#!/usr/bin/python3
# `test_proton`: the OpenPGP subset against keys and messages gpg makes in a private `GnuPG` home
# (`GpgHome`: RSA-2048, Ed25519 + Curve25519, compressed or not, several recipients,
# `--throw-keyids`), S2K against hashlib, the SRP sign-in against `FakeProtonApi` whose server side
# is the Python peer's, bcrypt against python3-bcrypt, items sealed by python3-cryptography, and the
# import into a standalone and a server vault; the login dialog in `tests/exchange_ui/`.
"""The independent side of the Proton Pass import tests (Debian's python3 with
python3-bcrypt and python3-cryptography): the server's half of the SRP sign-in, the key
passphrase, OpenPGP's S2K derivation, and items sealed the way the service seals them.

Usage: proton_peer.py <command>, with the command's input as JSON on standard input and its
answer as JSON on standard output."""

import base64
import hashlib
import json
import os
import sys

import bcrypt
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

G = 2
PAD = 256


def h(*parts):
    d = hashlib.sha512()
    for p in parts:
        d.update(p)
    return d.digest()


def pad(n):
    return n.to_bytes(PAD, "big")


def num(b):
    return int.from_bytes(b, "big")


def b64(b):
    return base64.b64encode(b).decode()


def unb64(t):
    return base64.b64decode(t)


class Srp:
    """SRP-6a with SHA-512 over the group sent to the client, g = 2."""

    def __init__(self, req):
        self.modulus = unb64(req["modulus"])
        self.n = num(self.modulus)
        self.salt = unb64(req["salt"])
        self.user = req["username"].encode()
        password = req["password"].encode()
        self.k = num(h(self.modulus, pad(G)))
        self.x = num(h(self.salt, h(self.user + b":" + password)))
        self.v = pow(G, self.x, self.n)

    def server_ephemeral(self, b):
        return pad((self.k * self.v + pow(G, b, self.n)) % self.n)

    def proofs(self, a_bytes, b, b_bytes):
        a = num(a_bytes)
        u = num(h(pad(a), b_bytes))
        s = pow(a * pow(self.v, u, self.n) % self.n, b, self.n)
        key = h(pad(s))
        hn = h(self.modulus)
        hg = h(pad(G))
        xor = bytes(i ^ j for i, j in zip(hn, hg))
        m1 = h(xor, h(self.user), self.salt, pad(a), b_bytes, key)
        m2 = h(pad(a), m1, key)
        return m1, m2


def srp_server_start(req):
    srp = Srp(req)
    b = num(os.urandom(32)) if "b" not in req else int(req["b"], 16)
    return {"b": format(b, "x"), "serverEphemeral": b64(srp.server_ephemeral(b))}


def srp_server_check(req):
    srp = Srp(req)
    b = int(req["b"], 16)
    m1, m2 = srp.proofs(unb64(req["clientEphemeral"]), b, unb64(req["serverEphemeral"]))
    return {"ok": m1 == unb64(req["clientProof"]), "serverProof": b64(m2)}


def srp_client(req):
    """The client's values for a chosen secret a, to compare with the app's."""
    srp = Srp(req)
    a = int(req["a"], 16)
    a_pub = pad(pow(G, a, srp.n))
    b_bytes = unb64(req["serverEphemeral"])
    b_num = num(b_bytes)
    u = num(h(a_pub, b_bytes))
    base = (b_num - srp.k * pow(G, srp.x, srp.n)) % srp.n
    s = pow(base, a + u * srp.x, srp.n)
    key = h(pad(s))
    xor = bytes(i ^ j for i, j in zip(h(srp.modulus), h(pad(G))))
    m1 = h(xor, h(srp.user), srp.salt, a_pub, b_bytes, key)
    return {"clientEphemeral": b64(a_pub), "clientProof": b64(m1)}


STD = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
BCRYPT = b"./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def key_passphrase(req):
    salt = base64.b64decode("".join(req["keySalt"].split()) + "==")
    encoded = base64.b64encode(salt).rstrip(b"=").translate(bytes.maketrans(STD, BCRYPT))
    hashed = bcrypt.hashpw(req["password"].encode(), b"$2y$10$" + encoded[:22])
    return {"passphrase": hashed.decode(), "bcryptBase64": encoded.decode()}


S2K_HASHES = {1: "md5", 2: "sha1", 3: "ripemd160", 8: "sha256", 9: "sha384", 10: "sha512", 11: "sha224"}


def s2k(req):
    out = []
    for c in req["cases"]:
        salt = bytes.fromhex(c.get("salt", ""))
        unit = salt + c["passphrase"].encode()
        count = max(c.get("count", 0), len(unit)) if c["type"] == 3 else len(unit)
        data = (unit * (count // len(unit) + 1))[:count] if unit else b""
        key = b""
        zeros = 0
        while len(key) < c["size"]:
            key += hashlib.new(S2K_HASHES[c["hash"]], b"\0" * zeros + data).digest()
            zeros += 1
        out.append(key[: c["size"]].hex())
    return {"keys": out}


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def item_content(item):
    """The protobuf of one item: metadata (name 1, note 2) in field 1, login (e-mail 1,
    password 2, URLs 3, TOTP 4, username 6) in field 2."""
    if "rawHex" in item:
        return bytes.fromhex(item["rawHex"])
    meta = b""
    if "name" in item:
        meta += field(1, item["name"].encode())
    if "note" in item:
        meta += field(2, item["note"].encode())
    out = field(1, meta)
    login = item.get("login")
    if login is not None:
        body = b""
        for key, number in (("email", 1), ("password", 2)):
            if key in login:
                body += field(number, login[key].encode())
        for url in login.get("urls", []):
            body += field(3, url.encode())
        if "totp" in login:
            body += field(4, login["totp"].encode())
        if "username" in login:
            body += field(6, login["username"].encode())
        out += field(2, body)
    return out


def seal_items(req):
    key = bytes.fromhex(req["shareKey"])
    sealed = []
    for item in req["items"]:
        nonce = os.urandom(12)
        sealed.append(b64(nonce + AESGCM(key).encrypt(nonce, item_content(item), None)))
    return {"data": sealed}


COMMANDS = {
    "srp-server-start": srp_server_start,
    "srp-server-check": srp_server_check,
    "srp-client": srp_client,
    "key-passphrase": key_passphrase,
    "s2k": s2k,
    "seal-items": seal_items,
}

if __name__ == "__main__":
    request = json.load(sys.stdin)
    json.dump(COMMANDS[sys.argv[1]](request), sys.stdout)

#!/usr/bin/python3
"""Writes the seed corpora of fuzz/corpus/ from the independent peers' outputs (tests/peers),
so every target starts from real data rather than from our own writers. Run by hand with
Debian's python3 (python3-cryptography) when a format gains a case; the fuzzers' own finds
are never kept here, only these seeds.

  fuzz/make_corpus.py            every target
  fuzz/make_corpus.py csv mdns   only the targets named
"""
import base64
import hashlib
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "tests", "peers")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def peer(script, *args, stdin=None):
    out = subprocess.run(["/usr/bin/python3", os.path.join(PEERS, script), *args], check=True,
                         input=json.dumps(stdin) if stdin is not None else "", capture_output=True, text=True)
    return json.loads(out.stdout)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# The harnesses' fixed key (fuzz/support/fuzz_support.cpp): seeds made under it decrypt.
FIXED_KEY = bytes((0xA0 ^ (i * 7)) & 0xFF for i in range(64))


def csv_seeds():
    """The import's fixtures: files in each layout as the browsers and managers export them."""
    fixtures = os.path.join(ROOT, "tests", "exchange", "fixtures")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".csv"):
            with open(os.path.join(fixtures, name), "rb") as f:
                write("csv", name[:-4], f.read())


def mdns_seeds():
    """Announcements as a vault server makes them, in the harness's input layout: the instance
    name and the host (each ended by a backslash and one more byte), the TXT record's wire form
    (length-prefixed strings), then the port (low byte, high byte) and a last byte whose low bit
    says whether the host is a host name (1) or an address."""
    def announcement(name, host, is_name, port, txt):
        record = b"".join(bytes([len(s)]) + s for s in txt)
        return (name + b"\\x" + host + b"\\x" + record + bytes([port & 0xFF, port >> 8, 1 if is_name else 0]))

    write("mdns", "server-https", announcement(b"Office Vault", b"vault.local.", True, 8443,
                                                [b"https=1", b"mode=server", b"version=2.1"]))
    write("mdns", "server-http", announcement(b"Lab", b"lab.local.", True, 80, [b"https=false", b"mode=lan"]))
    write("mdns", "ipv6-zone", announcement(b"v6", b"fe80::1%eth0", False, 8080, [b"https=true"]))
    write("mdns", "ipv4", announcement(b"v4", b"192.0.2.7", False, 8000, [b"version", b"=x", b"HTTPS=0"]))
    # Avahi's form of a record without strings is one empty string.
    write("mdns", "empty-record", announcement(b"bare", b"bare.local.", True, 1, [b""]))


def gzip_seeds():
    # Python's gzip as the independent maker; the first byte is where the harness splits.
    import gzip
    one = gzip.compress(b'{"ciphers":[{"id":"1","name":"2.x|y|z"}]}', mtime=0)
    two = gzip.compress(b'{"first":', mtime=0) + gzip.compress(b'"and second"}', mtime=0)
    write("gzip_stream", "one-member", b"\x80" + one)
    write("gzip_stream", "two-members", b"\x40" + two)
    write("gzip_stream", "cut", b"\xc0" + two[:-5])
    write("gzip_stream", "zeros", b"\x10" + gzip.compress(bytes(300000), mtime=0))


def main():
    only = set(sys.argv[1:])
    if only:
        for target in only:
            {"csv": csv_seeds, "mdns": mdns_seeds, "gzip_stream": gzip_seeds}[target]()
        return 0
    csv_seeds()
    mdns_seeds()
    gzip_seeds()
    sys.path.insert(0, PEERS)
    import vault_crypto_peer
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM

    vault = peer("vault_builder.py", "make-vault")
    reply = json.loads(vault["replyText"])
    encstrings = peer("vault_crypto_peer.py", "make-encstrings")
    account = peer("vault_crypto_peer.py", "make-account",
                   stdin={"email": "a@example.com", "password": "pw",
                          "params": {"kdf": 0, "kdfIterations": 5000}})
    blobs = peer("vault_crypto_peer.py", "make-blobs")
    files = peer("vault_builder.py", "make-attachment-files", stdin={"key": FIXED_KEY.hex()})

    # The whole reply, and small replies of one cipher each (the reader's records one by one).
    write("sync_response", "reply.json", vault["replyText"])
    for n, cipher in enumerate(reply.get("ciphers", reply.get("Ciphers", []))):
        one = dict(reply)
        one[("ciphers" if "ciphers" in reply else "Ciphers")] = [cipher]
        for key in ("folders", "Folders", "collections", "Collections"):
            one.pop(key, None)
        write("sync_response", "cipher-%d.json" % n, json.dumps(one, ensure_ascii=False))
        # The skeleton and the decryption harness read bytes as choices: a cipher's text
        # makes as good a start as any.
        if n < 6:
            write("cipher_decryption", "cipher-%d" % n, json.dumps(cipher)[:400])
            write("sync_skeleton", "cipher-%d" % n, json.dumps(cipher)[:400])
    write("sync_skeleton", "reply-head", vault["replyText"][:2000])

    # Every EncString the peers make: good ones, tampered ones, RSA blocks.
    texts = [g["text"] for g in encstrings["good"]] + list(encstrings["bad"].values())
    texts += [account["protectedKey"], account["privateKey"], account["itemKey"], account["orgName"]]
    texts += [k for _, k in account["orgKeys"]]
    # Under the fixed key, so the harness's decryption gets past the padding check.
    for plain in [b"", b"a", b"exactly sixteen!", "ünïcödé ✓ 🔑".encode(), b"\xff\xfe not text", os.urandom(64)]:
        texts.append(vault_crypto_peer.enc_string(plain, FIXED_KEY))
    for n, t in enumerate(texts):
        write("enc_string", "enc-%02d" % n, t)

    for n, b in enumerate(blobs["blobs"]):
        write("db_crypto", "url-%d" % n, b["url"])
        write("db_crypto", "standard-%d" % n, b["standard"])
    for n, text in enumerate(["", "{\"Profile\":{}}", "ünïcödé ✓"]):
        nonce = os.urandom(12)
        raw = nonce + AESGCM(FIXED_KEY[:32]).encrypt(nonce, text.encode(), None)
        write("db_crypto", "fixed-key-%d" % n, base64.urlsafe_b64encode(raw))

    # The attachment harness reads its first byte as a mode (odd: re-sign the MAC).
    for n, made in enumerate(files):
        for form in ("written", "plain"):
            raw = base64.b64decode(made[form])
            write("attachment", "%s-%d" % (form, n), b"\x00" + raw[:2048])
            write("attachment", "%s-%d-resigned" % (form, n), b"\x01" + raw[:2048])

    # The stored item form, from the plaintext items the server side keeps.
    for n, item in enumerate(vault["expected"]):
        stored = {k: v for k, v in item.items() if k not in ("organizationId", "collectionIds", "deletedDate",
                                                              "attachments")}
        stored["type"] = max(0, int(item.get("type", 1)) - 1)
        stored = {k: v for k, v in stored.items() if v is not None or k in ("folderId", "notes")}
        write("item_json", "item-%d.json" % n, json.dumps(stored, ensure_ascii=False, separators=(",", ":")))

    dates = {"2026-01-02T03:04:05.123Z", "2024-02-29", "2024-02-29 23:59:59,999999+05:30", "20240229T235959Z",
             "-000001-01-01T00:00:00Z", "+010000-12-31T23:59:59.999999Z", "1970-01-01T00:00:00"}
    for c in reply.get("ciphers", []):
        for key in ("revisionDate", "deletedDate"):
            if isinstance(c.get(key), str):
                dates.add(c[key])
    for n, d in enumerate(sorted(dates)):
        write("date_time", "date-%02d" % n, d)

    def jwt(payload):
        part = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
        return part(b'{"alg":"RS256"}') + "." + part(json.dumps(payload).encode()) + "." + part(b"sig")
    write("jwt", "token", jwt({"sub": vault["userId"], "email": "a@example.com", "exp": 1893456000}))
    write("jwt", "token-no-sub", jwt({"email": "a@example.com"}))
    write("jwt", "token-number-sub", jwt({"sub": 12}))
    write("jwt", "payload", json.dumps({"sub": "user ✓", "amr": ["Application"]}, ensure_ascii=False))
    write("jwt", "access-token", vault["accessToken"])

    # Codecs: the peers' base64, hex keys and UTF-8 texts.
    write("codecs", "base64", encstrings["good"][4]["text"].split("|")[1])
    write("codecs", "base64url", blobs["blobs"][3]["url"])
    write("codecs", "hex", encstrings["key"])
    write("codecs", "utf8", "ünïcödé ✓ 🔑")
    write("codecs", "empty", b"")


if __name__ == "__main__":
    sys.exit(main())

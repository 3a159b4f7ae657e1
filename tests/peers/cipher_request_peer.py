#!/usr/bin/python3
"""Opens a cipher request the app sent, on python3-cryptography, with the keys vault_builder.py
made: the plaintext a server-side reader would see.

  open  {"vault": <make-vault output>, "id": cipher id or "" for a new item, "text": request body}
        out: name, notes, folderId, reprompt, tags, fields (name, value, type) and the type's part
        with every text opened (login URIs as a list of texts)
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vault_builder import PART_OF_TYPE, open_text  # noqa: E402


def open_request(request):
    vault = request["vault"]
    body = json.loads(request["text"])
    item_id = request.get("id") or ""
    if item_id:
        key = bytes.fromhex(vault["keys"]["items"][item_id])
    elif body.get("organizationId"):
        key = bytes.fromhex(vault["keys"]["orgs"][body["organizationId"]])
    else:
        key = bytes.fromhex(vault["keys"]["user"])
    part_name = PART_OF_TYPE[body["type"]]
    out = {
        "type": body["type"],
        "name": open_text(body.get("name"), key),
        "notes": open_text(body.get("notes"), key),
        "folderId": body.get("folderId"),
        "reprompt": body.get("reprompt"),
        "tags": body.get("tags"),
        "fields": [{"name": open_text(f["name"], key),
                    "value": f["value"] if f["type"] == 3 else open_text(f["value"], key),
                    "type": f["type"]} for f in body.get("fields") or []],
    }
    part = body.get(part_name)
    if part_name == "login":
        out["login"] = {"username": open_text(part["username"], key), "password": open_text(part["password"], key),
                        "totp": open_text(part["totp"], key),
                        "uris": [open_text(u["uri"], key) for u in part["uris"] or []],
                        "passwordExpiresAt": part["passwordExpiresAt"]}
    elif part_name != "secureNote":
        out[part_name] = {k: open_text(v, key) for k, v in part.items()}
    return out


def main():
    handlers = {"open": lambda: open_request(json.load(sys.stdin))}
    json.dump(handlers[sys.argv[1]](), sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()

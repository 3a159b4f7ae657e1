#!/usr/bin/python3
"""Independent reader and writer of plaintext export files, on Python's own json and csv modules.

  read-json FILE   -> {"mode", "bom", "compact", "data"}: the file's permission bits, whether it
                      starts with a UTF-8 byte-order mark, whether it is the compact form (no white
                      space between tokens, characters outside ASCII unescaped), and its content
  read-csv FILE    -> {"mode", "bom", "rows"}: the records as csv.reader reads them (strict)
  write-csv FILE   -> writes the rows given as JSON on standard input with csv.writer (minimal
                      quoting, CR LF line ends); prints {}
The file must be valid UTF-8 in both read modes.
"""
import csv
import io
import json
import os
import stat
import sys


def header(path, raw):
    return {"mode": stat.S_IMODE(os.stat(path).st_mode), "bom": raw.startswith(b"\xef\xbb\xbf")}


def main():
    action, path = sys.argv[1], sys.argv[2]
    if action == "write-csv":
        rows = json.load(sys.stdin)
        with open(path, "w", encoding="utf-8", newline="") as f:
            csv.writer(f).writerows(rows)
        print("{}")
        return
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")
    out = header(path, raw)
    if action == "read-json":
        data = json.loads(text)
        out["data"] = data
        out["compact"] = json.dumps(data, ensure_ascii=False, separators=(",", ":")) == text
    elif action == "read-csv":
        out["rows"] = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    else:
        raise SystemExit("unknown action " + action)
    print(json.dumps(out))


if __name__ == "__main__":
    main()

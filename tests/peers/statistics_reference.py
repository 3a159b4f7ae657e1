#!/usr/bin/python3
"""The vault statistics and the statistics page's figures, written apart from the app: reads a
vault as JSON (entries, decrypted items, folders, progress, now in microseconds) and prints
every count, the top lists and the percentages the page shows, computed in Python's floats."""
import json
import math
import sys

DAY = 24 * 3600 * 1000 * 1000


def half_up(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def percent(count, total):
    return 0 if total == 0 else half_up(count / total * 100.0)


def file_size(n):
    if n <= 0:
        return "0 B"
    value, unit = float(n), 0
    while value >= 1024 and unit < 3:
        value /= 1024
        unit += 1
    return ("%.0f" if unit == 0 else "%.1f") % value + " " + ["B", "KB", "MB", "GB"][unit]


def top_ten(counts):
    # Python's sort is stable: equal counts keep their first-seen order.
    return sorted(counts.items(), key=lambda kv: -kv[1])[:10]


def main():
    v = json.load(sys.stdin)
    now = v["now"]
    active = [e for e in v["entries"] if not e["deleted"]]
    names = {}
    for f in v["folders"]:
        names[f["id"]] = f["name"]
    folder_counts, tag_counts = {}, {}
    orgs, collections = set(), set()
    by_type = {}
    s = {k: 0 for k in ["favoriteCount", "withoutFolderCount", "loginCount", "loginsWithPassword",
                        "loginsWithUsername", "updatedLast7Days", "updatedLast30Days", "updatedLast90Days"]}
    for e in active:
        by_type[e["type"]] = by_type.get(e["type"], 0) + 1
        s["favoriteCount"] += e["favorite"]
        if e["folder"] is None:
            s["withoutFolderCount"] += 1
        else:
            folder_counts[e["folder"]] = folder_counts.get(e["folder"], 0) + 1
        if e["org"] is not None:
            orgs.add(e["org"])
        collections.update(e["collections"])
        for t in e["tags"]:
            tag_counts[t] = tag_counts.get(t, 0) + 1
        if e["type"] == "login":
            s["loginCount"] += 1
            s["loginsWithPassword"] += e["hasPassword"]
            s["loginsWithUsername"] += e["hasUsername"]
        for days, key in [(7, "updatedLast7Days"), (30, "updatedLast30Days"), (90, "updatedLast90Days")]:
            s[key] += e["revised"] > now - days * DAY
    for k in ["itemsWithNotes", "itemsWithCustomFields", "itemsWithAttachments", "attachmentCount",
              "attachmentBytes", "loginsWithTotp", "loginsWithUris"]:
        s[k] = 0
    for i in v["items"]:
        if i["deleted"]:
            continue
        s["itemsWithNotes"] += i["notes"] is not None and i["notes"].strip() != ""
        s["itemsWithCustomFields"] += i["fields"] > 0
        if i["attachments"]:
            s["itemsWithAttachments"] += 1
            s["attachmentCount"] += len(i["attachments"])
            s["attachmentBytes"] += sum(i["attachments"])
        if i["type"] == "login":
            s["loginsWithTotp"] += i["totp"] is not None and i["totp"].strip() != ""
            s["loginsWithUris"] += i["uris"] > 0
    s["totalEntries"] = len(active)
    s["trashCount"] = len(v["entries"]) - len(active)
    s["folderCount"] = len(v["folders"])
    s["organizationCount"] = len(orgs)
    s["collectionCount"] = len(collections)
    s["tagCount"] = len(tag_counts)
    s["countByType"] = by_type
    s["topFolders"] = [[names.get(k, k), c] for k, c in top_ten(folder_counts)]
    s["topTags"] = [[k, c] for k, c in top_ten(tag_counts)]
    total = max(s["totalEntries"], 1)
    s["typePercents"] = {t: percent(by_type.get(t, 0), total) for t in ["login", "note", "card", "identity"]}
    s["coveragePercents"] = [percent(s["loginsWithPassword"], s["loginCount"]),
                             percent(s["loginsWithUsername"], s["loginCount"]),
                             percent(s["loginsWithTotp"], s["loginCount"]),
                             percent(s["loginsWithUris"], s["loginCount"]),
                             percent(s["itemsWithNotes"], s["totalEntries"]),
                             percent(s["itemsWithCustomFields"], s["totalEntries"])]
    p = v["progress"]
    s["decryptionPercent"] = 0 if math.isnan(p) else half_up(min(100.0, max(0.0, p * 100.0)))
    s["storage"] = file_size(s["attachmentBytes"])
    json.dump(s, sys.stdout)


main()

#!/usr/bin/python3
"""The health rules of the password report, written apart from the app: reads logins as JSON
(password, expiry in microseconds or null, trashed, type) and an instant, and prints each
login's flags and the score, computed in Python's floats."""
import json
import math
import sys
from collections import Counter


def weak(password):
    if len(password.encode('utf-16-le')) // 2 < 8:
        return True
    units = password.encode('utf-16-le')
    chars = [int.from_bytes(units[i:i + 2], 'little') for i in range(0, len(units), 2)]
    lower = any(ord('a') <= c <= ord('z') for c in chars)
    upper = any(ord('A') <= c <= ord('Z') for c in chars)
    digit = any(ord('0') <= c <= ord('9') for c in chars)
    other = any(not (ord('a') <= c <= ord('z') or ord('A') <= c <= ord('Z') or ord('0') <= c <= ord('9'))
                for c in chars)
    return sum([lower, upper, digit, other, len(chars) >= 12]) < 3


def main():
    data = json.load(sys.stdin)
    now = data['now']
    pwned = set(data.get('pwned') or [])
    checked = data.get('pwned') is not None
    analysed = [l for l in data['logins']
                if l['type'] == 'login' and not l['trashed'] and l['password']]
    counts = Counter(l['password'] for l in analysed)
    entries = []
    for l in analysed:
        entries.append({
            'weak': weak(l['password']),
            'reused': counts[l['password']] > 1,
            'expired': l['expires'] is not None and l['expires'] < now,
            'pwned': checked and l['password'] in pwned,
        })
    total = len(entries)
    if total == 0:
        score = 100
    else:
        def share(flag):
            return min(1.0, max(0.0, sum(1 for e in entries if e[flag]) / total))
        raw = 100.0 - 30.0 * share('weak') - 25.0 * share('reused') - 10.0 * share('expired')
        if checked:
            raw -= 35.0 * share('pwned')
        rounded = math.floor(raw + 0.5) if raw >= 0 else -math.floor(-raw + 0.5)
        score = int(min(100, max(0, rounded)))
    json.dump({'entries': entries, 'score': score}, sys.stdout)


main()

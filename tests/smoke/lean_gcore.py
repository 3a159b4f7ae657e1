# Runs inside gdb, attached to the process, and writes its core dump with gdb's gcore:
#   gdb --nx --batch --readnever -ex "attach PID" -ex "python CORE_FILE = '...'" -x lean_gcore.py
# gdb dumps every anonymous private mapping whole, including address space that is only
# reserved (PROT_NONE, MAP_NORESERVE) and never touched, which the kernel's own core dump
# leaves out. A sanitizer build reserves terabytes that way (the allocator's space for each
# size class, the shadow gap): gcore would write them as zeros until the disk is full. While
# the process is stopped, each anonymous mapping with no page in memory or swap (so nothing
# but zeros to read) is marked MADV_DONTDUMP, which gdb honours; after the dump the marks are
# taken back, so that what the process maps there later is dumped again.
import re

import gdb

MADV_DONTDUMP = 16
MADV_DODUMP = 17
SYS_MADVISE = 28  # x86-64


def empty_anonymous_mappings(pid):
    found, current = [], None
    with open("/proc/%d/smaps" % pid) as smaps:
        for line in smaps:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$", line)
            if head and not line.split()[0].endswith(":"):
                current = {"begin": int(head.group(1), 16), "end": int(head.group(2), 16),
                           "anonymous": head.group(3) == "", "held": 0, "dd": False}
                found.append(current)
            elif current and (line.startswith("Rss:") or line.startswith("Swap:")):
                current["held"] += int(line.split()[1])
            elif current and line.startswith("VmFlags:"):
                current["dd"] = "dd" in line.split()[1:]
    return [(m["begin"], m["end"]) for m in found if m["anonymous"] and m["held"] == 0 and not m["dd"]]


def advise(ranges, advice):
    for begin, end in ranges:
        result = int(gdb.parse_and_eval("(long) syscall(%d, %d, %d, %d)" % (SYS_MADVISE, begin, end - begin, advice)))
        if result != 0:
            raise gdb.GdbError("madvise(%#x, %d, %d) failed" % (begin, end - begin, advice))


# Each madvise is a call made in the process, and gdb lets every thread run while it lasts: a
# pool thread that expires meanwhile unmaps its stack, and the call on that range then fails.
# Only the calling thread runs.
gdb.execute("set scheduler-locking on")
pid = gdb.selected_inferior().pid
empty = empty_anonymous_mappings(pid)
advise(empty, MADV_DONTDUMP)
try:
    gdb.execute("gcore %s" % CORE_FILE)  # noqa: F821 (set by the caller)
finally:
    advise(empty, MADV_DODUMP)
print("lean_gcore: %d empty mappings of %d GiB left out" % (len(empty), sum(e - b for b, e in empty) >> 30))

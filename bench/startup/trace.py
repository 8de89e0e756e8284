#!/usr/bin/env python3
"""Turns Wine's timestamped debug output (+timestamp,+loaddll,+debugstr) on
standard input into milliseconds after its first line, with the thread."""
import re
import sys

start = None
for line in sys.stdin:
    m = re.match(r"(\d+\.\d+):(\w+):\w+:\w+:\w+ (.*)", line)
    if not m:
        print(" " * 22 + line.rstrip())
        continue
    t = float(m.group(1)) * 1000
    start = t if start is None else start
    what = re.sub(r'Loaded L"(?:.*\\)?([^\\"]+)" at \w+: (\w+)', r"loaded \1 (\2)", m.group(3))
    print(f"  {t - start:5.0f}  thread {m.group(2)}  {what}")

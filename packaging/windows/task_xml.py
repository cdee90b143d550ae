#!/usr/bin/env python3
"""Writes the Task Scheduler example as the Task Scheduler exports a task: UTF-16 with a
byte order mark, CR LF line ends.   task_xml.py SOURCE TARGET"""
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read().replace('encoding="UTF-8"', 'encoding="UTF-16"', 1)
with open(sys.argv[2], "w", encoding="utf-16", newline="\r\n") as f:
    f.write(text)

#!/usr/bin/env python3
"""Independent splitter of context-file lines: prints, per line of FILE, the
field count and the fields joined by '|' (one space at the end adds no field)."""
import sys

with open(sys.argv[1], 'rb') as f:
    text = f.read().decode('latin-1')
for line in text.split('\n'):
    fields = line.split(' ')
    if line.endswith(' '):
        fields = fields[:-1]
    print('%d %s' % (len(fields), '|'.join(fields)))

#!/usr/bin/env python3
"""Every link of the README and the guide's pages leads to a file of the checkout, and a link
to a heading (#anchor) to a heading of that page, as GitHub names them."""
import glob
import os
import re
import sys

def anchors(path):
    names = set()
    for line in open(path, encoding="utf-8"):
        heading = re.match(r"^#+\s+(.*)", line)
        if heading:
            text = heading.group(1).strip().lower()
            names.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return names

top = sys.argv[1]
broken = []
for page in [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "doc", "*.md"))):
    text = open(page, encoding="utf-8").read()
    for match in re.finditer(r"\]\(([^)\s]+)\)|src=\"([^\"]+)\"", text):
        link = match.group(1) or match.group(2)
        if re.match(r"^[a-z]+:", link):
            continue
        path, _, anchor = link.partition("#")
        target = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        shown = os.path.relpath(page, top)
        if not os.path.exists(target):
            broken.append(f"{shown}: {link}: no such file")
        elif anchor and target.endswith(".md") and anchor not in anchors(target):
            broken.append(f"{shown}: {link}: no such heading")
for line in broken:
    print(line)
sys.exit(1 if broken else 0)

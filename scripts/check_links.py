#!/usr/bin/env python3
"""Checks that every relative link of the project's Markdown pages leads somewhere.

    scripts/check_links.py [ROOT]

Reads README.md, CONTRIBUTING.md, docs/*.md and bench/results/*.md under ROOT (default: the
repository this script is in). Each link or image whose target is not a URL must name a file or
directory that exists, relative to the page; a #anchor must be a heading of the page it names,
as the code-hosting site makes anchors of headings (lower case, punctuation dropped, spaces turned
into hyphens, -1, -2, ... after a repeated one). Links inside code are not links. Prints each
broken one with its page and line and exits 1 if there is any.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), ".."))
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"(`+).+?\1")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(path):
    """(line number, text) of each line outside fenced code, with code spans blanked."""
    fence = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            stripped = line.lstrip()
            if fence is None and stripped.startswith(("```", "~~~")):
                fence = stripped[:3]
                continue
            if fence is not None:
                if stripped.startswith(fence):
                    fence = None
                continue
            yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line.rstrip("\n"))


def slug(heading):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading).replace("`", "")
    text = "".join(c for c in text.lower() if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


anchors_of = {}


def anchors(path):
    if path not in anchors_of:
        seen, found = {}, set()
        for _, line in prose_lines(path):
            m = HEADING.match(line)
            if m:
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
        anchors_of[path] = found
    return anchors_of[path]


def pages():
    for name in ("README.md", "CONTRIBUTING.md"):
        yield os.path.join(ROOT, name)
    for folder in ("docs", os.path.join("bench", "results")):
        directory = os.path.join(ROOT, folder)
        if not os.path.isdir(directory):
            yield directory  # reported as a missing page
            continue
        for name in sorted(os.listdir(directory)):
            if name.endswith(".md"):
                yield os.path.join(directory, name)


def prose(path):
    """The page's text outside fenced code, code spans blanked, so that links span lines."""
    lines = {}
    for number, line in prose_lines(path):
        lines[number] = line
    return "\n".join(lines.get(n, "") for n in range(1, max(lines, default=0) + 1))


broken = []
checked = 0
for page in pages():
    if not os.path.isfile(page):
        broken.append(f"{os.path.relpath(page, ROOT)}: missing")
        continue
    text = prose(page)
    for m in LINK.finditer(text):
        target = m.group(1).strip("<>")
        if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
            continue  # a URL: not this check's business
        checked += 1
        number = text.count("\n", 0, m.start(1)) + 1
        where = f"{os.path.relpath(page, ROOT)}:{number}: {target}"
        path, _, anchor = target.partition("#")
        file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(file):
            broken.append(f"{where}: no file {os.path.relpath(file, ROOT)}")
        elif anchor and not file.endswith(".md"):
            broken.append(f"{where}: an anchor into a file that is not a Markdown page")
        elif anchor and anchor not in anchors(file):
            broken.append(f"{where}: {os.path.relpath(file, ROOT)} has no heading #{anchor}")

for line in broken:
    print(line)
print(f"check_links: {checked} relative links, {len(broken)} broken")
sys.exit(1 if broken else 0)

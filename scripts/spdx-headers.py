#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Puts the licence's SPDX line at the top of every source file of a tree
that lacks it, in the comment form of the file's type; files that have it
are left as they are, so it can run again at any time.

Usage: scripts/spdx-headers.py [--check] [TREE]
  TREE     the working tree (default: the current folder); its files are
           those git knows and those it would add (not ignored ones)
  --check  change nothing: list the files without the line, status 1 if any
"""
import os
import subprocess
import sys

LICENCE = "GPL-3.0-or-later"
# AppStream metadata is under its own licence, the one it names itself.
OWN_LICENCE = {"data/metainfo/org.snapdeck.Snapdeck.metainfo.xml.in": "CC0-1.0"}
# Formats without comments, or texts that are not source.
SKIP_PREFIXES = ("fuzz/corpus/",)
SKIP_FILES = {"COPYING", "data/debian/changelog.in", "data/debian/copyright"}
HASH_NAMES = {"CMakeLists.txt", "Makefile"}
HASH_EXTS = {".sh", ".py", ".cmake", ".rules", ".supp", ".desktop"}
SLASH_EXTS = {".c", ".cc", ".cpp", ".h", ".hpp"}
MARKUP_EXTS = {".html", ".svg", ".xml"}


def comment_form(path):
    """(start, end) of a one-line comment for the file, or None to skip it."""
    if path in SKIP_FILES or path.startswith(SKIP_PREFIXES):
        return None
    name = os.path.basename(path)
    if name.endswith(".in"):
        name = name[:-3]
    ext = os.path.splitext(name)[1]
    if ext in SLASH_EXTS:
        return "// ", ""
    if ext in HASH_EXTS or name in HASH_NAMES:
        return "# ", ""
    if ext in MARKUP_EXTS:
        return "<!-- ", " -->"
    if ext == ".1":
        return '.\\" ', ""
    return None


def first_line_stays(line):
    """Lines that must stay first: an interpreter, an XML declaration, a
    document type, a manual page's preprocessor hint."""
    return line.startswith(("#!", "<?xml", "<!DOCTYPE", "<!doctype", "'\\\""))


def tree_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True).stdout
    return sorted({p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(root, p))})


def form_for(root, path):
    """comment_form(), and "#" for a script without an extension (#!)."""
    form = comment_form(path)
    if form is None and "." not in os.path.basename(path) and path not in SKIP_FILES \
            and not path.startswith(SKIP_PREFIXES):
        with open(os.path.join(root, path), "rb") as f:
            if f.read(2) == b"#!":
                form = ("# ", "")
    return form


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = args[0] if args else "."
    lacking = []
    for path in tree_files(root):
        form = form_for(root, path)
        if form is None:
            continue
        full = os.path.join(root, path)
        with open(full, encoding="utf-8", newline="") as f:
            text = f.read()
        lines = text.splitlines(keepends=True)
        if any("SPDX-License-Identifier:" in line for line in lines[:5]):
            continue
        lacking.append(path)
        if check:
            continue
        start, end = form
        newline = "\r\n" if lines and lines[0].endswith("\r\n") else "\n"
        spdx = f"{start}SPDX-License-Identifier: {OWN_LICENCE.get(path, LICENCE)}{end}{newline}"
        at = 1 if lines and first_line_stays(lines[0]) else 0
        if at == 1 and not lines[0].endswith("\n"):
            lines[0] += newline
        lines.insert(at, spdx)
        mode = os.stat(full).st_mode
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write("".join(lines))
        os.chmod(full, mode)
    for path in lacking:
        print(path)
    return 1 if check and lacking else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

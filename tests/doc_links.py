#!/usr/bin/env python3
"""The documents' references, checked: every relative link of the README and docs/ leads to a
file that is there, and to a heading of it when it names one; in the source tree, every file
named in backquotes (`src/batch.cpp`) exists. The package tests check the links of the
documents as a package holds them (docs/*.txt in the Windows zip).

    doc_links.py SOURCE_FOLDER
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
QUOTED = re.compile(r"`([^`\s]+)`")
# Words that stand for any name in a path (src/readers/NAME.cpp, fuzz/seeds/TARGET/).
PLACEHOLDER = re.compile(r"^[A-Z][A-Z_]*(\.[a-z0-9.]+)?$")


def text_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().replace("\r\n", "\n").split("\n")


def prose(lines):
    """The lines outside indented and fenced blocks: commands and sample output are not links."""
    fenced = False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and not line.startswith("    "):
            yield number, line


def anchors(path):
    """The anchors of a document's headings, as GitHub makes them."""
    found = set()
    for _, line in prose(text_lines(path)):
        if m := re.match(r"#{1,6} (.*)", line):
            found.add(re.sub(r"[^\w\- ]", "", m[1].strip().lower()).replace(" ", "-"))
    return found


def broken_links(documents):
    """Each relative link of `documents` (paths) whose file or heading is not there."""
    broken = []
    for document in documents:
        for number, line in prose(text_lines(document)):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue  # https:, mailto:
                name, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(document), name)) if name \
                    else document
                where = f"{document}:{number}: {target}"
                if not os.path.exists(path):
                    broken.append(where + " (no such file)")
                elif anchor and anchor not in anchors(path):
                    broken.append(where + " (no such heading)")
    return broken


def missing_files(source, documents):
    """Each path in backquotes, under one of the source tree's own folders, that is not there.
    Paths of built files (build/...), of the system and with wildcards or placeholders are not
    the source's and are left alone."""
    tops = {name for name in os.listdir(source) if not name.startswith(".")
            and name not in ("build", "dist") and os.path.isdir(os.path.join(source, name))}
    missing = []
    for document in documents:
        for number, line in prose(text_lines(document)):
            for quoted in QUOTED.findall(line):
                parts = quoted.rstrip("/").split("/")
                if (len(parts) < 2 or parts[0] not in tops or "*" in quoted
                        or any(PLACEHOLDER.match(part) for part in parts)):
                    continue
                if not os.path.exists(os.path.join(source, *parts)):
                    missing.append(f"{document}:{number}: {quoted}")
    return missing


def documents_of(folder, extension):
    """The README and the pages of docs/ in `folder`, with the given extension."""
    pages = os.path.join(folder, "docs")
    return [os.path.join(folder, "README" + extension)] + sorted(
        os.path.join(pages, name) for name in os.listdir(pages) if name.endswith(extension))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = sys.argv[1]
    documents = documents_of(source, ".md")
    problems = broken_links(documents) + missing_files(source, documents)
    for problem in problems:
        print(problem)
    print(f"{len(documents)} documents, {len(problems)} broken references")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks the links of a generated HTML reference, without a browser.

Every href and src of every page must name a file of the site, and its
#fragment an element id of that file; ids are unique in a page; nothing
points outside the site (it works offline, from file://); every page is
reachable from index.html; every page the search index names exists.

usage: check_links.py SITE_DIR
"""
import json
import os
import sys
from html.parser import HTMLParser
from urllib.parse import unquote, urlsplit


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids = set()
        self.duplicates = set()
        self.refs = []  # (line, reference)

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name == "id":
                if value in self.ids:
                    self.duplicates.add(value)
                self.ids.add(value)
            elif name in ("href", "src", "xlink:href"):
                self.refs.append((self.getpos()[0], value))

    handle_startendtag = handle_starttag


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.realpath(argv[1])
    pages = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(".html"):
                path = os.path.join(folder, name)
                page = Page()
                with open(path, encoding="utf-8") as f:
                    page.feed(f.read())
                page.close()
                pages[os.path.relpath(path, root)] = page
    problems = []
    links = 0
    edges = {rel: set() for rel in pages}
    for rel, page in sorted(pages.items()):
        for value in sorted(page.duplicates):
            problems.append(f"{rel}: id '{value}' is used twice")
        for line, ref in page.refs:
            links += 1
            parts = urlsplit(ref)
            where = f"{rel}:{line}: '{ref}'"
            if parts.scheme or parts.netloc or ref.startswith("/"):
                problems.append(f"{where} leaves the site")
                continue
            if parts.path:
                target = os.path.normpath(
                    os.path.join(os.path.dirname(rel), unquote(parts.path)))
            else:
                target = rel
            if target.startswith(".."):
                problems.append(f"{where} leaves the site")
                continue
            if not os.path.isfile(os.path.join(root, target)):
                problems.append(f"{where}: no file {target}")
                continue
            if target in pages:
                edges[rel].add(target)
            if parts.fragment:
                if target not in pages:
                    problems.append(f"{where}: a fragment into a file that is no page")
                elif unquote(parts.fragment) not in pages[target].ids:
                    problems.append(f"{where}: {target} has no id '{parts.fragment}'")
    if "index.html" not in pages:
        problems.append("no index.html")
    else:
        seen, todo = {"index.html"}, ["index.html"]
        while todo:
            for nxt in edges[todo.pop()]:
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        for rel in sorted(set(pages) - seen):
            problems.append(f"{rel}: no link from index.html leads here")
    index_path = os.path.join(root, "index.js")
    entries = []
    if not os.path.isfile(index_path):
        problems.append("no index.js")
    else:
        with open(index_path, encoding="utf-8") as f:
            text = f.read().strip()
        prefix = "window.KEL_INDEX = "
        if not text.startswith(prefix) or not text.endswith(";"):
            problems.append("index.js does not assign window.KEL_INDEX")
        else:
            entries = json.loads(text[len(prefix):-1])
            for entry in entries:
                if entry[3] not in pages:
                    problems.append(f"index.js: {entry[0]} names no page {entry[3]}")
    for p in problems[:40]:
        print(p)
    if len(problems) > 40:
        print(f"... and {len(problems) - 40} more")
    print(f"{len(pages)} pages, {links} links, {len(entries)} index entries, "
          f"{len(problems)} problems")
    return 1 if problems or not pages or links == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

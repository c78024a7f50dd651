#!/usr/bin/env python3
"""Checks the relative links and images of README.md and docs/*.md: each names a file of the
tree, and each #anchor a heading of the page it points to (headings made into anchors as GitHub
makes them). Checks too that CI runs the README's test command: the quick start's second
command is the one .ci/run executes. Prints what is broken and exits 1 when anything is.

    python3 docs/check-docs.py
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
pages = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
link = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def anchors(page):
    found = set()
    fenced = False
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        if fenced or not line.startswith("#"):
            continue
        title = line.lstrip("#").strip().lower()
        title = re.sub(r"[^\w\- ]", "", title)
        found.add(title.replace(" ", "-"))
    return found


def prose(text):
    # Links inside code blocks and code spans are text, not links.
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


broken = []
for page in pages:
    for target in link.findall(prose(page.read_text(encoding="utf-8"))):
        if re.match(r"[a-z]+:", target):
            continue  # an absolute URL
        path, _, anchor = target.partition("#")
        file = (page.parent / path).resolve() if path else page
        if not file.exists():
            broken.append(f"{page.relative_to(root)}: {target}: no such file")
        elif anchor and file.suffix == ".md" and anchor not in anchors(file):
            broken.append(f"{page.relative_to(root)}: {target}: no such heading")

readme = (root / "README.md").read_text(encoding="utf-8")
quick_start = readme.partition("\n## Quick start\n")[2].partition("\n## ")[0]
commands = [block.strip() for block in re.findall(r"```sh\n(.*?)```", quick_start, flags=re.S)]
ci = re.findall(r"^exec (.+)$", (root / ".ci" / "run").read_text(encoding="utf-8"), flags=re.M)
if len(commands) != 2 or ci != [commands[1]]:
    broken.append(f"README.md: the quick start's commands {commands} are not what .ci/run runs: {ci}")

for line in broken:
    print(line)
sys.exit(1 if broken else 0)

#!/usr/bin/env python3
"""Every relative link in README.md and docs/*.md leads to a file that exists,
and a link with #anchor to a heading in that file (GitHub's anchors); and the
front page stays short: the rest belongs in docs/.
    docs_test.py SOURCE_DIR"""

import re
import sys
from pathlib import Path

FRONT_PAGE_LINES = 130

root = Path(sys.argv[1]).resolve()
pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def prose(text):
    """The text without fenced blocks and inline code, where brackets are not links."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    """GitHub's anchors for the headings of a Markdown file."""
    seen = {}
    result = set()
    for line in re.sub(r"^```.*?^```", "", path.read_text(encoding="utf-8"), flags=re.S | re.M).splitlines():
        match = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


problems = []
for page in pages:
    for target in re.findall(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", prose(page.read_text(encoding="utf-8"))):
        if re.match(r"[a-z]+:", target):
            continue  # a web address or mail: not checked here
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        where = f"{page.relative_to(root)}: ({target})"
        if not linked.exists():
            problems.append(f"{where} leads to no file")
        elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked)):
            problems.append(f"{where} leads to no heading #{anchor} in {linked.relative_to(root)}")

lines = len((root / "README.md").read_text(encoding="utf-8").splitlines())
if lines > FRONT_PAGE_LINES:
    problems.append(f"README.md is {lines} lines: the front page fits two screens ({FRONT_PAGE_LINES}); "
                    "the rest belongs in docs/")

print("\n".join(problems) if problems else f"links ok in {len(pages)} pages; README.md {lines} lines")
sys.exit(1 if problems else 0)

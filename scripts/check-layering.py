#!/usr/bin/env python3
"""Checks that each src/ folder includes only from itself or from folders below it.

Order, lowest first: base library storage playlists streaming remote player desktop shell.
Includes are written from the src/ root ("storage/mini_dom.h"); a relative "../" include is
refused too, since it would hide the dependency. Exits 1 and lists the offending lines.
"""
import pathlib
import re
import sys

ORDER = ["base", "library", "storage", "playlists", "streaming", "remote", "player", "desktop",
         "shell"]
RANK = {name: i for i, name in enumerate(ORDER)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def check(src_root: pathlib.Path) -> list[str]:
    problems = []
    for path in sorted(src_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc") or not path.is_file():
            continue
        folder = path.relative_to(src_root).parts[0]
        if folder not in RANK:
            problems.append(f"{path}: folder '{folder}' is not in the dependency order")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target.startswith("../") or "/../" in target:
                problems.append(f"{path}:{number}: relative include \"{target}\"")
                continue
            top = target.split("/")[0]
            if "/" not in target:
                problems.append(f"{path}:{number}: include \"{target}\" is not written from src/")
            elif top in RANK and RANK[top] > RANK[folder]:
                problems.append(f"{path}:{number}: {folder}/ includes \"{target}\" from {top}/,"
                                f" which sits above it")
    return problems


def main() -> int:
    src_root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    if not src_root.is_dir():
        print(f"no such folder: {src_root}", file=sys.stderr)
        return 2
    problems = check(src_root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

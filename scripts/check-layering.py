#!/usr/bin/env python3
"""Checks that each src/ folder includes only from itself or from folders below it.

Order, lowest first: base library storage playlists streaming remote player desktop shell.
Inside storage/ the same rule holds between its folders: xml scan sync database (a file of
scan/ may include xml/, never sync/). A folder's platform/ adapters count as that folder.
Includes are written from the src/ root ("storage/mini_dom.h"); a relative "../" include is
refused too, since it would hide the dependency. Exits 1 and lists the offending lines.
"""
import pathlib
import re
import sys

ORDER = ["base", "library", "storage", "playlists", "streaming", "remote", "player", "desktop",
         "shell"]
RANK = {name: i for i, name in enumerate(ORDER)}
SUB_ORDER = {"storage": ["xml", "scan", "sync", "database"]}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def check(src_root: pathlib.Path) -> list[str]:
    problems = []
    for path in sorted(src_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc") or not path.is_file():
            continue
        parts = path.relative_to(src_root).parts
        folder = parts[0]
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
            elif top == folder and folder in SUB_ORDER:
                problems.extend(check_sub_folder(path, number, parts, target))
    return problems


def check_sub_folder(path, number, parts, target) -> list[str]:
    order = SUB_ORDER[parts[0]]
    here = parts[1] if len(parts) > 2 else None
    there = target.split("/")
    there = there[1] if len(there) > 2 else None
    if here not in order:
        return [f"{path}: folder '{parts[0]}/{here}' is not in the {parts[0]}/ order"
                if here else f"{path}: files of {parts[0]}/ belong in one of its folders"]
    if there not in order:
        return [f"{path}:{number}: include \"{target}\" names no folder of the {parts[0]}/ order"]
    if order.index(there) > order.index(here):
        return [f"{path}:{number}: {parts[0]}/{here}/ includes \"{target}\" from"
                f" {parts[0]}/{there}/, which sits above it"]
    return []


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

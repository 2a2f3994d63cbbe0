#!/usr/bin/env python3
"""Fails when an engine include or link runs against the library order.

Reads the order from order.txt beside this script, the targets and the
platform files they compile from cmake/, and every #include of the engine and
platform sources. Tests and benchmarks may use any library and are not read.
Usage: check_layering.py [source root]
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", ".."))


def read_order():
    libraries, folders, uses = [], {}, {}
    for line in open(os.path.join(here, "order.txt")):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        name, rest = line[0], line[1:]
        own = rest[: rest.index("uses")] if "uses" in rest else rest
        libraries.append(name)
        for folder in own:
            folders[folder.rstrip("/")] = name
        if "uses" in rest:
            uses[name] = set(rest[rest.index("uses") + 1 :])
    return libraries, folders, uses


libraries, folders, uses = read_order()
rank = {name: i for i, name in enumerate(libraries)}


def allowed(user, used):
    if user == used:
        return True
    if user in uses:
        return used in uses[user]
    return rank[used] < rank[user]


def library_of_path(path):
    best = None
    for folder, name in folders.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, name)
    return best[1] if best else None


# Targets: vdr_<library>, their DEPENDS and target_link_libraries, and the
# platform files each compiles.
platform_owner, links = {}, []
call = re.compile(r"\b(vdr_engine_library|target_link_libraries)\s*\(([^)]*)\)", re.S)
for dirpath, _, files in os.walk(os.path.join(root, "cmake")):
    for f in files:
        if not f.endswith(".cmake"):
            continue
        path = os.path.join(dirpath, f)
        text = re.sub(r"#[^\n]*", "", open(path).read())
        for kind, body in call.findall(text):
            words = body.split()
            if not words or not words[0].startswith("vdr_"):
                continue
            user = words[0][4:]
            if user not in rank:
                continue
            for word in words[1:]:
                if word.startswith("platform/"):
                    platform_owner[word] = user
                elif word.startswith("vdr_") and word[4:] in rank:
                    links.append((os.path.relpath(path, root), user, word[4:]))

# Platform headers that no target lists go with the .cpp of the same name.
for name, owner in list(platform_owner.items()):
    stem = os.path.splitext(name)[0]
    for suffix in (".hpp", "_impl.hpp"):
        platform_owner.setdefault(stem + suffix, owner)

include = re.compile(r'^\s*#\s*include\s*[<"]((?:vdr|platform)/[^>"]+)[>"]', re.M)
problems = []
for user_file, user, used in links:
    if not allowed(user, used):
        problems.append(f"{user_file}: vdr_{user} links vdr_{used}")

for top in ("src", "platform", "qt", "quick", "location", "plugins"):
    for dirpath, _, files in os.walk(os.path.join(root, top)):
        for f in files:
            if not f.endswith((".hpp", ".cpp", ".h")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, f), root)
            user = platform_owner.get(rel) if rel.startswith("platform/") else library_of_path(rel)
            if user is None:
                if rel.startswith("platform/"):
                    problems.append(f"{rel}: no engine library compiles this platform file")
                continue
            for n, line in enumerate(open(os.path.join(root, rel), errors="replace"), 1):
                m = include.match(line)
                if not m:
                    continue
                target = m.group(1)
                if target.startswith("platform/"):
                    used = platform_owner.get(target)
                else:
                    used = library_of_path("src/" + target)
                if used is None:
                    continue
                if not allowed(user, used):
                    problems.append(f"{rel}:{n}: {user} includes <{target}> of {used}")

for p in problems:
    print(p)
if problems:
    print(f"{len(problems)} include or link against the library order (tools/layering/order.txt)")
    sys.exit(1)
print(f"layering: {len(libraries)} libraries, every include and link one-way")

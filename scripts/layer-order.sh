#!/usr/bin/env bash
# Checks that the platform's includes follow its layers and that no program links what only
# tests use. The layers are the link lines of platform/CMakeLists.txt: a subsystem's folder may
# include its own headers, the SDK face and the headers of the subsystems its library links
# (directly or through them), and common/ (header-only, shared with the program, including
# neither), nothing above. testing/ is the test-only library: no program, no
# library of the platform or of the program links it and no source outside tests/ includes it.
# Exits non-zero naming every include and link that goes the wrong way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$root" <<'PYTHON'
import os
import re
import sys

root = sys.argv[1]
platform = os.path.join(root, "platform")
common = os.path.join(root, "common")
cmake_file = os.path.join(platform, "CMakeLists.txt")


def without_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def calls(text, command):
    """The argument lists of every call of `command` in a CMake text."""
    for match in re.finditer(r"\b" + re.escape(command) + r"\s*\(", text):
        if text[:match.start()].rstrip().endswith("function("):
            continue  # the definition, not a call
        depth, start = 1, match.end()
        index = start
        while depth and index < len(text):
            depth += {"(": 1, ")": -1}.get(text[index], 0)
            index += 1
        yield text[start:index - 1].split()


cmake = without_comments(open(cmake_file, encoding="utf-8").read())

# Library -> folder, and library -> the platform libraries it links.
folder_of = {}
links = {}
for arguments in calls(cmake, "kivotos_platform_library"):
    name, folder = arguments[0], arguments[1]
    folder_of[name] = folder
    deps = arguments[arguments.index("DEPS") + 1:] if "DEPS" in arguments else []
    links[name] = [d for d in deps]
for arguments in calls(cmake, "target_link_libraries"):
    name = arguments[0]
    named = re.findall(r"kivotos_platform\w*", " ".join(arguments[1:]))
    links.setdefault(name, []).extend(named)

# The enhanced session's display is a module the GTK presenter loads by name: one layer with it.
same_layer = {"presenters/spice": "presenters/gtk"}


def reachable(name, seen=None):
    seen = set() if seen is None else seen
    for dep in links.get(name, []):
        if dep not in seen:
            seen.add(dep)
            reachable(dep, seen)
    return seen


allowed = {}
for name, folder in folder_of.items():
    allowed[folder] = {folder} | {folder_of[d] for d in reachable(name) if d in folder_of}
for folder, peer in same_layer.items():
    allowed[folder] = allowed.get(peer, set()) | {folder, peer}
    allowed[peer] = allowed[peer] | {folder}

problems = []
folders = sorted(allowed, key=len, reverse=True)


def layer_of(path):
    relative = os.path.relpath(path, platform)
    if relative.startswith(".."):
        return None
    for folder in folders:
        if relative == folder or relative.startswith(folder + os.sep):
            return folder
    return relative.split(os.sep, 1)[0]


def resolve(including, target):
    for base in (os.path.dirname(including), platform, root, common, os.path.join(root, "src")):
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(candidate):
            return candidate
    return None


include_line = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
sources = []
for top in ("platform", "src", "apps", "tools", "common"):
    for directory, _, names in os.walk(os.path.join(root, top)):
        sources += [os.path.join(directory, n) for n in names if n.endswith((".h", ".cpp", ".c", ".hpp"))]

for source in sorted(sources):
    text = open(source, encoding="utf-8", errors="replace").read()
    shown = os.path.relpath(source, root)
    inside = layer_of(source)
    for number, target in ((text.count("\n", 0, m.start()) + 1, m.group(1)) for m in include_line.finditer(text)):
        found = resolve(source, target)
        if not found:
            continue  # generated in the build tree, or a system header
        goal = layer_of(found)
        where = f"{shown}:{number}: #include \"{target}\""
        if shown.startswith("common" + os.sep):
            if not os.path.relpath(found, root).startswith("common" + os.sep):
                problems.append(f"{where}: what the program and the platform share includes neither")
            continue
        if os.path.relpath(found, root).startswith("common" + os.sep):
            continue  # shared by the program and every layer of the platform
        if goal == "testing" and inside != "testing":
            problems.append(f"{where}: the test-only library is for tests alone")
        elif inside is None:
            continue  # the program and its entry points reach the platform as they may
        elif os.path.relpath(found, root).startswith("src" + os.sep):
            problems.append(f"{where}: the platform knows nothing of the program")
        elif inside == "include":
            if goal != "include":
                problems.append(f"{where}: the SDK face includes only itself")
        elif inside == "testing" or goal == "include":
            continue
        elif goal not in allowed.get(inside, {inside}):
            problems.append(f"{where}: {inside}/ does not link {goal}/, a layer above it")

# Links: the test-only library is named only where it is defined and where tests are made.
may_name = {os.path.join("platform", "CMakeLists.txt"), os.path.join("cmake", "KivotosLibrary.cmake")}
for directory, _, names in os.walk(root):
    relative_dir = os.path.relpath(directory, root)
    if relative_dir.split(os.sep, 1)[0] in ("build", ".git", "tests") or relative_dir.startswith("build"):
        continue
    for name in names:
        if name != "CMakeLists.txt" and not name.endswith(".cmake"):
            continue
        path = os.path.join(directory, name)
        relative = os.path.relpath(path, root)
        text = without_comments(open(path, encoding="utf-8", errors="replace").read())
        for arguments in calls(text, "target_link_libraries"):
            if "kivotos_platform_testing" in arguments[1:] and relative not in may_name:
                problems.append(f"{relative}: {arguments[0]} links kivotos_platform_testing, which only tests may")
# Within the two files that may name it, only the library's own definition and the tests link it.
for arguments in calls(cmake, "target_link_libraries"):
    if "kivotos_platform_testing" in arguments[1:]:
        problems.append(f"platform/CMakeLists.txt: {arguments[0]} links kivotos_platform_testing, which only tests may")
library = without_comments(open(os.path.join(root, "cmake", "KivotosLibrary.cmake"), encoding="utf-8").read())
for function in re.finditer(r"function\((\w+)(.*?)endfunction\(\)", library, re.S):
    for arguments in calls(function.group(2), "target_link_libraries"):
        if "kivotos_platform_testing" in arguments[1:] and function.group(1) != "kivotos_test":
            problems.append(f"cmake/KivotosLibrary.cmake: {function.group(1)} links kivotos_platform_testing, "
                            "which only tests may")

for problem in problems:
    print(problem, file=sys.stderr)
if problems:
    print(f"layer-order: {len(problems)} include(s) or link(s) against the layers", file=sys.stderr)
    sys.exit(1)
print(f"layer-order: {len(sources)} sources follow the layers of {len(allowed)} platform folders")
PYTHON

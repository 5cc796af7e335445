#!/usr/bin/env python3
"""A debugger finds a source by the names in the debug information, whichever way it was compiled.

Clones on one machine share the compiler cache, so an object may come from the cache (compiled in
another clone), from the compiler run by the cache with it switched off (CCACHE_DISABLE=1), or from
the compiler alone where the cache is not installed. Each must name its folders the same way, or a
debugger finds the sources in one case and not in another. This compiles one real source with the
build's own command in each of those ways and asks gdb to list a function of it from the places
the README names: the build folder, the tree's root, and an unrelated folder after `directory`.

Usage: debug_paths_test.py TREE BUILD_DIR SOURCE FUNCTION [-- LAUNCHER...]
  SOURCE is relative to TREE; LAUNCHER is the compiler launcher the build is configured with
  (none where the cache is not installed).
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

tree, build, source, function = (os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]),
                                  sys.argv[3], sys.argv[4])
launcher = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
source_path = os.path.join(tree, source)
source_lines = open(source_path, encoding="utf-8").read().splitlines()

entries = json.load(open(os.path.join(build, "compile_commands.json")))
entry = next((e for e in entries if os.path.realpath(e["file"]) == source_path), None)
if entry is None:
    sys.exit(f"{source} has no compile command in {build}/compile_commands.json")
command = shlex.split(entry["command"])


def compile_to(obj, with_launcher, env_extra):
    """The build's command for SOURCE, writing OBJ instead of the build's own object."""
    args = list(command)
    args[args.index("-o") + 1] = obj
    env = {k: v for k, v in os.environ.items() if k != "CCACHE_DISABLE"}
    env.update(env_extra)
    done = subprocess.run((launcher if with_launcher else []) + args, cwd=entry["directory"],
                          env=env, capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        sys.exit(f"compiling {source} failed:\n{done.stderr}")


def debugger(obj, cwd, extra):
    """gdb's listing of FUNCTION and the names it read for its source, started in CWD."""
    env = dict(os.environ, DEBUGINFOD_URLS="")
    done = subprocess.run(["gdb", "-batch", "-nx", *extra, "-ex", f"list {function}",
                           "-ex", "info source", obj],
                          cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=120)
    out = done.stdout.rstrip()
    names = tuple(re.findall(r"^(?:Current source file|Compilation directory) is (.*)$", out, re.M))
    listing = out.split("\nCurrent source file is", 1)[0]
    return listing, names


def listing_fault(listing):
    """What is wrong with a listing of FUNCTION; None when nothing is."""
    if "No such file or directory" in listing:
        return f"the source was not found:\n{listing}"
    # Each listed line is "<number>\t<text>": it must be that line of the real source.
    listed = [(int(m.group(1)), m.group(2)) for m in re.finditer(r"^(\d+)\t(.*)$", listing, re.M)]
    if not listed:
        return f"no source line was listed:\n{listing}"
    wrong = [n for n, text in listed if n > len(source_lines) or source_lines[n - 1] != text]
    if wrong:
        return f"lines {wrong} are not those of {source}:\n{listing}"
    return None


# (way of compiling, through the launcher, environment)
ways = [
    ("through the cache as configured", True, {}),
    ("with the cache switched off", True, {"CCACHE_DISABLE": "1"}),
    ("by the compiler alone", False, {}),
]
if not launcher:
    ways = [w for w in ways if not w[1]]

failures = []
names_by_way = {}
with tempfile.TemporaryDirectory() as scratch:
    elsewhere = os.path.join(scratch, "elsewhere")
    os.mkdir(elsewhere)
    # (where the debugger starts, what it is told first)
    places = [
        ("in the build folder", build, []),
        ("at the tree's root", tree, []),
        ("in an unrelated folder", elsewhere, ["-ex", f"directory {build}"]),
    ]
    for index, (way, with_launcher, env_extra) in enumerate(ways):
        obj = os.path.join(scratch, f"{index}.o")
        compile_to(obj, with_launcher, env_extra)
        for place, cwd, extra in places:
            listing, names = debugger(obj, cwd, extra)
            names_by_way.setdefault(way, names)
            fault = listing_fault(listing)
            print(f"{'FAILED' if fault else 'ok'}: compiled {way}, debugger started {place}")
            if fault:
                failures.append(f"compiled {way}, debugger started {place}: {fault}")

# A cached object serves every clone: a name that holds the path of the clone that compiled it
# misleads a debugger in any other, and names that differ by the way of compiling are what makes
# a debugger find the source one way and not another.
kinds = set(names_by_way.values())
absolute = [n for names in kinds for n in names if os.path.isabs(n)]
same = len(kinds) == 1 and not absolute and all(len(names) == 2 for names in kinds)
print(f"{'ok' if same else 'FAILED'}: the same relative names (source, compile folder) every way")
if not same:
    failures.append(f"the source and compile folder as each way names them: {names_by_way}")
checks = len(ways) * len(places) + 1
for f in failures:
    print(f"\n{f}")
print(f"\n{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Runs clang-tidy (run-clang-tidy, in parallel) over the translation units of a
configured and built tree whose file names match a pattern, leaving out the
units it has already found clean with exactly the same inputs.

A unit's inputs are clang-tidy's version, the checks (.clang-tidy), the unit's
compile command, and the contents of its source and of every header it
includes, as the last build recorded them (ninja's dependency log). Clean
units are remembered in /var/cache/vorlane/clang-tidy (or
$VORLANE_CLANG_TIDY_CACHE_DIR), which outlives every clone, so that a fresh
clone checks only what differs from one checked before on this machine. A
unit without a recorded, current dependency list is always checked.

Usage: scripts/clang-tidy-cached.py BUILD_DIR PATTERN
Exits with run-clang-tidy's status; its output goes to standard output.
"""

import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path


def cache_folder() -> Path:
    preferred = Path(os.environ.get("VORLANE_CLANG_TIDY_CACHE_DIR", "/var/cache/vorlane/clang-tidy"))
    try:
        preferred.mkdir(parents=True, exist_ok=True)
        if os.access(preferred, os.W_OK):
            return preferred
    except OSError:
        pass
    fallback = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "vorlane" / "clang-tidy"
    fallback.mkdir(parents=True, exist_ok=True)
    return fallback


file_digests: dict[str, str] = {}


def file_digest(path: str) -> str | None:
    if path not in file_digests:
        try:
            file_digests[path] = hashlib.sha256(Path(path).read_bytes()).hexdigest()
        except OSError:
            file_digests[path] = ""
    return file_digests[path] or None


def recorded_dependencies(build: Path, output: str) -> list[str] | None:
    """The files the last build of OUTPUT read, or None when ninja has no
    current record of them (never built, or changed since)."""
    listing = subprocess.run(
        ["ninja", "-C", str(build), "-t", "deps", output], capture_output=True, text=True, check=False
    ).stdout
    lines = listing.splitlines()
    if not lines or "(VALID)" not in lines[0]:
        return None
    return [str((build / line.strip()).resolve()) for line in lines[1:] if line.strip()]


def unit_key(build: Path, entry: dict, common: str, source_root: str) -> str | None:
    arguments = shlex.split(entry["command"])
    if "-o" not in arguments:
        return None
    dependencies = recorded_dependencies(build, arguments[arguments.index("-o") + 1])
    if dependencies is None:
        return None
    # Paths inside the clone count relative to it, so that a clone in another
    # folder finds what an earlier one found clean.
    key = hashlib.sha256()
    key.update(common.encode())
    key.update(entry["command"].replace(source_root, "<clone>").encode())
    for dependency in sorted(set(dependencies + [entry["file"]])):
        digest = file_digest(dependency)
        if digest is None:
            return None
        key.update(f"{dependency.replace(source_root, '<clone>')}\0{digest}\n".encode())
    return key.hexdigest()


def main() -> int:
    build, pattern = Path(sys.argv[1]).resolve(), re.compile(sys.argv[2])
    source_root = Path(__file__).resolve().parent.parent
    units = [entry for entry in json.loads((build / "compile_commands.json").read_text())
             if pattern.search(entry["file"])]
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True, check=True).stdout
    common = version + (source_root / ".clang-tidy").read_text()

    cache = cache_folder()
    pending = []
    for entry in units:
        key = unit_key(build, entry, common, str(source_root))
        if key is None or not (cache / key).exists():
            pending.append((entry["file"], key))
    print(f"clang-tidy: {len(pending)} of {len(units)} units to check, "
          f"the others found clean before ({cache})", flush=True)
    if not pending:
        return 0

    files = [re.escape(file) + "$" for file, _ in pending]
    status = subprocess.run(["run-clang-tidy", "-p", str(build), "-quiet", "-j", str(os.cpu_count() or 1), *files],
                            check=False).returncode
    if status == 0:
        for _, key in pending:
            if key is not None:
                (cache / key).touch()
    return status


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes a header of stub classes for WebView2 interfaces, read from the SDK's
own WebView2.h: one class <Interface>Stub per interface named on the command
line, deriving from it, with every method of the interface answering
E_NOTIMPL. The test double derives from these and overrides only what it
plays, so it always matches the pinned SDK's vtables exactly.

Usage: make_stubs.py WebView2.h OUT.hpp Interface [Interface ...]
"""
import re
import sys


def interface_methods(header: str, name: str) -> list[str]:
    match = re.search(r"MIDL_INTERFACE\(\"[0-9a-fA-F-]+\"\)\s*" + re.escape(name) +
                      r"\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\};", header, re.S)
    if not match:
        sys.exit(f"{name} is not declared in the WebView2 header")
    if match.group(1) != "IUnknown":
        sys.exit(f"{name} derives from {match.group(1)}; only direct IUnknown interfaces are stubbed")
    body = re.sub(r"/\*.*?\*/", "", match.group(2), flags=re.S)
    methods = []
    for declaration in re.findall(r"virtual\s+(.*?)\s*=\s*0\s*;", body, re.S):
        methods.append(" ".join(declaration.split()))
    return methods


def main() -> None:
    header_path, out_path, *names = sys.argv[1:]
    header = open(header_path, encoding="utf-8", errors="replace").read()
    lines = ["// Generated from the WebView2 SDK's header by make_stubs.py; do not edit.",
             "#pragma once", "", "#include <WebView2.h>", "", "namespace webview2_double {", ""]
    for name in names:
        lines.append(f"class {name}Stub : public {name} {{")
        lines.append("  public:")
        for method in interface_methods(header, name):
            lines.append(f"    {method} override {{ return E_NOTIMPL; }}")
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace webview2_double")
    with open(out_path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

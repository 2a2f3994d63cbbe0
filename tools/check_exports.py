#!/usr/bin/env python3
"""Fails when libQVeldra exports anything but the QVeldra API.

Allowed: symbols of namespace QVeldra and Qt's meta-type data instantiated for
QVeldra types (their names mention QVeldra::), plus the ELF bookkeeping
symbols every shared object has.
"""
import re
import subprocess
import sys

BOOKKEEPING = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def main():
    library = sys.argv[1]
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True, capture_output=True,
                         text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3:
            symbols.append(parts[2])
    if not any(s.startswith("QVeldra::Settings::") for s in symbols):
        print("no QVeldra API exported at all from " + library)
        return 1
    stray = [s for s in symbols if s not in BOOKKEEPING and "QVeldra::" not in s and not re.match(r"^QVELDRA_", s)]
    for s in stray[:50]:
        print("exported but not part of the API: " + s)
    if stray:
        print("%d stray symbols of %d" % (len(stray), len(symbols)))
        return 1
    print("%d symbols, all of the QVeldra API" % len(symbols))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks a tarnel.dll from objdump's view of it: the module name TARNEL and
its description in the version resource, the 17 routines exported by name at
their ordinals and nothing else, imports from system DLLs only, no debugging
sections and no symbols, a debug link to the symbol file DLL.debug beside it
(its name and checksum), and on 32-bit every entry point stdcall (it pops its
own arguments: ret $N), each function's extent taken from the symbol file.

    check_dll.py OBJDUMP DLL 32|64

Ends with a line "N passed, N failed"."""
import os
import re
import subprocess
import sys
import zlib

# Ordinal, name, bytes of arguments on 32-bit.
EXPORTS = [(1, "WEP", 4), (2, "FINDEXACT", 16), (3, "INSTRB", 8), (4, "GETSTATEMENTS", 8),
           (5, "NSTATEMENTS", 4), (6, "HASTOKEN", 8), (7, "RCASE", 4), (8, "NEXTID", 8),
           (9, "NO_SLASH", 4), (10, "ADD_SLASH", 4), (11, "EXPANDTABS", 8), (12, "NOCOMMENT", 4),
           (13, "INQUOTES", 8), (14, "INCOUNT", 8), (15, "SETUSERCOUNT", 4), (16, "DISKROOM", 4),
           (17, "PARSESTRING", 12)]
SYSTEM_DLLS = {"kernel32.dll", "oleaut32.dll", "advapi32.dll", "msvcrt.dll", "ucrtbase.dll"}

passed = failed = 0


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def debug_link(objdump, dll):
    """The file name and checksum that the DLL's .gnu_debuglink section holds, or None."""
    try:
        dump = run(objdump, "-s", "-j", ".gnu_debuglink", dll)
    except subprocess.CalledProcessError:
        return None
    words = re.findall(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", dump, re.M)
    data = bytes.fromhex("".join(words).replace(" ", ""))
    if b"\0" not in data or len(data) < 8:
        return None
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def crc32_of(path):
    with open(path, "rb") as f:
        return zlib.crc32(f.read())


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAILED:", what)


def main():
    objdump, dll, bits = sys.argv[1], sys.argv[2], sys.argv[3]
    headers = run(objdump, "-p", dll)
    check(re.search(r"^Name\s+[0-9a-f]+\s+TARNEL\.dll$", headers, re.M) is not None, "the module name TARNEL")
    with open(dll, "rb") as f:
        check("TARNEL 3.0 Support Library".encode("utf-16-le") in f.read(),
              "the module description in the version resource")
    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", headers, re.M).group(1), 16)
    base = int(re.search(r"Ordinal Base (\d+)", headers).group(1))
    table = headers[headers.index("Export Address Table -- Ordinal Base"):]
    addresses = {int(i) + base: int(rva, 16)
                 for i, rva in re.findall(r"^\s+\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-f]+) Export RVA", table, re.M)}
    names = {name: int(i) + base
             for i, name in re.findall(r"^\s+\[\s*(\d+)\] (\S+)$",
                                       table[table.index("[Ordinal/Name Pointer] Table"):], re.M)}
    check(len(addresses) == 17, "17 entries in the export address table, found %d" % len(addresses))
    check(names == {name: ordinal for ordinal, name, _ in EXPORTS},
          "the 17 names at their ordinals and no other export: %s" % sorted(names.items(), key=lambda x: x[1]))
    sections = re.findall(r"^\s+\d+ (\S+)\s+[0-9a-f]{8}\s", run(objdump, "-h", dll), re.M)
    check(sections and not [name for name in sections if name.startswith(".debug")],
          "no debugging sections: %s" % " ".join(sections))
    check(re.search(r"^\s+symbols stripped$", headers, re.M) is not None, "no symbol table")
    symbol_file = dll + ".debug"
    link = debug_link(objdump, dll)
    check(link is not None and link[0] == os.path.basename(symbol_file) and os.path.exists(symbol_file)
          and link[1] == crc32_of(symbol_file), "a debug link to %s and its checksum: %s" % (symbol_file, link))
    imports = set(re.findall(r"DLL Name: (\S+)", headers))
    check(imports and {i.lower() for i in imports} <= SYSTEM_DLLS, "imports from system DLLs only: %s" % imports)
    print("exports %s; imports %s" % (" ".join("%d:%s" % (o, n) for n, o in sorted(names.items(), key=lambda x: x[1])),
                                      " ".join(sorted(imports))))
    if bits == "32":
        # The shipped DLL has no symbols: a function runs from its address
        # to the next symbol's in the symbol file.
        nm = re.sub(r"objdump$", "nm", objdump)
        starts = []
        if os.path.exists(symbol_file):
            starts = sorted({int(address, 16) for address in
                             re.findall(r"^([0-9a-f]+) [tT] ", run(nm, "--defined-only", symbol_file), re.M)})
        for ordinal, name, argument_bytes in EXPORTS:
            start = image_base + addresses.get(ordinal, -1)
            following = [a for a in starts if a > start]
            found = []
            if start in starts and following:
                code = run(objdump, "-d", "--start-address=0x%x" % start, "--stop-address=0x%x" % following[0], dll)
                found = [line.split("\t")[-1].strip() for line in code.splitlines() if re.search(r"\tret\b", line)]
            check(found and all(r == "ret    $0x%x" % argument_bytes for r in found),
                  "%s is stdcall: %s" % (name, found))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


sys.exit(main())

#!/usr/bin/env python3
"""Checks a tarnel.dll from objdump's view of it: the module name TARNEL and
its description in the version resource, the 17 routines exported by name at
their ordinals and nothing else, imports from system DLLs only, and on 32-bit
every entry point stdcall (it pops its own arguments: ret $N).

    check_dll.py OBJDUMP DLL 32|64

Ends with a line "N passed, N failed"."""
import re
import subprocess
import sys

# Ordinal, name, bytes of arguments on 32-bit.
EXPORTS = [(1, "WEP", 4), (2, "FINDEXACT", 16), (3, "INSTRB", 8), (4, "GETSTATEMENTS", 8),
           (5, "NSTATEMENTS", 4), (6, "HASTOKEN", 8), (7, "RCASE", 4), (8, "NEXTID", 8),
           (9, "NO_SLASH", 4), (10, "ADD_SLASH", 4), (11, "EXPANDTABS", 8), (12, "NOCOMMENT", 4),
           (13, "INQUOTES", 8), (14, "INCOUNT", 8), (15, "SETUSERCOUNT", 4), (16, "DISKROOM", 4),
           (17, "PARSESTRING", 12)]
SYSTEM_DLLS = {"kernel32.dll", "oleaut32.dll", "advapi32.dll", "msvcrt.dll", "ucrtbase.dll"}

passed = failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAILED:", what)


def main():
    objdump, dll, bits = sys.argv[1], sys.argv[2], sys.argv[3]
    headers = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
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
    imports = set(re.findall(r"DLL Name: (\S+)", headers))
    check(imports and {i.lower() for i in imports} <= SYSTEM_DLLS, "imports from system DLLs only: %s" % imports)
    print("exports %s; imports %s" % (" ".join("%d:%s" % (o, n) for n, o in sorted(names.items(), key=lambda x: x[1])),
                                      " ".join(sorted(imports))))
    if bits == "32":
        code = subprocess.run([objdump, "-d", dll], capture_output=True, text=True, check=True).stdout
        # The return instructions of the function that starts at each address.
        returns = {}
        current = None
        for line in code.splitlines():
            label = re.match(r"^([0-9a-f]+) <", line)
            if label:
                current = int(label.group(1), 16)
                returns[current] = []
            elif current is not None and re.search(r"\tret\b", line):
                returns[current].append(line.split("\t")[-1].strip())
        for ordinal, name, argument_bytes in EXPORTS:
            found = returns.get(image_base + addresses.get(ordinal, -1), [])
            check(found and all(r == "ret    $0x%x" % argument_bytes for r in found),
                  "%s is stdcall: %s" % (name, found))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


sys.exit(main())

#!/usr/bin/env python3
"""Writes small Office documents with VBA projects, and broken ones, for the
tests: compound files (.xls-like with _VBA_PROJECT_CUR, .doc-like with
Macros), an OOXML package (.xlsm with xl/vbaProject.bin) and a project in
code page 932. Everything is made here, from the formats' own rules.

    make_documents.py OUTDIR      the good documents in OUTDIR, the broken
                                  ones in OUTDIR/bad/
"""

import io
import os
import struct
import sys
import zipfile

END_OF_CHAIN = 0xFFFFFFFE
FREE_SECTOR = 0xFFFFFFFF
FAT_SECTOR = 0xFFFFFFFD
NO_ENTRY = 0xFFFFFFFF


# --- the projects' compression ---------------------------------------------

def _offset_bits(done):
    bits = 4
    while (1 << bits) < done:
        bits += 1
    return bits


def compress(data, literal_only=False):
    """A compressed container: chunks of up to 4096 bytes, copy tokens for
    a long match among the last positions that begin with the same three
    bytes in the chunk."""
    out = bytearray(b"\x01")
    for start in range(0, len(data), 4096):
        chunk = data[start:start + 4096]
        body = bytearray()
        seen = {}  # three bytes -> the positions they begin at, the latest last
        i = 0
        while i < len(chunk):
            flags = 0
            tokens = bytearray()
            for bit in range(8):
                if i >= len(chunk):
                    break
                best_length, best_offset = 0, 0
                if i > 0 and not literal_only:
                    bits = _offset_bits(i)
                    max_length = min((0xFFFF >> bits) + 3, len(chunk) - i)
                    for candidate in reversed(seen.get(chunk[i:i + 3], [])[-16:]):
                        if i - candidate > (1 << bits):
                            break
                        length = 0
                        while length < max_length and chunk[candidate + length] == chunk[i + length]:
                            length += 1
                        if length > best_length:
                            best_length, best_offset = length, i - candidate
                taken = best_length if best_length >= 3 else 1
                for k in range(i, i + taken):
                    seen.setdefault(chunk[k:k + 3], []).append(k)
                if best_length >= 3:
                    bits = _offset_bits(i)
                    tokens += struct.pack("<H", ((best_offset - 1) << (16 - bits)) | (best_length - 3))
                    flags |= 1 << bit
                else:
                    tokens.append(chunk[i])
                i += taken
            body.append(flags)
            body += tokens
        if len(body) >= 4096 and len(chunk) == 4096:
            # Stored as it is: the header's size 4098, the flag bit clear.
            out += struct.pack("<H", (4096 + 2 - 3) | 0x3000) + chunk
        else:
            out += struct.pack("<H", (len(body) + 2 - 3) | 0x3000 | 0x8000) + body
    return bytes(out)


# --- the project's directory -----------------------------------------------

def record(ident, data):
    return struct.pack("<HI", ident, len(data)) + data


def dir_stream(modules, code_page, name=b"VBAProject"):
    """modules: (name, stream name, procedural, offset) tuples; names in the
    project's code page, with their UTF-16 forms beside them."""
    encoding = "cp%d" % code_page
    out = bytearray()
    out += record(0x0001, struct.pack("<I", 1))          # system kind: 32-bit Windows
    out += record(0x004A, struct.pack("<I", 0x65))       # compatibility version
    out += record(0x0002, struct.pack("<I", 0x0409))     # LCID
    out += record(0x0014, struct.pack("<I", 0x0409))
    out += record(0x0003, struct.pack("<H", code_page))
    out += record(0x0004, name)
    out += record(0x0005, b"") + record(0x0040, b"")      # doc string
    out += record(0x0006, b"") + record(0x003D, b"")      # help file
    out += record(0x0007, struct.pack("<I", 0))
    out += record(0x0008, struct.pack("<I", 0))
    # The version record's size says 4, and 6 bytes follow.
    out += struct.pack("<HI", 0x0009, 4) + struct.pack("<IH", 1, 2)
    out += record(0x000C, b"") + record(0x003C, b"")      # constants
    # A reference to the standard library.
    libid = b"*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#C:\\Windows\\system32\\stdole2.tlb#OLE Automation"
    out += record(0x0016, b"stdole") + record(0x003E, "stdole".encode("utf-16-le"))
    out += record(0x000D, struct.pack("<I", len(libid)) + libid + struct.pack("<IH", 0, 0))
    out += record(0x000F, struct.pack("<H", len(modules)))
    out += record(0x0013, struct.pack("<H", 0xFFFF))
    for module_name, stream_name, procedural, offset in modules:
        out += record(0x0019, module_name.encode(encoding))
        out += record(0x0047, module_name.encode("utf-16-le"))
        out += record(0x001A, stream_name.encode(encoding))
        out += record(0x0032, stream_name.encode("utf-16-le"))
        out += record(0x001C, b"") + record(0x0048, b"")
        out += record(0x0031, struct.pack("<I", offset))
        out += record(0x001E, struct.pack("<I", 0))
        out += record(0x002C, struct.pack("<H", 0xFFFF))
        out += record(0x0021 if procedural else 0x0022, b"")
        out += record(0x002B, b"")
    out += record(0x0010, b"")
    return bytes(out)


# --- compound files ----------------------------------------------------------

def _sorted_names(names):
    # As the format orders siblings: shorter names first, then by upper case.
    return sorted(names, key=lambda n: (len(n), n.upper()))


def compound_file(tree):
    """The bytes of a version 3 compound file holding `tree`: a dict of name
    to bytes (a stream) or to a dict (a storage). Streams under 4096 bytes
    go into the mini stream."""
    entries = []  # [name, type, children(list of ids), data]

    def add(name, kind, data=None):
        entries.append({"name": name, "type": kind, "children": [], "data": data,
                        "left": NO_ENTRY, "right": NO_ENTRY, "child": NO_ENTRY, "start": 0, "size": 0})
        return len(entries) - 1

    def walk(node, entry_id):
        for name in _sorted_names(node.keys()):
            value = node[name]
            if isinstance(value, dict):
                child = add(name, 1)
                entries[entry_id]["children"].append(child)
                walk(value, child)
            else:
                child = add(name, 2, bytes(value))
                entries[entry_id]["children"].append(child)

    add("Root Entry", 5)
    walk(tree, 0)

    def balance(ids):
        if not ids:
            return NO_ENTRY
        middle = len(ids) // 2
        entries[ids[middle]]["left"] = balance(ids[:middle])
        entries[ids[middle]]["right"] = balance(ids[middle + 1:])
        return ids[middle]

    for entry in entries:
        entry["child"] = balance(entry["children"])

    mini = bytearray()
    mini_fat = []
    big = []  # (entry, data)
    for entry in entries:
        data = entry["data"]
        if entry["type"] != 2:
            continue
        entry["size"] = len(data)
        if len(data) == 0:
            entry["start"] = END_OF_CHAIN
        elif len(data) < 4096:
            first = len(mini) // 64
            count = (len(data) + 63) // 64
            entry["start"] = first
            mini_fat += [first + k + 1 for k in range(count - 1)] + [END_OF_CHAIN]
            mini += data + b"\0" * (count * 64 - len(data))
        else:
            big.append(entry)

    def sectors_for(size):
        return (size + 511) // 512

    dir_sectors = sectors_for(len(entries) * 128)
    mini_fat_sectors = sectors_for(len(mini_fat) * 4)
    mini_sectors = sectors_for(len(mini))
    big_sectors = sum(sectors_for(len(e["data"])) for e in big)
    data_sectors = dir_sectors + mini_fat_sectors + mini_sectors + big_sectors
    fat_sectors = 1
    while fat_sectors * 128 < data_sectors + fat_sectors:
        fat_sectors += 1
    assert fat_sectors <= 109
    fat = [FAT_SECTOR] * fat_sectors
    body = bytearray()

    def place(data, count):
        first = len(fat)
        for k in range(count):
            fat.append(first + k + 1 if k + 1 < count else END_OF_CHAIN)
        body.extend(data + b"\0" * (count * 512 - len(data)))
        return first

    dir_start_placeholder = len(fat)
    fat += [0] * dir_sectors  # filled in below, once the entries are final
    body.extend(b"\0" * (dir_sectors * 512))
    for k in range(dir_sectors):
        fat[dir_start_placeholder + k] = dir_start_placeholder + k + 1 if k + 1 < dir_sectors else END_OF_CHAIN
    mini_fat_start = place(b"".join(struct.pack("<I", v) for v in mini_fat), mini_fat_sectors) \
        if mini_fat_sectors else END_OF_CHAIN
    mini_start = place(bytes(mini), mini_sectors) if mini_sectors else END_OF_CHAIN
    entries[0]["start"] = mini_start
    entries[0]["size"] = len(mini)
    for entry in big:
        entry["start"] = place(entry["data"], sectors_for(len(entry["data"])))
    fat += [FREE_SECTOR] * (fat_sectors * 128 - len(fat))

    directory = bytearray()
    for entry in entries:
        name = entry["name"].encode("utf-16-le") + b"\0\0"
        raw = name + b"\0" * (64 - len(name))
        raw += struct.pack("<HBB", len(name), entry["type"], 1)
        raw += struct.pack("<III", entry["left"], entry["right"], entry["child"])
        raw += b"\0" * 16 + b"\0" * 4 + b"\0" * 16
        raw += struct.pack("<IQ", entry["start"], entry["size"])
        directory += raw
    directory += b"\0" * (dir_sectors * 512 - len(directory))
    # Unused entries must read as empty with no siblings.
    body[0:len(directory)] = directory
    header = bytearray(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16)
    header += struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
    header += struct.pack("<IIIIIIIII", 0, fat_sectors, dir_start_placeholder, 0, 4096,
                          mini_fat_start, mini_fat_sectors, END_OF_CHAIN, 0)
    difat = list(range(fat_sectors)) + [FREE_SECTOR] * (109 - fat_sectors)
    header += b"".join(struct.pack("<I", v) for v in difat)
    assert len(header) == 512
    fat_bytes = b"".join(struct.pack("<I", v) for v in fat)
    return bytes(header) + fat_bytes + bytes(body)


# --- projects ------------------------------------------------------------------

CRLF = b"\r\n"


def source(lines):
    return CRLF.join(lines) + CRLF


# name, kind, source; kind: standard, class, document, form
EXCEL_MODULES = [
    ("ThisWorkbook", "document", source([
        b'Attribute VB_Name = "ThisWorkbook"',
        b"Attribute VB_Base = \"0{00020819-0000-0000-C000-000000000046}\"",
        b"Attribute VB_GlobalNameSpace = False",
        b"Attribute VB_Creatable = False",
        b"Attribute VB_PredeclaredId = True",
        b"Attribute VB_Exposed = True",
        b"Private Sub Workbook_Open()",
        b"    Sheets(\"Summary\").Activate",
        b"End Sub"])),
    ("Module1", "standard", source([
        b'Attribute VB_Name = "Module1"',
        b"Option Explicit",
        b"Declare Function GetTickCount Lib \"kernel32\" () As Long",
        b"",
        b"' Totals every sheet",
        b"Public Function Total(ByVal r As Range) As Double",
        b"    Dim cell As Range: Total = 0",
        b"    For Each cell In r: Total = Total + cell.Value: Next",
        b"End Function"] + [b"' filler line %d with the same words again and again" % i for i in range(120)])),
    ("Class1", "class", source([
        b'Attribute VB_Name = "Class1"',
        b"Attribute VB_GlobalNameSpace = False",
        b"Attribute VB_Creatable = False",
        b"Attribute VB_PredeclaredId = False",
        b"Attribute VB_Exposed = False",
        b"Private mName As String",
        b"Public Property Get Name() As String",
        b"    Name = mName",
        b"End Property"])),
    ("UserForm1", "form", source([
        b'Attribute VB_Name = "UserForm1"',
        b"Attribute VB_Base = \"0{C62A69F0-16DC-11CE-9E98-00AA00574A4F}{2E3F6E4A-0F0C-4C36-8E2B-6D1A4A5E3C11}\"",
        b"Attribute VB_GlobalNameSpace = False",
        b"Attribute VB_Creatable = False",
        b"Attribute VB_PredeclaredId = True",
        b"Attribute VB_Exposed = False",
        b"Private Sub CommandButton1_Click()",
        b"    Sheets(\"Summary\").Range(\"A1\").Value = \"clicked\"",
        b"End Sub"])),
]

# A project in code page 932: a module whose name and text are Japanese.
JAPANESE_MODULES = [
    ("ThisDocument", "document", source([
        b'Attribute VB_Name = "ThisDocument"',
        b"Attribute VB_Base = \"1Normal.ThisDocument\"",
        b"Private Sub Document_Open()",
        b"End Sub"])),
    ("\u96c6\u8a08", "standard", source([
        "Attribute VB_Name = \"\u96c6\u8a08\"".encode("cp932"),
        "' \u5408\u8a08\u3092\u8a08\u7b97\u3059\u308b".encode("cp932"),
        "Public Sub \u8868\u793a()".encode("cp932"),
        "    MsgBox \"\u30c6\u30b9\u30c8\"".encode("cp932"),
        b"End Sub"])),
]


def project_text(modules, encoding):
    lines = [b'ID="{00000000-0000-0000-0000-000000000000}"']
    for name, kind, _ in modules:
        encoded = name.encode(encoding)
        if kind == "document":
            lines.append(b"Document=" + encoded + b"/&H00000000")
        elif kind == "standard":
            lines.append(b"Module=" + encoded)
        elif kind == "class":
            lines.append(b"Class=" + encoded)
        else:
            lines.append(b"BaseClass=" + encoded)
    lines += [b'Name="VBAProject"', b"", b"[Host Extender Info]", b"&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000"]
    return CRLF.join(lines) + CRLF


def project_storage(modules, code_page=1252, extra_vba=None):
    """The tree of a project storage: PROJECT, VBA/dir, VBA/_VBA_PROJECT, a
    stream per module (a performance cache in front of the compressed
    source, as Office writes it) and a designer storage per form."""
    encoding = "cp%d" % code_page
    vba = {"_VBA_PROJECT": b"\xCC\x61\xFF\xFF\x00\x00\x00"}
    listed = []
    storage = {"PROJECT": project_text(modules, encoding), "PROJECTwm": b"\0\0"}
    for index, (name, kind, text) in enumerate(modules):
        # A storage's names are told apart without regard to case: modules
        # whose names differ only in case need streams of other names.
        stream_name = name
        while stream_name.upper() in (taken.upper() for taken in vba):
            stream_name += "_"
        # A performance cache begins as Office's do, with 01 16 03 00.
        cache = b"\x01\x16\x03\x00" + bytes([(0xA5 + index) & 0xFF]) * (12 + 7 * (index % 8))
        vba[stream_name] = cache + compress(text)
        listed.append((name, stream_name, kind == "standard", len(cache)))
        if kind == "form":
            storage[stream_name] = {"\x01CompObj": b"\x01\xfe\0\0", "f": b"\0" * 40, "o": b"\0" * 8}
    vba["dir"] = compress(dir_stream(listed, code_page))
    if extra_vba:
        vba.update(extra_vba)
    storage["VBA"] = vba
    return storage


def xls(modules=EXCEL_MODULES, code_page=1252):
    return compound_file({"Workbook": b"\x09\x08" + b"\0" * 600, "_VBA_PROJECT_CUR": project_storage(modules, code_page)})


def doc(modules=JAPANESE_MODULES, code_page=932):
    return compound_file({"WordDocument": b"\xEC\xA5" + b"\0" * 700, "1Table": b"\0" * 100,
                          "Macros": project_storage(modules, code_page)})


def vba_project_bin(modules=EXCEL_MODULES, code_page=1252):
    return compound_file(project_storage(modules, code_page))


CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.ms-excel.sheet.macroEnabled.main+xml"/>'
    '</Types>')
PACKAGE_RELATIONSHIPS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'officeDocument" Target="xl/workbook.xml"/></Relationships>')
WORKBOOK_RELATIONSHIPS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId9" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" '
    'Target="vbaProject.bin"/></Relationships>')


def xlsm(project=None, compression=zipfile.ZIP_DEFLATED):
    """A macro-enabled workbook: its parts and their relationships, the
    workbook's to its VBA project part."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("_rels/.rels", PACKAGE_RELATIONSHIPS)
        package.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook/>')
        package.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELATIONSHIPS)
        package.writestr("xl/vbaProject.bin", project if project is not None else vba_project_bin())
    return buffer.getvalue()


class _Unseekable(io.RawIOBase):
    """A stream the package is written to in one pass, so that each part's
    sizes and checksum follow its data in a data descriptor."""

    def __init__(self):
        self.written = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.written += data
        return len(data)


def xlsm_streamed(project=None):
    out = _Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr("xl/vbaProject.bin", project if project is not None else vba_project_bin())
    return bytes(out.written)


def xlsm_zip64(project=None):
    """A package in the zip64 form: every size and offset in the headers
    all ones, the values in zip64 extra fields and the zip64 end records."""
    import zlib
    parts = [("[Content_Types].xml", CONTENT_TYPES.encode()), ("xl/vbaProject.bin", project if project is not None else vba_project_bin())]
    body, central = bytearray(), bytearray()
    for name, data in parts:
        packed = zlib.compressobj(6, zlib.DEFLATED, -15)
        deflated = packed.compress(data) + packed.flush()
        crc, encoded, offset = zlib.crc32(data), name.encode(), len(body)
        extra = struct.pack("<HHQQ", 1, 16, len(data), len(deflated))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                            len(encoded), len(extra)) + encoded + extra + deflated
        extra = struct.pack("<HHQQQ", 1, 24, len(data), len(deflated), offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x21, crc, 0xFFFFFFFF,
                               0xFFFFFFFF, len(encoded), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + encoded + extra
    directory_at, end64_at = len(body), len(body) + len(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(parts), len(parts), len(central),
                        directory_at)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end64_at, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(body + central + end64 + locator + end)


def xlsx_without_macros():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        package.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook/>')
    return buffer.getvalue()


def xls_without_macros():
    return compound_file({"Workbook": b"\x09\x08" + b"\0" * 600})


GOOD = {
    "Book.xls": xls,
    "Book.xlsm": lambda: xlsm(),
    "Japanese.doc": doc,
    "vbaProject.bin": vba_project_bin,
    "Streamed.xlsm": xlsm_streamed,
    "Zip64.xlsm": xlsm_zip64,
    "Plain.xlsx.xlsm": xlsx_without_macros,
    "Plain.xls": xls_without_macros,
}


# --- broken documents -------------------------------------------------------

def _patch(data, offset, replacement):
    data = bytearray(data)
    data[offset:offset + len(replacement)] = replacement
    return bytes(data)


def _directory_offset(data):
    first = struct.unpack_from("<I", data, 0x30)[0]
    return (first + 1) * 512


def _entry_offset(data, name):
    """Where the directory entry named `name` begins."""
    at = _directory_offset(data)
    encoded = name.encode("utf-16-le") + b"\0\0"
    while True:
        found = data.find(encoded, at)
        assert found >= 0, name
        if (found - _directory_offset(data)) % 128 == 0:
            return found
        at = found + 2


def _fat_offset(data):
    return (struct.unpack_from("<I", data, 0x4C)[0] + 1) * 512


def _cyclic_fat(data):
    # The directory's chain points back at itself.
    first = struct.unpack_from("<I", data, 0x30)[0]
    return _patch(data, _fat_offset(data) + 4 * first, struct.pack("<I", first))


def _dir_lies(size_claimed):
    """A project whose dir stream's name record claims `size_claimed` bytes."""
    listed = [("Module1", "Module1", True, 0)]
    raw = bytearray(dir_stream(listed, 1252))
    at = raw.find(struct.pack("<HI", 0x0004, len(b"VBAProject")))  # the project name record
    raw[at + 2:at + 6] = struct.pack("<I", size_claimed)
    storage = project_storage(EXCEL_MODULES[1:2])
    storage["VBA"]["dir"] = compress(bytes(raw))
    return compound_file({"_VBA_PROJECT_CUR": storage})


def _module_offset_lies():
    storage = project_storage(EXCEL_MODULES[1:2])
    listed = [("Module1", "Module1", True, 0x7FFFFFF0)]
    storage["VBA"]["dir"] = compress(dir_stream(listed, 1252))
    return compound_file({"_VBA_PROJECT_CUR": storage})


def _bad_source_compression():
    storage = project_storage(EXCEL_MODULES[1:2])
    # A chunk header without its signature bits after the cache bytes.
    storage["VBA"]["Module1"] = b"\xA5" * 16 + b"\x01\xff\x0f" + b"x" * 20
    return compound_file({"_VBA_PROJECT_CUR": storage})


def _copy_bomb():
    """Each chunk of 4096 bytes made by a few copy tokens: a dir stream
    that expands far past any honest size."""
    chunk = bytearray(b"\x02a")  # flags: a literal, then a copy
    chunk += struct.pack("<H", 4095 - 3)  # offset 1, the rest of the chunk
    body = bytes(chunk)
    container = b"\x01" + (struct.pack("<H", (len(body) + 2 - 3) | 0xB000) + body) * 20000
    storage = project_storage(EXCEL_MODULES[1:2])
    storage["VBA"]["dir"] = container
    return compound_file({"_VBA_PROJECT_CUR": storage})


def _zip_bomb():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("xl/vbaProject.bin", b"\0" * (64 << 20))
    return buffer.getvalue()


def _zip_size_lies():
    data = bytearray(xlsm(compression=zipfile.ZIP_STORED))
    # The central directory's uncompressed size of the part, made smaller.
    name = b"xl/vbaProject.bin"
    central = data.rfind(b"PK\x01\x02" , 0)
    while central >= 0 and data[central + 46:central + 46 + len(name)] != name:
        central = data.rfind(b"PK\x01\x02", 0, central)
    size = struct.unpack_from("<I", data, central + 24)[0]
    struct.pack_into("<I", data, central + 24, size // 2)
    local = data.rfind(b"PK\x03\x04", 0, data.find(name, 0) + 1)
    struct.pack_into("<I", data, local + 22, size // 2)
    return bytes(data)


def _part_headers(data, name=b"xl/vbaProject.bin"):
    """Where the part's central directory entry and local header begin."""
    central = data.rfind(b"PK\x01\x02")
    while central >= 0 and data[central + 46:central + 46 + len(name)] != name:
        central = data.rfind(b"PK\x01\x02", 0, central)
    return central, struct.unpack_from("<I", data, central + 42)[0]


def _zip_part_patched(central_field, local_field, change, compression=zipfile.ZIP_DEFLATED):
    """The workbook with one field of its project part's headers changed:
    `central_field` of the central directory entry and, when given,
    `local_field` of the local header, each to change(old value)."""
    data = bytearray(xlsm(compression=compression))
    central, local = _part_headers(data)
    width = 2 if central_field in (10,) else 4
    form = "<H" if width == 2 else "<I"
    value = change(struct.unpack_from(form, data, central + central_field)[0])
    struct.pack_into(form, data, central + central_field, value)
    if local_field is not None:
        struct.pack_into(form, data, local + local_field, value)
    return bytes(data)


def _zip_entries_lie():
    data = bytearray(xlsm())
    end = data.rfind(b"PK\x05\x06")
    count = struct.unpack_from("<H", data, end + 10)[0]
    struct.pack_into("<HH", data, end + 8, count + 40, count + 40)
    return bytes(data)


def _encrypted_ooxml():
    return compound_file({"EncryptionInfo": b"\x04\x00\x04\x00" + b"\0" * 200, "EncryptedPackage": b"\0" * 5000})


def _huge_stream_size():
    data = xls()
    at = _entry_offset(data, "Module1")
    return _patch(data, at + 0x78, struct.pack("<I", 0xFFFFFFF0))


def _directory_tree_loop():
    data = xls()
    at = _entry_offset(data, "VBA")
    # The VBA storage's child tree names the storage itself as a sibling
    # of its children.
    child = struct.unpack_from("<I", data, at + 0x4C)[0]
    child_at = _directory_offset(data) + 128 * child
    return _patch(data, child_at + 0x44, struct.pack("<I", child))


def _fat_past_end():
    data = xls()
    return _patch(data, 0x4C, struct.pack("<I", 0x00FFFFFF))


# name, bytes, words the message must hold
BAD = [
    ("truncated.xls", lambda: xls()[:1500], "chain"),
    ("header-only.xls", lambda: xls()[:512], "allocation table"),
    ("not-a-document.xls", lambda: b"PK\x03\x04" + b"\0" * 40, "zip"),
    ("cyclic-chain.xls", lambda: _cyclic_fat(xls()), "loops"),
    ("tree-loop.xls", _directory_tree_loop, "loops"),
    ("fat-past-end.xls", _fat_past_end, "past the file's end"),
    ("huge-stream.xls", _huge_stream_size, "more bytes than the file holds"),
    ("dir-lies.xls", lambda: _dir_lies(0x7FFFFFFF), "past the directory's end"),
    ("offset-lies.xls", _module_offset_lies, "offset"),
    ("bad-compression.xls", _bad_source_compression, "signature"),
    ("copy-bomb.xls", _copy_bomb, "expands"),
    ("zip-bomb.xlsm", _zip_bomb, "expands"),
    ("zip-size-lies.xlsm", _zip_size_lies, "zip"),
    ("encrypted.xlsm", _encrypted_ooxml, "encrypted"),
    ("truncated.xlsm", lambda: xlsm()[:-30], "zip"),
    ("zip-crc.xlsm", lambda: _zip_part_patched(16, 14, lambda crc: crc ^ 1), "CRC-32"),
    ("zip-inflates-past.xlsm", lambda: _zip_part_patched(24, 22, lambda size: size // 2), "larger than it claims"),
    ("zip-inflates-short.xlsm", lambda: _zip_part_patched(24, 22, lambda size: size + 1000), "smaller than it claims"),
    ("zip-stored-short.xlsm", lambda: _zip_part_patched(24, 22, lambda size: size + 1000, zipfile.ZIP_STORED),
     "smaller than it claims"),
    ("zip-data-cut.xlsm", lambda: _zip_part_patched(20, 18, lambda size: 10), "ends before its last block"),
    ("zip-local-disagrees.xlsm", lambda: _zip_part_patched(16, None, lambda crc: crc ^ 1), "disagrees"),
    ("zip-method.xlsm", lambda: _zip_part_patched(10, 8, lambda method: 12), "method 12"),
    ("zip-part-past-end.xlsm", lambda: _zip_part_patched(42, None, lambda offset: 1 << 30), "past the file's end"),
    ("zip-data-past-directory.xlsm", lambda: _zip_part_patched(20, 18, lambda size: size + 4000),
     "runs into the central directory"),
    ("zip-entries-lie.xlsm", _zip_entries_lie, "fewer entries than it claims"),
]


# The modules each good document holds, and its code page.
PROJECTS = {
    "Book.xls": (EXCEL_MODULES, 1252),
    "Book.xlsm": (EXCEL_MODULES, 1252),
    "Japanese.doc": (JAPANESE_MODULES, 932),
    "vbaProject.bin": (EXCEL_MODULES, 1252),
    "Streamed.xlsm": (EXCEL_MODULES, 1252),
    "Zip64.xlsm": (EXCEL_MODULES, 1252),
}
EXTENSIONS = {"standard": "bas", "class": "cls", "document": "cls", "form": "frm"}


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "bad"), exist_ok=True)
    for name, make in GOOD.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
    # expected.tsv: document, module, kind, code page, the file holding the
    # module's source under expected/.
    with open(os.path.join(out, "expected.tsv"), "w", encoding="utf-8") as table:
        for document, (modules, code_page) in PROJECTS.items():
            os.makedirs(os.path.join(out, "expected", document), exist_ok=True)
            for module, kind, text in modules:
                file_name = "%s.%s" % (module, EXTENSIONS[kind])
                with open(os.path.join(out, "expected", document, file_name), "wb") as f:
                    f.write(text)
                table.write("%s\t%s\t%s\t%d\t%s\n" % (document, module, kind, code_page,
                                                       os.path.join("expected", document, file_name)))
    with open(os.path.join(out, "bad", "expected.tsv"), "w") as table:
        for name, make, words in BAD:
            with open(os.path.join(out, "bad", name), "wb") as f:
                f.write(make())
            table.write("%s\t%s\n" % (name, words))


if __name__ == "__main__":
    main()

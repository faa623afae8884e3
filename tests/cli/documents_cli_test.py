#!/usr/bin/env python3
"""End-to-end tests of the tarnel command on Office documents: documents
written by tests/documents/make_documents.py, good and broken, read like
folders of their VBA modules.

    documents_cli_test.py --tarnel PATH [--sanitized] [--wine] [TestCase ...]

--wine: PATH is tarnel.exe, run under Wine (under_wine.py).
"""

import argparse
import json
import os
import io
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "documents"))
import make_documents as documents  # noqa: E402
from cli_test import SCHEMA, schema_problems  # noqa: E402
import under_wine  # noqa: E402

TARNEL = ""
SANITIZED = False


def run(*args, cwd=None, timeout=120):
    return subprocess.run([TARNEL, *args], cwd=cwd, capture_output=True, timeout=timeout)


def run_measured(*args, cwd=None):
    """Runs tarnel; its exit status, standard error and largest resident
    size in KiB."""
    process = subprocess.Popen([TARNEL, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, err = process.communicate(timeout=120)
    usage = os.wait4(process.pid, 0)[2] if process.returncode is None else None
    return process.returncode, err, usage


class DocumentTree(unittest.TestCase):
    """A folder holding the generated documents, beside VB source files."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarnel-documents-")
        self.addCleanup(shutil.rmtree, self.root)
        self.write("Book.xls", documents.xls())
        self.write("Book.xlsm", documents.xlsm())
        self.write("Japanese.doc", documents.doc())
        self.write("plain/Plain.xls", documents.xls_without_macros())
        self.write("plain/Plain.XLSM", documents.xlsx_without_macros())
        self.write("plain/table.xls", b"a,b,c\r\n1,2,3\r\n")
        self.write("src/Tool.bas", b'Attribute VB_Name = "Tool"\r\nSub Go()\r\n    Sheets(1).Select\r\nEnd Sub\r\n')

    def write(self, name, data):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def tarnel(self, *args):
        return run(*args, cwd=self.root)


def source_of(document, module):
    modules, _ = documents.PROJECTS[document]
    return next(text for name, _, text in modules if name == module)


class NamesAndLines(DocumentTree):
    def test_grep_names_document_and_module(self):
        result = self.tarnel("grep", "-n", "Sheets", ".")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(), [
            './Book.xls{ThisWorkbook.cls}:8:    Sheets("Summary").Activate',
            './Book.xls{UserForm1.frm}:8:    Sheets("Summary").Range("A1").Value = "clicked"',
            './Book.xlsm{ThisWorkbook.cls}:8:    Sheets("Summary").Activate',
            './Book.xlsm{UserForm1.frm}:8:    Sheets("Summary").Range("A1").Value = "clicked"',
            "./src/Tool.bas:3:    Sheets(1).Select",
        ])
        self.assertEqual(result.stderr, b"")

    def test_a_document_in_a_folder_named_with_the_path_separator(self):
        self.write("deep/Book.xlsm", documents.xlsm())
        result = self.tarnel("grep", "-c", "Sub", "deep", "--path-separator", "\\")
        self.assertEqual(result.stdout.decode().splitlines(), [
            "deep\\Book.xlsm{ThisWorkbook.cls}:2", "deep\\Book.xlsm{Module1.bas}:0", "deep\\Book.xlsm{Class1.cls}:0",
            "deep\\Book.xlsm{UserForm1.frm}:2"])
        report = json.loads(self.tarnel("scan", "--json", "--by", "folder", "deep", "--path-separator", "\\").stdout)
        self.assertEqual([row["name"] for row in report["rows"]], ["deep"])

    def test_a_document_named_alone_is_a_folder_of_modules(self):
        result = self.tarnel("grep", "-c", "Sub", "Book.xlsm")
        self.assertEqual(result.stdout.decode().splitlines(), [
            "Book.xlsm{ThisWorkbook.cls}:2", "Book.xlsm{Module1.bas}:0", "Book.xlsm{Class1.cls}:0",
            "Book.xlsm{UserForm1.frm}:2"])

    def test_modules_are_their_stored_bytes(self):
        # expand passes lines without tabs through: the output is the source.
        for document in ("Book.xls", "Book.xlsm"):
            for module, kind, text in documents.EXCEL_MODULES:
                shown = "%s{%s.%s}" % (document, module, documents.EXTENSIONS[kind])
                result = self.tarnel("expand", "-H", document)
                prefix = shown.encode() + b":"
                # FILE:LINE: in front of each line.
                lines = [line[len(prefix):].split(b":", 1)[1] for line in result.stdout.splitlines(keepends=True)
                         if line.startswith(prefix)]
                self.assertEqual(b"".join(lines), text, shown)

    def test_scan_by_file_gives_a_row_for_each_module(self):
        result = self.tarnel("scan", "--by", "file", "--json", "--sort", "name", ".")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        with open(SCHEMA) as f:
            schema = json.load(f)
        self.assertEqual(schema_problems(report, schema, schema), [])
        self.assertIn("module", report["largest_files"][0])
        modules = [(row.get("document"), row.get("module")) for row in report["rows"]]
        self.assertIn(("./Book.xlsm", "Module1.bas"), modules)
        self.assertIn(("./Japanese.doc", "\u96c6\u8a08.bas"), modules)
        self.assertIn((None, None), modules)  # src/Tool.bas
        self.assertEqual(report["files"], 4 + 4 + 2 + 1)
        module1 = next(row for row in report["rows"] if row["name"] == "./Book.xlsm{Module1.bas}")
        self.assertEqual(module1["lines"], source_of("Book.xlsm", "Module1").count(b"\r\n"))

    def test_scan_by_type_counts_modules_by_their_extension(self):
        result = self.tarnel("scan", "--json", "Book.xls")
        rows = {row["name"]: row["files"] for row in json.loads(result.stdout)["rows"]}
        self.assertEqual(rows, {"bas": 1, "cls": 2, "frm": 1})


class ManyDocuments(DocumentTree):
    def test_documents_read_ahead_keep_the_walks_order(self):
        # Documents are read by other threads ahead of the walk: the output
        # is the same with every job count, broken documents included.
        for index in range(40):
            modules = [("Module%d" % k, "standard", b"Sub S%d_%d()\r\n    Sheets(%d).Select\r\nEnd Sub\r\n" % (index, k, k))
                       for k in range(1 + index % 5)]
            self.write("many/%02d/Book%02d.%s" % (index % 7, index, ("xls", "xlsm", "doc")[index % 3]),
                       documents.xlsm(documents.vba_project_bin(modules)) if index % 3 == 1 else documents.xls(modules))
            if index % 9 == 0:
                self.write("many/%02d/Broken%02d.xls" % (index % 7, index), documents.xls()[:1500])
            self.write("many/%02d/Src%02d.bas" % (index % 7, index), b"x = Sheets(1)\r\n")
        outputs = set()
        for jobs in ("1", "2", "8"):
            result = self.tarnel("grep", "-n", "-j", jobs, "Sheets", "many")
            self.assertEqual(result.returncode, 2)
            outputs.add((result.stdout, result.stderr))
        self.assertEqual(len(outputs), 1)
        stdout, stderr = outputs.pop()
        self.assertEqual(stdout.count(b"}:2:"), sum(1 + i % 5 for i in range(40)))
        self.assertEqual(stderr.count(b"Broken"), 5)
        extracted = self.tarnel("extract", "-j", "8", "-o", "out", "many")
        self.assertEqual(extracted.returncode, 2)
        files = sum(len(names) for _, _, names in os.walk(os.path.join(self.root, "out")))
        self.assertEqual(files, sum(1 + i % 5 for i in range(40)))


class LargeProjects(DocumentTree):
    def test_a_project_of_thousands_of_modules(self):
        modules = [("M%04d" % k, "standard", b"Sub S%d()\r\nEnd Sub\r\n" % k) for k in range(3000)]
        self.write("Large.xls", documents.xls(modules))
        result = self.tarnel("scan", "--json", "--by", "file", "--top", "0", "Large.xls")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        self.assertEqual(report["files"], 3000)
        self.assertEqual(report["lines"], 6000)
        self.assertEqual(report["rows"][0]["module"], "M0000.bas")


class WalkChoices(DocumentTree):
    def shown(self, *args):
        result = self.tarnel("scan", "--by", "file", "--json", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(row["name"].removeprefix("./") for row in json.loads(result.stdout)["rows"])

    def test_a_walk_takes_documents_in_any_case(self):
        os.rename(os.path.join(self.root, "Book.xlsm"), os.path.join(self.root, "BOOK.XLSM"))
        self.assertIn("BOOK.XLSM{Module1.bas}", self.shown("."))

    def test_documents_without_a_project_and_text_named_xls_are_left_out_of_walks(self):
        self.assertEqual(self.shown("plain"), [])
        self.assertEqual(self.tarnel("scan", "plain").stderr, b"")

    def test_a_named_text_file_with_an_office_name_is_read_as_text(self):
        self.assertEqual(self.shown("plain/table.xls"), ["plain/table.xls"])

    def test_no_documents_leaves_them_out_unless_named(self):
        self.assertEqual(self.shown("--no-documents", "."), ["src/Tool.bas"])
        self.assertEqual(len(self.shown("--no-documents", "Book.xls")), 4)

    def test_type_names_documents(self):
        self.assertEqual(self.shown("-t", "xlsm", "."), ["Book.xlsm{Class1.cls}", "Book.xlsm{Module1.bas}",
                                                         "Book.xlsm{ThisWorkbook.cls}", "Book.xlsm{UserForm1.frm}"])
        self.assertEqual(len(self.shown("--no-documents", "-t", "doc", "-t", "bas", ".")), 3)
        self.assertNotIn("Book.xls{Module1.bas}", self.shown("-T", "xls", "."))

    def test_a_project_file_named_on_the_command_line(self):
        self.write("vbaProject.bin", documents.vba_project_bin())
        self.assertEqual(len(self.shown("vbaProject.bin")), 4)


class CodePages(DocumentTree):
    # 示 in code page 932 is 8E A6; 表 before it ends in 5C, a backslash when
    # read byte by byte, where a token would end.
    SHOWN = "\u793a".encode("cp932")

    @under_wine.not_under_wine(under_wine.ARGUMENT_BYTES)
    def test_a_project_is_read_in_its_code_page(self):
        result = self.tarnel("grep", "-c", self.SHOWN, "Japanese.doc")
        # Module names are shown in UTF-8.
        self.assertEqual(result.stdout.decode("utf-8").splitlines(),
                         ["Japanese.doc{ThisDocument.cls}:0", "Japanese.doc{\u96c6\u8a08.bas}:0"])

    @under_wine.not_under_wine(under_wine.ARGUMENT_BYTES)
    def test_encoding_overrides_the_project(self):
        result = self.tarnel("grep", "-c", "--encoding", "bytes", self.SHOWN, "Japanese.doc")
        self.assertEqual(result.stdout.decode("utf-8").splitlines(),
                         ["Japanese.doc{ThisDocument.cls}:0", "Japanese.doc{\u96c6\u8a08.bas}:1"])

    def test_the_source_keeps_its_code_page(self):
        result = self.tarnel("strip", "Japanese.doc")
        self.assertIn("Public Sub \u8868\u793a()".encode("cp932"), result.stdout)


class Rewrites(DocumentTree):
    def test_in_place_refuses_a_named_document(self):
        before = open(os.path.join(self.root, "Book.xlsm"), "rb").read()
        result = self.tarnel("strip", "--in-place", "Book.xlsm", "src/Tool.bas")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"Book.xlsm: an Office document cannot be rewritten in place", result.stderr)
        self.assertEqual(open(os.path.join(self.root, "Book.xlsm"), "rb").read(), before)

    def test_in_place_walks_past_documents(self):
        before = open(os.path.join(self.root, "Book.xls"), "rb").read()
        result = self.tarnel("swapcase", "--in-place", ".")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(open(os.path.join(self.root, "Book.xls"), "rb").read(), before)
        self.assertIn(b"sUB gO()", open(os.path.join(self.root, "src/Tool.bas"), "rb").read())


class Extract(DocumentTree):
    def test_writes_every_module_byte_for_byte(self):
        self.write("deep/er/Book.xlsm", documents.xlsm())
        result = self.tarnel("extract", "-o", "out", "Book.xls", "Japanese.doc", "deep", "src")
        self.assertEqual(result.returncode, 0, result.stderr)
        written = {}
        for folder, _, files in os.walk(os.path.join(self.root, "out")):
            for name in files:
                path = os.path.join(folder, name)
                written[os.path.relpath(path, os.path.join(self.root, "out"))] = open(path, "rb").read()
        expected = {}
        for document, shown in (("Book.xls", "Book.xls"), ("Japanese.doc", "Japanese.doc"),
                                ("Book.xlsm", "deep/er/Book.xlsm")):
            modules, _ = documents.PROJECTS[document]
            for name, kind, text in modules:
                expected["%s/%s.%s" % (shown, name, documents.EXTENSIONS[kind])] = text
        self.assertEqual(written, expected)

    def test_a_tar_stream_on_standard_output(self):
        deep = "d" * 60 + "/" + "e" * 60 + "/Book.xlsm"
        self.write(deep, documents.xlsm())
        result = self.tarnel("extract", "-o", "-", "Book.xls", deep)
        self.assertEqual(result.returncode, 0, result.stderr)
        with tarfile.open(fileobj=io.BytesIO(result.stdout)) as archive:
            members = {member.name: archive.extractfile(member).read() for member in archive.getmembers()}
        expected = {}
        for document in ("Book.xls", deep):
            for name, kind, text in documents.EXCEL_MODULES:
                expected["%s/%s.%s" % (document, name, documents.EXTENSIONS[kind])] = text
        self.assertEqual(members, expected)
        # --path-separator changes the names printed, never the paths written.
        shown = self.tarnel("extract", "-o", "-", "Book.xls", deep, "--path-separator", "\\")
        self.assertEqual((shown.returncode, shown.stdout), (0, result.stdout))

    def test_the_output_folder_is_taken_as_given(self):
        os.makedirs(os.path.join(self.root, "here"))
        result = run("extract", "-o", "../made/inside", "../Book.xls", cwd=os.path.join(self.root, "here"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "made/inside/__/Book.xls/Module1.bas")))

    def test_names_stay_inside_the_output_folder(self):
        hostile = [("../../escaped", "standard", b"Sub A()\r\nEnd Sub\r\n"),
                   ("\x1b[31mred/x", "class", b"Sub B()\r\nEnd Sub\r\n"),
                   ("a/b", "standard", b"' one\r\n"), ("a\\b", "standard", b"' two\r\n"),
                   (".hidden", "standard", b"' dot\r\n")]
        self.write("up/Hostile.xls", documents.xls(hostile))
        result = self.tarnel("extract", "-o", "out", "../" + os.path.basename(self.root) + "/up/Hostile.xls")
        self.assertEqual(result.returncode, 0, result.stderr)
        files = []
        for folder, _, names in os.walk(self.root):
            files += [os.path.relpath(os.path.join(folder, name), self.root) for name in names]
        base = "out/__/%s/up/Hostile.xls/" % os.path.basename(self.root)
        self.assertEqual(sorted(f for f in files if f.startswith("out/")), sorted(base + name for name in [
            "_.._.._escaped.bas", "_[31mred_x.cls", "a_b.bas", "a_b~2.bas", "_.hidden.bas"]))
        self.assertEqual(open(os.path.join(self.root, base + "a_b~2.bas"), "rb").read(), b"' two\r\n")

    def test_documents_that_would_share_a_folder_are_kept_apart(self):
        # .. becomes __ and an absolute path lies under the output folder as a
        # relative one does: documents of other paths that would land in one
        # folder (and write their modules over each other's) get folders of
        # their own, the later ~2, in the folder output and the tar stream
        # alike. A name that clashes with none (a:b, then a_b) stays as it is.
        def project(tag):
            return [(name, "standard", b"' %s of %s\r\n" % (name.encode(), tag)) for name in ("Module1", "a:b", "a_b")]
        here = os.path.join(self.root, "here")
        first = os.path.join(*[part for part in self.root.split(os.sep) if part])
        for document, tag in (("Up.xls", b"up"), ("here/__/Up.xls", b"down"),
                              ("Abs.xls", b"absolute"), (os.path.join("here", first, "Abs.xls"), b"relative")):
            self.write(document, documents.xls(project(tag)))
        operands = ["../Up.xls", "__/Up.xls", os.path.join(self.root, "Abs.xls"), os.path.join(first, "Abs.xls")]
        result = run("extract", "-o", "out", *operands, cwd=here)
        self.assertEqual(result.returncode, 0, result.stderr)
        written = {}
        for folder, _, files in os.walk(os.path.join(here, "out")):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    written[os.path.relpath(path, os.path.join(here, "out"))] = f.read()
        numbered = first.split(os.sep)
        numbered[0] += "~2"
        expected = {}
        for folder, tag in (("__/Up.xls", b"up"), ("__~2/Up.xls", b"down"),
                            (os.path.join(first, "Abs.xls"), b"absolute"),
                            (os.path.join(*numbered, "Abs.xls"), b"relative")):
            for name in ("Module1", "a:b", "a_b"):
                written_as = name
                if under_wine.ACTIVE:  # no Windows name holds a colon: a:b is a_b there, and a_b then a_b~2
                    written_as = {"a:b": "a_b", "a_b": "a_b~2"}.get(name, name)
                expected[f"{folder}/{written_as}.bas"] = b"' %s of %s\r\n" % (name.encode(), tag)
        self.assertEqual(written, expected)
        streamed = run("extract", "-o", "-", *operands, cwd=here)
        self.assertEqual(streamed.returncode, 0, streamed.stderr)
        with tarfile.open(fileobj=io.BytesIO(streamed.stdout)) as archive:
            members = {member.name: archive.extractfile(member).read() for member in archive.getmembers()}
        self.assertEqual(members, expected)

    def test_says_what_holds_no_project(self):
        result = self.tarnel("extract", "-o", "out", "plain/Plain.xls", "src/Tool.bas", "Book.xls")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"plain/Plain.xls: holds no VBA project", result.stderr)
        self.assertIn(b"src/Tool.bas: not an Office document", result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.root, "out/Book.xls/Module1.bas")))

    @under_wine.not_under_wine(under_wine.SYMLINKS)
    def test_does_not_write_through_a_link(self):
        os.makedirs(os.path.join(self.root, "out"))
        os.makedirs(os.path.join(self.root, "elsewhere"))
        os.symlink(os.path.join(self.root, "elsewhere"), os.path.join(self.root, "out", "Book.xls"))
        result = self.tarnel("extract", "-o", "out", "Book.xls")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"Book.xls: cannot make its folder", result.stderr)
        self.assertEqual(os.listdir(os.path.join(self.root, "elsewhere")), [])


class AnotherReader(DocumentTree):
    """The test documents, read by libgsf's gsf-vba-dump as well: the
    generator writes what another reader takes, and both read the same
    sources (gsf-vba-dump leaves a stray byte after some modules, and does
    not find a module whose stream name is not ASCII)."""

    def test_gsf_vba_dump_reads_the_same_modules(self):
        if shutil.which("gsf-vba-dump") is None:
            self.skipTest("gsf-vba-dump (libgsf-bin) is not installed")
        for document in ("Book.xls", "Book.xlsm", "Japanese.doc"):
            with self.subTest(document):
                dumped = subprocess.run(["gsf-vba-dump", document], cwd=self.root, capture_output=True).stdout
                found = dict(re.findall(rb'<module name="([^"]+)">\n<!\[CDATA\[(.*?)\]\]>\n</module>', dumped, re.S))
                modules, _ = documents.PROJECTS[document]
                self.assertEqual(set(found), {name.encode() for name, _, _ in modules if name.isascii()})
                ours = self.tarnel("extract", "-o", "-", document).stdout
                with tarfile.open(fileobj=io.BytesIO(ours)) as archive:
                    extracted = [archive.extractfile(member).read() for member in archive.getmembers()]
                for (name, _, text), mine in zip(modules, extracted):
                    self.assertEqual(mine, text)
                    if not name.isascii():
                        continue
                    theirs = found[name.encode()]
                    self.assertTrue(theirs == text or (theirs.startswith(text) and len(theirs) - len(text) <= 2),
                                    (name, theirs[-20:]))


class BadDocuments(DocumentTree):
    def test_each_is_named_and_the_run_goes_on(self):
        for name, make, words in documents.BAD:
            with self.subTest(name):
                self.write("bad/" + name, make())
                result = self.tarnel("grep", "-n", "Sheets", "bad/" + name, "Book.xlsm")
                self.assertEqual(result.returncode, 2)
                message = result.stderr.decode()
                self.assertTrue(message.startswith("tarnel: bad/%s: " % name), message)
                self.assertIn(words, message)
                self.assertIn(b"Book.xlsm{ThisWorkbook.cls}:8:", result.stdout)

    def test_memory_and_time_stay_bounded(self):
        for name in ("zip-bomb.xlsm", "copy-bomb.xls"):
            with self.subTest(name):
                make = next(make for bad, make, _ in documents.BAD if bad == name)
                self.write("bad/" + name, make())
                process = subprocess.Popen([TARNEL, "scan", "bad/" + name], cwd=self.root,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 2, err)
                self.assertIn(b"expands to more than 32 times its size", err)
        if SANITIZED:
            return
        # Each bomb expands to 64 MiB or more; the run stays far below that.
        self.write("bad/zip-bomb.xlsm", dict((n, m) for n, m, _ in documents.BAD)["zip-bomb.xlsm"]())
        pid = os.fork()
        if pid == 0:
            os.chdir(self.root)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 2)
            os.execv(TARNEL, [TARNEL, "scan", "-j", "1", "bad/zip-bomb.xlsm"])
        _, status, usage = os.wait4(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 2)
        self.assertLess(usage.ru_maxrss, 48 * 1024)


def main():
    global TARNEL, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnel", required=True)
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--wine", action="store_true", help="--tarnel names tarnel.exe, to be run under Wine")
    args, rest = parser.parse_known_args()
    TARNEL = under_wine.launcher(args.tarnel) if args.wine else os.path.abspath(args.tarnel)
    SANITIZED = args.sanitized
    program = unittest.main(argv=[sys.argv[0], *rest], verbosity=1, exit=False)
    if args.wine:
        print(under_wine.summary(program.result))
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

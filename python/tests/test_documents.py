"""vba_modules: the VBA modules of Office documents, and scan over them, on
documents that tests/documents/make_documents.py writes."""

import sys

import pytest

import tarnel
from conftest import REPOSITORY

sys.dont_write_bytecode = True
sys.path.insert(0, str(REPOSITORY / "tests" / "documents"))
import make_documents as documents  # noqa: E402


def expected(modules, code_page):
    return [{"name": name, "kind": kind, "code_page": code_page, "source": text} for name, kind, text in modules]


@pytest.mark.parametrize("make,modules,code_page", [
    (documents.xls, documents.EXCEL_MODULES, 1252),
    (documents.xlsm, documents.EXCEL_MODULES, 1252),
    (documents.doc, documents.JAPANESE_MODULES, 932),
    (documents.vba_project_bin, documents.EXCEL_MODULES, 1252),
])
def test_modules_from_bytes_and_from_a_path(tmp_path, make, modules, code_page):
    data = make()
    path = tmp_path / "document"
    path.write_bytes(data)
    assert tarnel.vba_modules(data) == expected(modules, code_page)
    assert tarnel.vba_modules(path) == expected(modules, code_page)
    assert tarnel.vba_modules(bytearray(data)) == expected(modules, code_page)


def test_a_document_without_a_project_has_no_modules():
    assert tarnel.vba_modules(documents.xls_without_macros()) == []
    assert tarnel.vba_modules(documents.xlsx_without_macros()) == []


@pytest.mark.parametrize("name,make,words", documents.BAD, ids=[bad[0] for bad in documents.BAD])
def test_a_broken_document_is_a_value_error(tmp_path, name, make, words):
    path = tmp_path / name
    path.write_bytes(make())
    with pytest.raises(ValueError, match=words):
        tarnel.vba_modules(make())
    with pytest.raises(ValueError) as raised:
        tarnel.vba_modules(path)
    assert str(raised.value).startswith(str(path) + ": ") and words in str(raised.value)


def test_a_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        tarnel.vba_modules(tmp_path / "missing.xlsm")


def test_scan_reads_documents_as_folders_of_modules(tmp_path):
    (tmp_path / "Book.xlsm").write_bytes(documents.xlsm())
    (tmp_path / "Tool.bas").write_bytes(b"Sub A()\r\nEnd Sub\r\n")
    report = tarnel.scan(tmp_path, by="file", sort="name")
    modules = sorted(row["module"] for row in report["rows"] if "module" in row)
    assert modules == ["Class1.cls", "Module1.bas", "ThisWorkbook.cls", "UserForm1.frm"]
    assert report["files"] == 5

"""scan: the figures of `tarnel scan --json`, from the command's own code."""

import json
import pathlib

import pytest

import tarnel
from conftest import REPOSITORY, SAMPLE, run_command

PROJECT = REPOSITORY / "tests" / "cli" / "testdata" / "project"


def command_report(command, *arguments):
    return json.loads(run_command(command, "scan", "--json", *arguments))


@pytest.mark.parametrize("jobs", [1, 0, 8])
def test_scan_gives_the_report_of_tarnel_scan_json(tarnel_command, jobs):
    assert tarnel.scan(str(SAMPLE), jobs) == command_report(tarnel_command, "-j", str(jobs), str(SAMPLE))
    both = [SAMPLE / "Common", PROJECT]
    assert tarnel.scan(both, jobs, top=3) == command_report(tarnel_command, "--top", "3", *map(str, both))


@pytest.mark.parametrize("by,sort", [("folder", "name"), ("file", "lines"), ("type", "bytes"), ("file", "designer")])
def test_scan_takes_the_commands_views(tarnel_command, by, sort):
    assert tarnel.scan(SAMPLE, by=by, sort=sort) == command_report(tarnel_command, "--by", by, "--sort", sort,
                                                                  str(SAMPLE))


def test_scan_counts_what_the_command_counts_in_a_tree_of_odd_files(tmp_path, tarnel_command):
    (tmp_path / "long.bas").write_bytes(b"a = 1\r\n" + b"x" * 70000 + b"\nb ' c")
    (tmp_path / "binary.frm").write_bytes(b"\x00\x01form")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "Lower.cls").write_bytes(b"Dim x\nx = 1: y = 2 rem r\n")
    report = tarnel.scan(bytes(tmp_path), top=0)
    assert report == command_report(tarnel_command, "--top", "0", str(tmp_path))
    assert (report["files"], report["binary_files_skipped"], report["long_lines"]) == (2, 1, 1)


def test_scan_refuses_what_is_no_path():
    with pytest.raises(ValueError, match="at least one path"):
        tarnel.scan([])
    with pytest.raises(TypeError, match="paths must be"):
        tarnel.scan(5)
    with pytest.raises(OverflowError, match="jobs must be 0 to 1,024"):
        tarnel.scan(pathlib.Path(SAMPLE), 5000)
    with pytest.raises(ValueError, match="by must be one of type, folder, file"):
        tarnel.scan(SAMPLE, by="kind")

"""Test set-up: the package of the build tree, the tarnel command, files.

ctest runs these with TARNEL_PYTHON_PATH (the build tree's folder that holds
the package) and TARNEL_COMMAND (the built command); without the first the
installed package is tested.
"""

import os
import pathlib
import subprocess
import sys

import pytest

if os.environ.get("TARNEL_PYTHON_PATH"):
    sys.path.insert(0, os.environ["TARNEL_PYTHON_PATH"])

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = REPOSITORY / "sample"


@pytest.fixture(scope="session")
def tarnel_command():
    command = os.environ.get("TARNEL_COMMAND")
    if not command:
        pytest.skip("TARNEL_COMMAND names no tarnel command to compare with")
    return command


def run_command(command, *arguments):
    """The command's standard output, as bytes, read through a pipe."""
    done = subprocess.run([command, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode in (0, 1), done.stderr.decode(errors="replace")
    return done.stdout


def split_lines(data):
    """The lines of data as the command reads them: (text, end) pairs, the end
    CRLF, LF, or on a last line CR or nothing."""
    lines = []
    at = 0
    while at < len(data):
        feed = data.find(b"\n", at)
        whole = data[at:] if feed < 0 else data[at : feed + 1]
        at = len(data) if feed < 0 else feed + 1
        text = whole[:-1] if whole.endswith(b"\n") else whole
        if text.endswith(b"\r"):
            text = text[:-1]
        lines.append((text, whole[len(text) :]))
    return lines

"""The command's tests run on tarnel.exe under Wine (--wine): the program
--tarnel names is started through a launcher called tarnel that hands it
its arguments under wine, and each test that Windows or Wine cannot run is
skipped there with its reason. The launcher gives every subcommand that
walks --path-separator /, unless the arguments name a separator: the tests
compare names as the Linux command prints them, and a walk on Windows joins
names with a backslash. scripts/test-windows runs the groups so and
reads the line summary() prints; docs/cli.md lists what is skipped.
"""

import atexit
import functools
import os
import shlex
import shutil
import tempfile
import unittest

ACTIVE = False

# Why a test cannot run on tarnel.exe under Wine.
ARGUMENT_BYTES = "a Windows command line is UTF-16 text: it cannot carry argument bytes that are not UTF-8"
LONG_ARGUMENT = "a Windows command line holds at most 32,767 characters"
NAME_BYTES = "Windows names are UTF-16: a file name whose bytes are not UTF-8 does not come back as those bytes"
NOBODY = "it runs the program as the user nobody, who cannot use the Wine prefix"
MODES = "Windows has no POSIX modes, owners, ACLs or extended attributes for a rewrite to keep"
FILE_SIZE_LIMIT = "a file size limit (RLIMIT_FSIZE, SIGXFSZ) is POSIX's; Wine reports it as an I/O error"
PROCESS_IDS = ("a new file's name holds its writer's Windows process id, which a Linux process id is not "
               "(compare_command.py ends a Windows run from outside)")
CLOSED_INPUT = "a closed descriptor 0 is no Windows state: Wine hands the program a handle of a file it opened itself"
SYMLINKS = "Wine shows a Unix symbolic link as what it points to, not as a link (a reparse point)"
CODE_PAGE_GUESS = ("on Windows a file that is not UTF-8 is read in the ANSI code page, as VB reads it there, "
                   "not told from its bytes")
# The subcommands that walk, which take --path-separator.
WALKING = ("scan", "strip", "statements", "ids", "extract", "grep", "exact", "expand", "fields", "chars", "swapcase")
LAUNCHER = """#!/bin/sh
case $1 in
{walking})
  for argument; do
    case $argument in --path-separator | --path-separator=*) exec {wine} {program} "$@" ;; esac
  done
  command=$1
  shift
  exec {wine} {program} "$command" --path-separator / "$@" ;;
esac
exec {wine} {program} "$@"
"""
# Debian's 64-bit loader. The wine command starts the 32-bit one, which
# hands a 64-bit program to start.exe: two processes more for every run
# (118 ms a run where this takes 51), and start.exe's ShellExecuteEx now and
# then fails under load ("Internal error", exit status 1).
WINE64 = "/usr/lib/wine/wine64"


def launcher(program):
    """The path of a program named tarnel that runs `program` (a 64-bit
    .exe) under Wine with the arguments it is given (and --path-separator /); from here
    on the tests know they run under Wine. Named tarnel, so that a test that
    puts its folder on PATH finds it as the command."""
    global ACTIVE
    ACTIVE = True
    folder = tempfile.mkdtemp(prefix="tarnel-wine-")
    atexit.register(shutil.rmtree, folder, True)
    path = os.path.join(folder, "tarnel")
    with open(path, "w") as f:
        # A Windows path (Z: is /), which the loader runs itself; for a Unix
        # path it starts start.exe to start it.
        windows_path = "Z:" + os.path.abspath(program).replace("/", "\\")
        wine = WINE64 if os.access(WINE64, os.X_OK) else "wine"
        f.write(LAUNCHER.format(wine=wine, program=shlex.quote(windows_path), walking="|".join(WALKING)))
    os.chmod(path, 0o755)
    return path


def skip(test, reason):
    """Under Wine, skips `test`, or the subtest it is in, for `reason`."""
    if ACTIVE:
        test.skipTest("under Wine: " + reason)


def skip_unless_text(test, arguments):
    """Under Wine, skips `test`, or the subtest it is in, when one of the
    `arguments` (bytes or str) is bytes that are not UTF-8."""
    for argument in arguments:
        try:
            argument.decode("utf-8") if isinstance(argument, bytes) else argument.encode("utf-8")
        except UnicodeError:
            skip(test, ARGUMENT_BYTES)


def not_under_wine(reason):
    """A test method skipped under Wine for `reason`."""
    def decorate(method):
        @functools.wraps(method)
        def run_unless_wine(self, *args, **kwargs):
            skip(self, reason)
            return method(self, *args, **kwargs)
        return run_unless_wine
    return decorate


def summary(result, failed_after=0):
    """The run's counts as the Windows stage tallies them: "N skipped" and
    then "N passed, N failed", by whole tests. A test failed when any part
    of it failed or erred; one skipped whole is in neither count; one with
    some parts skipped and the rest passing passed. `failed_after`: checks
    the script made after the tests that failed."""
    def whole(test):
        return getattr(test, "test_case", test)  # a subtest's own test

    def is_part(test):
        return hasattr(test, "test_case")

    broken = [whole(test) for test, _ in result.failures + result.errors]
    broken += list(result.unexpectedSuccesses)
    failed = {test.id() for test in broken if isinstance(test, unittest.TestCase)}
    failed_outside = sum(1 for test in broken if not isinstance(test, unittest.TestCase))  # setUpClass, say
    skipped = {test.id() for test, _ in result.skipped if isinstance(test, unittest.TestCase) and not is_part(test)}
    skipped -= failed
    parts_skipped = sum(1 for test, _ in result.skipped if is_part(test))
    passed = result.testsRun - len(failed) - len(skipped)
    return "%d skipped, %d parts skipped\n%d passed, %d failed" % (len(skipped), parts_skipped, passed,
                                                                  len(failed) + failed_outside + failed_after)

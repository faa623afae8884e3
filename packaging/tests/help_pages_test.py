#!/usr/bin/env python3
"""Checks the built man page and bash completion of tarnel against the
command's own help, read here independently of the generator: every
subcommand that --help lists and every option and argument that each
subcommand's --help names appears in that subcommand's part of the rendered
page, and bash completes exactly those subcommands and long options.

    help_pages_test.py TARNEL MAN_PAGE BASH_COMPLETION [ZSH_COMPLETION]
"""
import os
import re
import shutil
import subprocess
import sys


def help_text(tarnel, *arguments):
    return subprocess.run([tarnel, *arguments, "--help"], capture_output=True, text=True, check=True).stdout


def section(text, name):
    """The entry lines of one section of a help text ("Options:" ...)."""
    lines = text.split("\n")
    if f"{name}:" not in lines:
        return []
    at = lines.index(f"{name}:") + 1
    entries = []
    while at < len(lines) and lines[at].strip():
        if re.match(r"^  \S", lines[at]):
            entries.append(lines[at].split()[0])
        at += 1
    return entries


def names_of(text):
    options = [name for entry in section(text, "Options") for name in entry.split(",")]
    positionals = section(text, "Positionals")
    return options, positionals


def render(page):
    environment = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    result = subprocess.run(["man", "--nh", "--nj", "-l", page], capture_output=True, text=True,
                            env=environment, check=True)
    if result.stderr.strip():
        raise AssertionError("man reports: " + result.stderr)
    # Overstrikes of bold and underline, and the Unicode hyphen, as plain text.
    text = re.sub(r".\x08", "", result.stdout)
    return text.replace("\u2010", "-").replace("\u2212", "-")


def parts(rendered):
    """The rendered page cut at its headings: top level (no indent) and the
    subcommands' headings (three spaces, then tarnel NAME), which are keyed
    "command NAME"."""
    found = {}
    current = None
    for line in rendered.split("\n"):
        heading = re.match(r"^   tarnel (\S+)", line)
        if re.match(r"^\S", line):
            current = line.strip()
            found.setdefault(current, [])
        elif heading:
            current = "command " + heading.group(1)
            if current in found:
                raise AssertionError(f"{current} has two headings in the page")
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return {name: "\n".join(lines) for name, lines in found.items()}


def words(text):
    return set(re.findall(r"(?<![\w-])-{0,2}\w[\w-]*", text))


def complete(script, *words_):
    program = (f'source "{script}"; COMP_WORDS=({" ".join(repr(w) for w in words_)}); '
               f"COMP_CWORD={len(words_) - 1}; _tarnel; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    result = subprocess.run(["bash", "-c", program], capture_output=True, text=True, check=True)
    return set(line for line in result.stdout.split("\n") if line)


def main():
    tarnel, page, bash_script = sys.argv[1:4]
    zsh_script = sys.argv[4] if len(sys.argv) > 4 else None
    failures = []

    top = help_text(tarnel)
    subcommands = section(top, "Subcommands")
    if len(subcommands) < 2:
        failures.append(f"--help lists too few subcommands to check: {subcommands}")
    rendered = parts(render(page))

    global_options, _ = names_of(top)
    missing = [name for name in global_options if name not in words(rendered.get("OPTIONS", ""))]
    if missing:
        failures.append(f"OPTIONS lacks {missing}")

    headed = {name.split(" ", 1)[1] for name in rendered if name.startswith("command ")}
    if headed != set(subcommands):
        failures.append(f"the page's subcommands {sorted(headed)} are not --help's {sorted(subcommands)}")
    for command in subcommands:
        options, positionals = names_of(help_text(tarnel, command))
        text = words(rendered.get("command " + command, ""))
        missing = [name for name in options + positionals if name not in text]
        if missing:
            failures.append(f"the page's part for {command} lacks {missing}")
        long_options = {name for name in options if name.startswith("--")}
        completed = complete(bash_script, "tarnel", command, "--")
        if completed != long_options:
            failures.append(f"bash completes 'tarnel {command} --' as {sorted(completed)}, not {sorted(long_options)}")

    completed = complete(bash_script, "tarnel", "")
    if completed != set(subcommands):
        failures.append(f"bash completes 'tarnel ' as {sorted(completed)}, not {sorted(subcommands)}")

    if zsh_script and shutil.which("zsh"):
        result = subprocess.run(["zsh", "-n", zsh_script], capture_output=True, text=True)
        if result.returncode != 0:
            failures.append("zsh -n: " + result.stderr)
        zsh_text = open(zsh_script, encoding="utf-8").read()
        missing = [command for command in subcommands if f"\n        {command}) _arguments" not in zsh_text]
        if missing:
            failures.append(f"the zsh completion has no arguments for {missing}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"checked {len(subcommands)} subcommands against {page}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

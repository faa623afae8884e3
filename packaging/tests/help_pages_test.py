#!/usr/bin/env python3
"""Checks the built man page and shell completions of tarnel against the
command's own help, read here independently of the generator: every
subcommand that --help lists has its part of the rendered page, which says
each of its options and arguments as the help does (names, value,
description), or names the option and leaves its words to SHARED OPTIONS,
which says each of its options once in the whole page (--encoding among
them); EXAMPLES shows every example of tarnel --help; the page is read so
at 200 columns and at a terminal's 80; bash completes exactly
the subcommands and each one's long options; zsh, driven in a
pseudo-terminal, completes the subcommands, the options of the subcommand
with the most, and an option's choices.

    help_pages_test.py TARNEL MAN_PAGE BASH_COMPLETION [ZSH_COMPLETION]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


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


def parse_entries(text):
    """The first line of each entry of the help's Options section."""
    return [line.strip() for line in text.split("\n")[text.split("\n").index("Options:") + 1:]
            if re.match(r"^  -", line)] if "Options:" in text.split("\n") else []


def names_of(text):
    options = [name for entry in section(text, "Options") for name in entry.split(",")]
    positionals = section(text, "Positionals")
    return options, positionals


def render(page, width):
    environment = dict(os.environ, MANWIDTH=str(width), LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    result = subprocess.run(["man", "--nh", "--nj", "-l", page], capture_output=True, text=True,
                            env=environment, check=True)
    if result.stderr.strip():
        raise AssertionError("man reports: " + result.stderr)
    # Overstrikes of bold and underline, and the Unicode hyphen, as plain text.
    text = re.sub(r".\x08", "", result.stdout)
    return text.replace("\u2010", "-").replace("\u2212", "-").replace("\u2019", "'").replace("\u2018", "`")


# The formatter fills a paragraph by breaking its lines at spaces and also
# right after a hyphen inside a word: "single-byte" may end one line with
# "single-" and begin the next with "byte". The help puts no space after a
# hyphen inside a word, so such a break is joined back without one; a
# hyphen after a space ("and - for standard input") is a word of its own.
HYPHEN_BREAK = re.compile(r"(?<=\w-)\n[ \t]*(?=\w)")


def parts(rendered):
    """The rendered page cut at its headings: top level (no indent) and the
    subcommands' headings (three spaces, then tarnel NAME), which are keyed
    "command NAME"; in each, a word broken after its hyphen is whole again."""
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
    return {name: HYPHEN_BREAK.sub("", "\n".join(lines)) for name, lines in found.items()}


def entries(text):
    """Each entry of the help's Options and Positionals, as one line: its
    names, its value's type and checks, and its description, as the page
    should print them (names joined by ", ", without the Excludes/Needs notes
    and REQUIRED, which the page words differently)."""
    lines = text.split("\n")
    found = []
    in_section = False
    for line in lines:
        if line in ("Options:", "Positionals:"):
            in_section = True
            continue
        if not line.strip() or not line.startswith(" "):
            in_section = False
            continue
        if not in_section:
            continue
        if re.match(r"^ {4,}\S", line) and found:
            found[-1] += " " + line.strip()
        elif re.match(r"^  \S", line):
            found.append(line.strip())
    out = []
    for entry in found:
        head, _, rest = entry.partition(" ")
        entry = head.replace(",", ", ") + " " + rest
        entry = re.sub(r"\s(?:Excludes|Needs):(?:\s+-[\w-]+)+", "", entry)
        entry = re.sub(r"\sREQUIRED\b", "", entry)
        out.append(" ".join(entry.split()))
    return out


def help_examples(text):
    """(command line, description) of each example under "Examples:" in the
    help: the command indented by two spaces, its description below it."""
    lines = text.split("\n")
    if "Examples:" not in lines:
        return []
    found = []
    for line in lines[lines.index("Examples:") + 1:]:
        if not line.strip():
            break
        if re.match(r"^  \S", line):
            found.append([line.strip(), ""])
        elif found:
            found[-1][1] = (found[-1][1] + " " + line.strip()).strip()
    return found


def words(text):
    return set(re.findall(r"(?<![\w-])-{0,2}\w[\w-]*", text))


def complete(script, *words_):
    program = (f'source "{script}"; COMP_WORDS=({" ".join(repr(w) for w in words_)}); '
               f"COMP_CWORD={len(words_) - 1}; _tarnel; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    result = subprocess.run(["bash", "-c", program], capture_output=True, text=True, check=True)
    return set(line for line in result.stdout.split("\n") if line)


# Drives zsh's own completion in a pseudo-terminal (zsh/zpty): a shell with
# only the completion under test on its fpath is given the words and a tab;
# once it has written nothing for half a second (zle shows no list while
# keys are waiting, so they cannot be sent at once), the line is run (tarnel
# is a function there that does nothing) and a marker printed, which ends
# the reading.
ZSH_DRIVER = r"""
zmodload zsh/zpty
zpty z 'TERM=dumb zsh -f -i'
zpty -w z "PS1='%% '; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -d $1/.zcompdump"
zpty -w z "bindkey -e; setopt nolistbeep; LISTMAX=1000; function tarnel { }"
zpty -w -n z "$2"$'\t'
typeset out='' line
integer tries quiet sent
for (( tries = 0; tries < 1200; tries++ )); do
  if zpty -r -t z line; then
    out+=$line
    quiet=0
    continue
  fi
  [[ $out == *END42* ]] && break
  if (( ! sent && ++quiet >= 10 )); then
    zpty -w -n z $'\nprint END$((6*7))\n'
    sent=1
  fi
  sleep 0.05
done
zpty -d z
print -r -- "$out"
"""


def zsh_complete(script, line):
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy(script, os.path.join(folder, "_tarnel"))
        driver = os.path.join(folder, "driver.zsh")
        with open(driver, "w", encoding="utf-8") as out:
            out.write(ZSH_DRIVER)
        result = subprocess.run(["zsh", "-f", driver, folder, line], capture_output=True, text=True, timeout=120)
    listed = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", result.stdout.replace("\r", ""))
    if "END42" not in listed:
        raise AssertionError(f"zsh did not finish completing {line!r}: {listed[-500:]!r}")
    # What zsh wrote after the line typed: a list, or the one candidate
    # put into the line.
    listed = listed.split("% " + line, 1)[-1].split("END42", 1)[0]
    words = set(re.findall(r"(?<![\w-])[\w-]+", listed))
    return words | {line.split()[-1] + word for word in words}


def check_page(rendered, top, subcommands, helps):
    """What the rendered page lacks or says too often, against the help."""
    failures = []
    global_options, _ = names_of(top)
    missing = [name for name in global_options if name not in words(rendered.get("OPTIONS", ""))]
    if missing:
        failures.append(f"OPTIONS lacks {missing}")

    # The whole page but the top-level options, flattened, for counting
    # how often an option's words are said.
    said = " ".join(" ".join(text.split()) for name, text in rendered.items() if name != "OPTIONS")
    shared = " ".join(rendered.get("SHARED OPTIONS", "").split())
    encoding = [entry for entry in entries(helps[subcommands[0]]) if entry.startswith("--encoding ")]
    if not encoding or not shared.count(encoding[0]) == said.count(encoding[0]) == 1:
        failures.append(f"SHARED OPTIONS does not say --encoding once for the whole page: {encoding}")

    examples = help_examples(top)
    if len(examples) < 3:
        failures.append(f"tarnel --help shows too few examples: {examples}")
    shown = " ".join(rendered.get("EXAMPLES", "").split())
    for command_line, description in examples:
        if " ".join(f"{command_line} {description}".split()) not in shown:
            failures.append(f"EXAMPLES lacks: {command_line}")

    headed = {name.split(" ", 1)[1] for name in rendered if name.startswith("command ")}
    if headed != set(subcommands):
        failures.append(f"the page's subcommands {sorted(headed)} are not --help's {sorted(subcommands)}")
    for command in subcommands:
        options, positionals = names_of(helps[command])
        part = rendered.get("command " + command, "")
        text = words(part)
        missing = [name for name in options + positionals if name not in text]
        if missing:
            failures.append(f"the page's part for {command} lacks {missing}")
        flat = " ".join(part.split())
        for entry in entries(helps[command]):
            if entry in shared:
                if said.count(entry) != 1:
                    failures.append(f"the page says {said.count(entry)} times: {entry}")
            elif entry not in flat:
                failures.append(f"the page's part for {command} does not say: {entry}")
    return failures


def main():
    tarnel, page, bash_script = sys.argv[1:4]
    zsh_script = sys.argv[4] if len(sys.argv) > 4 else None
    failures = []

    top = help_text(tarnel)
    subcommands = section(top, "Subcommands")
    if len(subcommands) < 2:
        failures.append(f"--help lists too few subcommands to check: {subcommands}")
    helps = {command: help_text(tarnel, command) for command in subcommands}
    # At 80 columns the formatter breaks lines after hyphens inside words
    # (single-byte in --encoding's words), which are read as the words they
    # are; a stray space after a hyphen that one width hides at a line's end
    # stands inside a line at the other.
    for width in (200, 80):
        failures += [f"at {width} columns: {failure}" for failure in check_page(parts(render(page, width)), top,
                                                                               subcommands, helps)]

    for command in subcommands:
        options, _ = names_of(helps[command])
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
        # zsh, driven for real, on the subcommands, the options of the
        # subcommand with the most of them, and an option's choices.
        missing = sorted(set(subcommands) - zsh_complete(zsh_script, "tarnel "))
        if missing:
            failures.append(f"zsh does not complete 'tarnel ' to {missing}")
        richest = max(subcommands, key=lambda command: len(names_of(helps[command])[0]))
        options, _ = names_of(helps[richest])
        missing = sorted({name for name in options if name.startswith("--")} -
                         zsh_complete(zsh_script, f"tarnel {richest} --"))
        if missing:
            failures.append(f"zsh does not complete 'tarnel {richest} --' to {missing}")
        with_choices = [(command, entry) for command in subcommands
                        for entry in parse_entries(helps[command]) if "{" in entry]
        if with_choices:
            command, entry = with_choices[0]
            option = entry.split()[0].split(",")[-1]
            choices = set(re.search(r"\{([^}]*)\}", entry).group(1).split(","))
            missing = sorted(choices - zsh_complete(zsh_script, f"tarnel {command} {option} "))
            if missing:
                failures.append(f"zsh does not complete 'tarnel {command} {option} ' to {missing}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"checked {len(subcommands)} subcommands against {page}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

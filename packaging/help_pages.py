#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes tarnel(1) and the bash and zsh completions from the built command's
own --help and each subcommand's --help, so that they follow every change of
the command's subcommands and options.

    help_pages.py --tarnel PATH [--man FILE] [--bash FILE] [--zsh FILE]
                  [--version V] [--date YYYY-MM-DD]
"""
import argparse
import re
import subprocess
import sys
from dataclasses import dataclass, field

# The help text's layout: a description, "Usage: ...", sections that begin
# with "Name:" at the line's start and hold entries indented by two spaces
# (a description either on the entry's line or on lines indented further),
# then free text (the footer).
SECTION = re.compile(r"^([A-Z][\w ]*):$")
ENTRY = re.compile(r"^  (\S.*?)(?: {2,}(\S.*))?$")
CONTINUATION = re.compile(r"^ {4,}(\S.*)$")
CHOICES = re.compile(r"\{([^{}]*)\}")


@dataclass
class Entry:
    signature: str  # "-j,--jobs UINT:UINT in [0 - 1024]"
    text: str

    @property
    def names(self):
        head = self.signature.split(" ", 1)[0]
        return [name for name in head.split(",") if name]

    @property
    def argument(self):
        """What follows the names: the value's type and its checks, or ''."""
        rest = self.signature.split(" ", 1)[1] if " " in self.signature else ""
        rest = re.split(r"\s*\b(?:Excludes|Needs):", rest)[0].strip()
        return re.sub(r"\s*\bREQUIRED$", "", rest)

    @property
    def relations(self):
        """'Not with --x.' and 'Needs --y.' from the help's Excludes: and
        Needs: notes."""
        out = []
        for kind, words in (("not with", "Excludes"), ("needs", "Needs")):
            match = re.search(words + r":\s*(.*?)(?:\s+\b(?:Excludes|Needs):|$)", self.signature)
            if match:
                out.append(kind + " " + ", ".join(match.group(1).split()))
        return "; ".join(out)

    @property
    def excludes(self):
        match = re.search(r"Excludes:\s*(.*)", self.signature)
        return match.group(1).split() if match else []

    @property
    def takes_value(self):
        return bool(self.argument)

    @property
    def choices(self):
        match = CHOICES.search(self.argument)
        return match.group(1).split(",") if match else []


@dataclass
class Help:
    description: str = ""
    usage: str = ""
    sections: dict = field(default_factory=dict)  # name -> [Entry]
    footer: list = field(default_factory=list)  # paragraphs


def description_column(lines):
    """Where descriptions begin: continuation lines are indented to it, and
    an entry whose names fill the column up to it is followed there by its
    description after a single space."""
    indents = [len(line) - len(line.lstrip(" ")) for line in lines if CONTINUATION.match(line)]
    return max(set(indents), key=indents.count) if indents else None


def split_entry(line, column, description_follows):
    """An entry's names (and value) and its description. Names shorter than
    the column are padded to it and the description follows on the line;
    longer ones leave the description to the next line (description_follows),
    so what stands behind the column there still belongs to the names."""
    if column and not description_follows and len(line) > column and line[column - 1] == " " \
            and line[column] != " " \
            and not re.search(r" {2,}\S", line[2:column].rstrip()):
        return line[:column].strip(), line[column:].strip()
    entry = ENTRY.match(line)
    return (entry.group(1).strip(), (entry.group(2) or "").strip()) if entry else None


def parse_help(text):
    help_ = Help()
    lines = text.rstrip("\n").split("\n")
    column = description_column(lines)
    at = 0
    description = []
    while at < len(lines) and not lines[at].startswith("Usage:"):
        description.append(lines[at])
        at += 1
    if at == len(lines):
        raise ValueError("no Usage: line in the help text")
    help_.description = " ".join(line.strip() for line in description if line.strip())
    help_.usage = lines[at][len("Usage:"):].strip()
    at += 1
    current = None
    footer_lines = []
    rest = lines[at:]
    for number, line in enumerate(rest):
        padded = ENTRY.match(line)
        next_continues = number + 1 < len(rest) and CONTINUATION.match(rest[number + 1])
        description_follows = bool(padded and next_continues and not padded.group(2))
        if footer_lines:
            footer_lines.append(line)
            continue
        section = SECTION.match(line)
        if section:
            current = help_.sections.setdefault(section.group(1), [])
            continue
        if not line.strip():
            continue
        continuation = CONTINUATION.match(line)
        if current is not None and continuation and current:
            last = current[-1]
            last.text = (last.text + " " + continuation.group(1)).strip()
            continue
        entry = split_entry(line, column, description_follows) if line.startswith("  ") else None
        if current is not None and entry:
            current.append(Entry(*entry))
            continue
        footer_lines.append(line)
    paragraph = []
    for line in footer_lines + [""]:
        if line.strip():
            paragraph.append(line.rstrip())
        elif paragraph:
            help_.footer.append(paragraph)
            paragraph = []
    return help_


def run_help(tarnel, *arguments):
    result = subprocess.run([tarnel, *arguments, "--help"], capture_output=True, text=True, check=True)
    return parse_help(result.stdout)


def collect(tarnel):
    main = run_help(tarnel)
    commands = {}
    for entry in main.sections.get("Subcommands", []):
        commands[entry.names[0]] = run_help(tarnel, entry.names[0])
    if not commands:
        raise ValueError("the command's --help lists no subcommands")
    return main, commands


# ---------------------------------------------------------------- man page


def roff_text(text):
    """Text for the page: backslashes escaped, and an option's hyphens
    made minus signs."""
    text = text.replace("\\", "\\e")
    # An option's hyphens are minus signs, so that a name copied from the
    # page can be typed; a hyphen inside a word (1-based) stays a hyphen.
    return re.sub(r"(?<![\w-])-[\w-]*", lambda token: token.group(0).replace("-", "\\-"), text)


def roff_line(text):
    text = roff_text(text)
    return "\\&" + text if text[:1] in (".", "'") else text


def option_label(entry, positional=False):
    if positional:
        names = "\\fI" + roff_text(entry.names[0]) + "\\fR"
    else:
        names = ", ".join("\\fB" + roff_text(name) + "\\fR" for name in entry.names)
    if entry.takes_value:
        names += " \\fI" + roff_text(entry.argument) + "\\fR"
    return names


def lower_first(text):
    """"Works through ..." as the man page's name line has it: "works through ..."."""
    return text[:1].lower() + text[1:] if text[1:2].islower() else text


def paragraphs(lines_list):
    out = []
    for lines in lines_list:
        out.append(".PP")
        out.extend(roff_line(line.strip()) for line in lines)
    return out


def examples(paragraph):
    """(command line, description) of each example of the help's Examples
    paragraph: the command indented by two spaces, its description below it,
    indented further."""
    found = []
    for line in paragraph[1:]:
        if re.match(r"^  \S", line):
            found.append((line.strip(), []))
        elif found:
            found[-1][1].append(line.strip())
    return [(command, " ".join(description)) for command, description in found]


def shared_options(commands):
    """The options, word for word the same, that at least half of the
    commands take, with the commands that take each: the page says each of
    them once, and each command's part names them."""
    holders = {}
    for name, command in commands.items():
        for entry in command.sections.get("Options", []):
            holders.setdefault((entry.signature, entry.text), (entry, []))[1].append(name)
    least = max(2, (len(commands) + 1) // 2)
    return [(entry, names) for entry, names in holders.values() if len(names) >= least]


def taken_by(names, commands):
    if len(names) == len(commands):
        return "Every command"
    others = [name for name in commands if name not in names]
    if len(others) < len(names):
        return "Every command but " + ", ".join(others)
    return ", ".join(names)


def man_page(main, commands, version, date):
    shared_footer = [paragraph for paragraph in main.footer]
    exit_status = [p for p in shared_footer if p[0].startswith("Exit status")]
    example_paragraphs = [p for p in shared_footer if p[0].startswith("Examples:")]
    general = [p for p in shared_footer if p not in exit_status and p not in example_paragraphs]
    shared = shared_options(commands)
    shared_signatures = {(entry.signature, entry.text) for entry, _ in shared}
    out = [
        '.\\" Generated by packaging/help_pages.py from the output of tarnel --help; do not edit.',
        f'.TH TARNEL 1 "{date}" "tarnel {version}" "User Commands"',
        ".SH NAME",
        "tarnel \\- " + roff_text(lower_first(main.description.rstrip("."))),
        ".SH SYNOPSIS",
    ]
    for name, command in commands.items():
        words = command.usage.split(" ")
        out += ["\\fB" + roff_text(" ".join(words[:2])) + "\\fR " + roff_text(" ".join(words[2:])), ".br"]
    out += ["\\fBtarnel\\fR \\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR"]
    out += [".SH DESCRIPTION", roff_line(main.description)]
    out += paragraphs(general)
    out += [".SH OPTIONS"]
    for entry in main.sections.get("Options", []):
        out += [".TP", option_label(entry), roff_line(entry.text)]
    if shared:
        out += [".SH SHARED OPTIONS",
                "These options mean the same in every command that takes them; each command's part under "
                "COMMANDS names the ones it takes."]
        groups = {}  # the commands that take them -> the options
        for entry, names in shared:
            groups.setdefault(tuple(names), []).append(entry)
        for names, entries in groups.items():
            out += [f'.SS "{roff_text(taken_by(names, commands))}"']
            for entry in entries:
                text = "; ".join(part for part in (entry.text, entry.relations) if part)
                out += [".TP", option_label(entry), roff_line(text)]
    out += [".SH COMMANDS"]
    for name, command in commands.items():
        out += [f'.SS "{roff_text(command.usage)}"', roff_line(command.description)]
        for section, entries in command.sections.items():
            if section == "Options":
                common = [entry for entry in entries if (entry.signature, entry.text) in shared_signatures]
                entries = [entry for entry in entries if entry not in common]
            if not entries:
                continue
            positional = section.startswith("Positional")
            out += [".PP", "\\fI" + ("Arguments" if positional else section) + ":\\fR"]
            for entry in entries:
                text = "; ".join(part for part in (entry.text, entry.relations) if part)
                out += [".TP", option_label(entry, positional), roff_line(text)]
        common = [entry for entry in command.sections.get("Options", [])
                  if (entry.signature, entry.text) in shared_signatures]
        if common:
            names = "; ".join(", ".join("\\fB" + roff_text(name) + "\\fR" for name in entry.names) for entry in common)
            out += [".PP", "\\fIShared options\\fR (see \\fBSHARED OPTIONS\\fR): " + names + "."]
        out += paragraphs([p for p in command.footer if p not in shared_footer])
    for paragraph in example_paragraphs:
        out += [".SH EXAMPLES"]
        for command_line, description in examples(paragraph):
            out += [".TP", "\\fB" + roff_text(command_line) + "\\fR", roff_line(description)]
    if exit_status:
        out += [".SH EXIT STATUS"]
        first = [exit_status[0][0].split(":", 1)[1].strip()] + exit_status[0][1:]
        out += [roff_line(line.strip()) for line in first if line.strip()]
        out += paragraphs(exit_status[1:])
    out += [".SH SEE ALSO", "\\fBtarnel\\fR(3)"]
    return "\n".join(out) + "\n"


# ------------------------------------------------------------ completions


def value_words(entry):
    return " ".join(entry.choices)


def bash_completion(main, commands):
    def options_of(help_):
        return " ".join(name for entry in help_.sections.get("Options", []) for name in entry.names)

    def takes_value_of(help_):
        return [entry for entry in help_.sections.get("Options", []) if entry.takes_value]

    out = [
        "# bash completion for tarnel. Generated by packaging/help_pages.py from",
        "# the output of tarnel --help; do not edit.",
        "_tarnel() {",
        "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
        "  local command='' i",
        "  for ((i = 1; i < COMP_CWORD; i++)); do",
        "    case ${COMP_WORDS[i]} in",
        "      -*) ;;",
        "      *) command=${COMP_WORDS[i]}; break ;;",
        "    esac",
        "  done",
        "  local options values",
        "  case $command in",
        f"    '') options='{options_of(main)}'",
        "      if [[ $cur != -* ]]; then",
        f"        COMPREPLY=($(compgen -W '{' '.join(commands)}' -- \"$cur\"))",
        "        return",
        "      fi ;;",
    ]
    for name, command in commands.items():
        value_cases = [f"        {'|'.join(entry.names)}) values='{value_words(entry)}' ;;"
                       for entry in takes_value_of(command)]
        if value_cases:
            out += [f"    {name}) options='{options_of(command)}'", "      case $prev in", *value_cases,
                    "      esac ;;"]
        else:
            out.append(f"    {name}) options='{options_of(command)}' ;;")
    out += [
        "    *) return ;;",
        "  esac",
        "  if [[ -n ${values+set} ]]; then",
        "    # An option's value: its choices, or nothing to offer.",
        "    COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))",
        "  elif [[ $cur == -* ]]; then",
        "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))",
        "  elif declare -F _filedir >/dev/null; then",
        "    _filedir",
        "  else",
        "    COMPREPLY=($(compgen -f -- \"$cur\"))",
        "  fi",
        "}",
        "complete -F _tarnel tarnel",
    ]
    return "\n".join(out) + "\n"


def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_describe(text):
    return text.replace("\\", "\\\\").replace("[", "\\[").replace("]", "\\]").replace(":", "\\:")


def zsh_option(entry):
    names = entry.names
    exclusive = " ".join(names + entry.excludes)
    head = (f"({exclusive})" if len(names) > 1 or entry.excludes else "")
    names_part = "{" + ",".join(names) + "}" if len(names) > 1 else names[0]
    description = "[" + zsh_describe(entry.text) + "]"
    value = ""
    if entry.takes_value:
        action = "(" + " ".join(entry.choices) + ")" if entry.choices else " "
        value = ":" + zsh_describe(entry.argument.split(":")[0].lower()) + ":" + action
    if len(names) > 1:
        return zsh_quote(head) + names_part + zsh_quote(description + value)
    return zsh_quote(head + names_part + description + value)


def zsh_positional(index, entry):
    name = entry.names[0]
    action = "_files" if name in ("PATH", "FILE") else " "
    if "..." in entry.signature:
        return zsh_quote(f"*:{zsh_describe(name)}:{action}")
    return zsh_quote(f"{index}:{zsh_describe(name)}:{action}")


def zsh_completion(main, commands):
    out = [
        "#compdef tarnel",
        "# zsh completion for tarnel. Generated by packaging/help_pages.py from the",
        "# output of tarnel --help; do not edit.",
        "_tarnel() {",
        "  local curcontext=$curcontext state line",
        "  local -a subcommands",
        "  subcommands=(",
    ]
    for name, command in commands.items():
        out.append("    " + zsh_quote(zsh_describe(name) + ":" + command.description.replace(":", "\\:")))
    out += ["  )", "  _arguments -C \\"]
    for entry in main.sections.get("Options", []):
        out.append("    " + zsh_option(entry) + " \\")
    out += [
        "    '1:subcommand:->subcommand' \\",
        "    '*::argument:->argument'",
        "  case $state in",
        "    subcommand) _describe -t subcommands 'tarnel subcommand' subcommands ;;",
        "    argument)",
        "      case $words[1] in",
    ]
    for name, command in commands.items():
        zsh_arguments = [zsh_option(entry) for entry in command.sections.get("Options", [])]
        zsh_arguments += [zsh_positional(i + 1, entry) for i, entry in enumerate(command.sections.get("Positionals", []))]
        out.append(f"        {name}) _arguments \\")
        out += ["            " + argument + " \\" for argument in zsh_arguments[:-1]]
        out.append("            " + zsh_arguments[-1] + " ;;")
    out += ["      esac ;;", "  esac", "}", '_tarnel "$@"']
    return "\n".join(out) + "\n"


def main_():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tarnel", required=True)
    parser.add_argument("--man")
    parser.add_argument("--bash")
    parser.add_argument("--zsh")
    parser.add_argument("--version", default="")
    parser.add_argument("--date", default="")
    arguments = parser.parse_args()
    main, commands = collect(arguments.tarnel)
    for path, text in ((arguments.man, lambda: man_page(main, commands, arguments.version, arguments.date)),
                       (arguments.bash, lambda: bash_completion(main, commands)),
                       (arguments.zsh, lambda: zsh_completion(main, commands))):
        if path:
            with open(path, "w", encoding="utf-8") as out:
                out.write(text())
    return 0


if __name__ == "__main__":
    sys.exit(main_())

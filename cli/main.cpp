// tarnel: the command line. Parses the arguments (CLI11) and runs one
// subcommand.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"

namespace tarnel::cli {
namespace {

constexpr const char* kExitStatuses =
    "Exit status: 0 when all went well; 2 when an input could not be read, a\n"
    "directory could not be walked, a file could not be rewritten or output\n"
    "could not be written (the other inputs are still worked). grep and exact\n"
    "give 1 when no line was selected, inquotes 1 for a position outside a\n"
    "literal. A binary file (a zero byte in its first 32 KiB) is skipped, and\n"
    "a line longer than 65,535 bytes passed through unchanged, each with a\n"
    "warning on standard error; neither changes the exit status.";

constexpr const char* kInputs =
    "PATH: files, directories (walked for .bas, .cls, .frm, .ctl and .dsr files,\n"
    "any case) and - for standard input; none means standard input.";

constexpr const char* kFilterNotes =
    "Output lines keep the line end of the line they come from (CRLF or LF).\n"
    "With more than one file, or a directory, each output line begins with\n"
    "FILE:LINE:; -n alone gives LINE:.";

// "\t", "\\", "\xHH" in option values that name bytes.
std::string DecodeEscapes(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char next = text[++i];
    auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (next == 't') {
      bytes += '\t';
    } else if (next == '\\') {
      bytes += '\\';
    } else if (next == 'x' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      throw CLI::ValidationError("\\" + std::string(1, next) + " is no escape this option knows (\\t, \\\\, \\xHH)");
    }
  }
  return bytes;
}

// "1,3,4" as numbers from 1 up.
std::vector<unsigned> FieldList(const std::string& text) {
  std::vector<unsigned> fields;
  if (text.empty()) return fields;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    unsigned long number = 0;
    size_t used = 0;
    try {
      number = std::stoul(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != item.size() || number == 0 || number > 65535) {
      throw CLI::ValidationError("--fields: " + item + " is no field number from 1 to 65535");
    }
    fields.push_back(static_cast<unsigned>(number));
    if (comma == std::string::npos) return fields;
    at = comma + 1;
  }
}

struct CommonArguments {
  RunOptions run;
  std::string progress = "auto";
  FilterOptions filter;
  bool with_filename = false;
  bool no_filename = false;

  RunOptions Run() const {
    RunOptions options = run;
    options.progress = progress == "always" ? ProgressMode::kAlways
                       : progress == "never" ? ProgressMode::kNever
                                             : ProgressMode::kAuto;
    return options;
  }

  std::optional<bool> WithFilename() const {
    if (with_filename) return true;
    if (no_filename) return false;
    return std::nullopt;
  }

  FilterOptions Filter() const {
    FilterOptions options = filter;
    options.with_filename = WithFilename();
    return options;
  }
};

void AddRunOptions(CLI::App* command, CommonArguments& arguments) {
  command->add_option("PATH", arguments.run.operands, "Files, directories, or - for standard input");
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  command->add_option("-j,--jobs", arguments.run.jobs, "Worker threads; 0, the default, is one per core (" + cores + ")")
      ->check(CLI::Range(0u, 1024u));
  command->add_option("--progress", arguments.progress,
                      "auto (a bar on a terminal for runs that take more than a moment, never when output "
                      "is piped), always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
}

void AddPrefixOptions(CLI::App* command, CommonArguments& arguments, bool line_numbers) {
  if (line_numbers) {
    command->add_flag("-n,--line-number", arguments.filter.line_numbers, "Put each line's number in front");
  }
  auto* with = command->add_flag("-H,--with-filename", arguments.with_filename, "Put the file name in front");
  auto* without =
      command->add_flag("--no-filename", arguments.no_filename, "No file name in front, even for several files");
  with->excludes(without);
}

void AddInPlace(CLI::App* command, CommonArguments& arguments) {
  command->add_flag("-i,--in-place", arguments.filter.in_place,
                    "Rewrite each file instead of printing: a new file is written beside it and "
                    "renamed over it only when complete, with its permissions; on any failure the "
                    "file stays as it was");
}

int Main(int argc, char** argv) {
  CLI::App app{"Works through Visual Basic source text line by line with the routines of libtarnel.", "tarnel"};
  app.set_version_flag("--version", std::string("tarnel ") + tarnel_version() + " (" + tarnel_module_description() + ")");
  app.require_subcommand(1);
  app.footer(std::string(kInputs) + "\n\n" + kExitStatuses);

  struct Command {
    CLI::App* app;
    const CommonArguments* arguments;  // null for commands without inputs
    std::function<int()> run;
  };
  std::vector<Command> commands;
  auto add = [&](const char* name, const char* description, const char* notes = nullptr) {
    CLI::App* command = app.add_subcommand(name, description);
    command->footer(notes == nullptr ? std::string(kExitStatuses) : std::string(notes) + "\n\n" + kExitStatuses);
    return command;
  };

  // scan
  CommonArguments scan_arguments;
  ScanOptions scan_options;
  {
    CLI::App* command =
        add("scan", "Summary: files, lines (blank, comment only, code), statements, identifiers, largest files");
    AddRunOptions(command, scan_arguments);
    command->add_flag("--json", scan_options.json, "The same report as JSON, for other tools");
    command->add_option("--top", scan_options.top, "How many identifiers and files to list (default 10)")
        ->check(CLI::Range(0u, 100000u));
    commands.push_back({command, &scan_arguments, [&] { return RunScan(scan_arguments.Run(), scan_options); }});
  }

  // strip
  CommonArguments strip_arguments;
  {
    CLI::App* command = add("strip", "Each line without its comment (an apostrophe outside a literal, or rem)",
                            "A comment begins at an apostrophe outside a literal, or at rem and a space at\n"
                            "the line's start or after a space; the spaces in front of it go too.\n"
                            "A line that is only a comment becomes an empty line.\n\n"
                            "Output lines keep their line ends. With more than one file, or a directory,\n"
                            "each begins with FILE:LINE:; -n alone gives LINE:.");
    AddRunOptions(command, strip_arguments);
    AddPrefixOptions(command, strip_arguments, true);
    AddInPlace(command, strip_arguments);
    commands.push_back({command, &strip_arguments, [&] { return RunStrip(strip_arguments.Run(), strip_arguments.Filter()); }});
  }

  // statements
  CommonArguments statements_arguments;
  CountOptions statements_count;
  {
    CLI::App* command =
        add("statements", "The statements of each line, one per output line",
                "Colons outside literals separate statements; a comment ends them. Each\n"
                "statement loses the spaces around it; empty statements give nothing.\n\n"
                "Output lines keep the line end of the line they come from. With more than\n"
                "one file, or a directory, each begins with FILE:LINE:; -n alone gives LINE:.");
    AddRunOptions(command, statements_arguments);
    AddPrefixOptions(command, statements_arguments, true);
    command->add_flag("-c,--count", statements_count.count, "Print the number of statements of each file instead");
    command->add_flag("--total", statements_count.total, "With -c: one number for all files");
    commands.push_back({command, &statements_arguments, [&] {
                          return RunStatements(statements_arguments.Run(), statements_arguments.Filter(),
                                               statements_count);
                        }});
  }

  // ids
  CommonArguments ids_arguments;
  {
    CLI::App* command = add("ids", "The names, numbers and string literals of each line, one per output line", kFilterNotes);
    AddRunOptions(command, ids_arguments);
    AddPrefixOptions(command, ids_arguments, true);
    commands.push_back({command, &ids_arguments, [&] { return RunIds(ids_arguments.Run(), ids_arguments.Filter()); }});
  }

  // grep and exact
  CommonArguments grep_arguments;
  MatchOptions grep_options;
  std::string grep_word;
  CommonArguments exact_arguments;
  MatchOptions exact_options;
  std::string exact_text;
  for (const bool exact : {false, true}) {
    CLI::App* command =
        exact ? add("exact", "The lines that are exactly TEXT, byte for byte",
                    "Output as grep's: FILE: in front with more than one file, LINE: with -n.")
              : add("grep", "The lines that hold WORD as a whole token, without regard to case",
                    "A token stands between the line's ends or these: space, tab ( ) . ! = + * / & ; , \\\n"
                    "- : and, after it, also the type suffixes $ % # @. Literals and comments are\n"
                    "searched like the rest. Output as grep's: FILE: in front with more than one\n"
                    "file, LINE: with -n.");
    CommonArguments& arguments = exact ? exact_arguments : grep_arguments;
    MatchOptions& options = exact ? exact_options : grep_options;
    command->add_option(exact ? "TEXT" : "WORD", exact ? exact_text : grep_word,
                        exact ? "The text a line must equal" : "The word to look for")
        ->required();
    AddRunOptions(command, arguments);
    AddPrefixOptions(command, arguments, false);
    command->add_flag("-c,--count", options.count, "Print the number of selected lines of each file");
    command->add_flag("-l,--files-with-matches", options.files_with_matches, "Print the names of files with a selected line");
    command->add_flag("-n,--line-number", options.line_numbers, "Put each line's number in front");
    commands.push_back({command, &arguments, [&, exact] {
      options.with_filename = arguments.WithFilename();
      const std::string& pattern = exact ? exact_text : grep_word;
      if (pattern.empty() || pattern.size() > kLongestLine) {
        Messages::Get().Say(std::string(exact ? "TEXT" : "WORD") + " must hold 1 to 65,535 bytes");
        return kExitError;
      }
      return exact ? RunExact(arguments.Run(), options, pattern) : RunGrep(arguments.Run(), options, pattern);
    }});
  }

  // expand
  CommonArguments expand_arguments;
  unsigned expand_width = 8;
  {
    CLI::App* command = add("expand", "Each line with every tab turned into N spaces (no tab stops)", kFilterNotes);
    AddRunOptions(command, expand_arguments);
    AddPrefixOptions(command, expand_arguments, true);
    command->add_option("-w,--width", expand_width, "Spaces for each tab, 0 to 65535 (default 8; 0 deletes tabs)")
        ->check(CLI::Range(0u, 65535u));
    AddInPlace(command, expand_arguments);
    commands.push_back({command, &expand_arguments, [&] {
                          return RunExpand(expand_arguments.Run(), expand_arguments.Filter(),
                                           static_cast<uint16_t>(expand_width));
                        }});
  }

  // fields
  CommonArguments fields_arguments;
  FieldsOptions fields_options;
  std::string fields_delimiters;
  std::string fields_separator = "\\t";
  std::string fields_list;
  {
    CLI::App* command = add("fields", "The fields of each line, split at runs of delimiter bytes",
                            "Delimiters in front of the first field and behind the last make no empty\n"
                            "field. Each input line gives one output line.\n\n"
                            "Output lines keep their line ends. With more than one file, or a directory,\n"
                            "each begins with FILE:LINE:; -n alone gives LINE:.");
    AddRunOptions(command, fields_arguments);
    AddPrefixOptions(command, fields_arguments, true);
    command->add_option("-d,--delimiters", fields_delimiters, "The delimiter bytes (\\t, \\\\ and \\xHH allowed)")
        ->required();
    command->add_option("-f,--fields", fields_list, "Only these fields, such as 1,3 (default all)");
    command->add_option("-s,--separator", fields_separator, "Put between fields on output (default \\t)");
    commands.push_back({command, &fields_arguments, [&] {
      fields_options.delimiters = DecodeEscapes(fields_delimiters);
      fields_options.separator = DecodeEscapes(fields_separator);
      fields_options.fields = FieldList(fields_list);
      if (fields_options.delimiters.empty() || fields_options.delimiters.front() == '\0') {
        Messages::Get().Say("the delimiter set is empty");
        return kExitError;
      }
      return RunFields(fields_arguments.Run(), fields_arguments.Filter(), fields_options);
    }});
  }

  // chars
  CommonArguments chars_arguments;
  CountOptions chars_count;
  std::string chars_character;
  {
    CLI::App* command = add("chars", "How often CHAR occurs in each line, and where last (1-based, 0 for none)", kFilterNotes);
    command->add_option("CHAR", chars_character, "One byte (\\t, \\\\ and \\xHH allowed)")->required();
    AddRunOptions(command, chars_arguments);
    AddPrefixOptions(command, chars_arguments, true);
    command->add_flag("-c,--count", chars_count.count, "Print how often CHAR occurs in each file instead");
    command->add_flag("--total", chars_count.total, "With -c: one number for all files");
    commands.push_back({command, &chars_arguments, [&] {
      const std::string character = DecodeEscapes(chars_character);
      if (character.size() != 1) {
        Messages::Get().Say("CHAR must be one byte");
        return kExitError;
      }
      return RunChars(chars_arguments.Run(), chars_arguments.Filter(), chars_count, character[0]);
    }});
  }

  // swapcase
  CommonArguments swapcase_arguments;
  {
    CLI::App* command =
        add("swapcase", "Each line with the case of its letters swapped (a-z, A-Z, bytes 0xC0-0xFF)", kFilterNotes);
    AddRunOptions(command, swapcase_arguments);
    AddPrefixOptions(command, swapcase_arguments, true);
    AddInPlace(command, swapcase_arguments);
    commands.push_back(
        {command, &swapcase_arguments, [&] { return RunSwapCase(swapcase_arguments.Run(), swapcase_arguments.Filter()); }});
  }

  // inquotes
  std::string inquotes_file;
  uint64_t inquotes_line = 0;
  unsigned inquotes_column = 0;
  {
    CLI::App* command =
        add("inquotes", "Whether byte COLUMN of line LINE of FILE lies inside a string literal");
    command->add_option("FILE", inquotes_file, "The file, or - for standard input")->required();
    command->add_option("LINE", inquotes_line, "1-based line number")->required()->check(CLI::PositiveNumber);
    command->add_option("COLUMN", inquotes_column, "1-based byte position in the line")
        ->required()
        ->check(CLI::Range(0u, 65535u));
    commands.push_back({command, nullptr, [&] {
                          return RunInQuotes(inquotes_file, inquotes_line, static_cast<uint16_t>(inquotes_column));
                        }});
  }

  // diskroom, add-slash, no-slash
  std::vector<std::string> diskroom_paths;
  {
    CLI::App* command = add("diskroom", "Free bytes of the drive a path's first letter names",
                            "@ stands for the file system of the current directory and C for that of /;\n"
                            "every other first byte names no drive, which gives 0. Figures above\n"
                            "2147483647 come back as 2147483647.");
    command->add_option("PATH", diskroom_paths, "Paths such as @ or C:\\")->required();
    commands.push_back({command, nullptr, [&] { return RunDiskRoom(diskroom_paths); }});
  }
  std::vector<std::string> add_slash_paths;
  {
    CLI::App* command = add("add-slash", "Each PATH ending in a backslash");
    command->add_option("PATH", add_slash_paths, "DOS paths")->required();
    commands.push_back({command, nullptr, [&] { return RunSlash(add_slash_paths, true); }});
  }
  std::vector<std::string> no_slash_paths;
  {
    CLI::App* command =
        add("no-slash", "Each PATH without one trailing backslash, unless 3 bytes or shorter (C:\\)");
    command->add_option("PATH", no_slash_paths, "DOS paths")->required();
    commands.push_back({command, nullptr, [&] { return RunSlash(no_slash_paths, false); }});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& version) {
    WriteAll(1, std::string(version.what()) + "\n");
    return kExitSuccess;
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitSuccess : kExitError;
  }

  for (const Command& command : commands) {
    if (!command.app->parsed()) continue;
    if (command.arguments != nullptr && command.arguments->filter.in_place) {
      const std::vector<std::string>& operands = command.arguments->run.operands;
      if (operands.empty() || std::find(operands.begin(), operands.end(), "-") != operands.end()) {
        Messages::Get().Say("--in-place needs files, not standard input");
        return kExitError;
      }
      PrepareForRewrites();
    }
    try {
      return command.run();
    } catch (const CLI::ParseError& error) {
      return app.exit(error) == 0 ? kExitSuccess : kExitError;
    }
  }
  return kExitError;
}

}  // namespace
}  // namespace tarnel::cli

int main(int argc, char** argv) { return tarnel::cli::Main(argc, argv); }

// tarnel: the command line. Parses the arguments (CLI11) and runs one
// subcommand.
#include <CLI/CLI.hpp>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.h"
#include "encoding.h"
#include "patterns.h"
#include "progress.h"
#if defined(_WIN32)
#include "wide_paths.h"
#endif

namespace tarnel::cli {
namespace {

// Turns the arguments into one running subcommand of tarnel. Main registers each subcommand's name
// with CLI11 but gives options only to the one that argv[1] names, and stores for it a closure
// that reads Main's own local variables by reference. CLI11 fills those variables while parsing;
// the closure runs afterwards, so values that need decoding, conversion or a joint check are dealt
// with there and can still fail as parse errors do. The encoding is chosen between parsing and
// running, because grep and exact read it back for their words. The process entry point sets up
// the heap and thread stacks before any of this.
constexpr const char* kExitStatuses =
    "Exit status: 0 when all went well; 2 when an input could not be read, a\n"
    "directory could not be walked, a file could not be rewritten, output\n"
    "could not be written or the command line is wrong (the other inputs are\n"
    "still worked). grep and exact give 1 when no line was selected (-L too, as\n"
    "grep), inquotes 1 for a position outside a literal. A\n"
    "binary file (a zero byte in its first 32 KiB) is skipped, with one line\n"
    "for all of them at the end (--list-skipped names each), and a line longer\n"
    "than 65,535 bytes is passed through unchanged with a warning; neither\n"
    "changes the exit status. Every message begins with \"tarnel:\".";

constexpr const char* kInputs =
    "PATH: files, directories and - for standard input. A directory is walked\n"
    "for the files of the VB extensions .bas .cls .frm .ctl .dsr .dob .pag .vbs\n"
    ".vba (any case), leaving out hidden names and what .gitignore (in a git\n"
    "work tree) and .ignore files name. No PATH means standard input when it is\n"
    "a pipe or a file, else (a terminal, /dev/null as cron and CI give) the\n"
    "current folder.";

constexpr const char* kDocumentInputs =
    "Office documents (.xls .xlsm .xlsb .xla .xlam .xlt .xltm .doc .docm .dot\n"
    ".dotm .ppt .pptm .ppam .pot .potm, any case) are walked too, unless\n"
    "--no-documents, and read like folders of their VBA modules: each module is\n"
    "an input named DOCUMENT{MODULE.EXT} (bas standard, cls class or document,\n"
    "frm form) holding its source as the project stores it, read in the\n"
    "project's code page unless --encoding names one. A walk leaves out\n"
    "documents without a VBA project; a file named on the command line that is\n"
    "a compound file or zip package is always read as a document. A broken or\n"
    "encrypted document is named in a message and gives exit status 2.";

// The README's examples, on its sample project; tarnel(1) shows them too.
constexpr const char* kExamples =
    "Examples:\n"
    "  tarnel scan sample/\n"
    "      A summary of the VB project in sample/: files, lines, blank, comment and\n"
    "      code lines and statements by type of file, then the most frequent names\n"
    "      and the largest files.\n"
    "  tarnel grep -n count sample/\n"
    "      The lines that hold the word count as a whole word, in any case, with\n"
    "      their files and line numbers.\n"
    "  tarnel grep -c qty sample/\n"
    "      How many lines of each file hold qty.\n"
    "  tarnel grep -n --code -E 'Debug\\.Print\\s+\"' sample/\n"
    "      The lines whose code (not a comment or a literal) prints a literal to the\n"
    "      Immediate window: a Perl-compatible pattern.\n"
    "  tarnel strip -n sample/Inventory/Stock.bas\n"
    "      Each line of a module without its comment, numbered.\n"
    "  tarnel statements -c sample/\n"
    "      How many statements each file holds.\n"
    "  sed -n 18p sample/Inventory/Stock.bas | tarnel ids\n"
    "      The names, numbers and string literals of line 18, one per line.\n"
    "  cp -r sample /tmp/copy && tarnel expand --in-place -w 4 /tmp/copy\n"
    "      Every tab of every file of a copy turned into 4 spaces, in place.";

constexpr const char* kFilterNotes =
    "Output lines keep the line end of the line they come from (CRLF or LF).\n"
    "With more than one file, or a directory, each output line begins with\n"
    "FILE:LINE:; -n alone gives LINE:.";

// "\t", "\\", "\xHH" in option values that name bytes.
std::string DecodeEscapes(const std::string& text) {
  // Decodes from left to right into a new string, so a decoded byte is not looked at again: two
  // backslashes followed by t give one backslash and the letter t, not a tab. An escape it doesn't
  // know throws instead of passing through, which keeps a typing slip from becoming a silent
  // change of the bytes.
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash as the very last character has nothing to escape and is kept as itself. This
    // test also guarantees that text[++i] below stays inside the string.
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    // i now stands on the character after the backslash, and the loop's own ++i steps past it. The
    // \x case has two more digits to skip, hence its i += 2.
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
      // With i on the x, both digits must exist at i + 1 and i + 2. For \x41 they give 4 * 16 + 1
      // = 65, the byte A; \x4 at the end of the text fails the length test and is refused below.
      bytes += '\\';
    } else if (next == 'x' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      // The callers decode while the command runs, after parsing has ended, so this is caught by
      // the handler around command.run() in Main and not by the one around app.parse().
      throw CLI::ValidationError("\\" + std::string(1, next) + " is no escape this option knows (\\t, \\\\, \\xHH)");
    }
  }
  return bytes;
}

// "1,3,4" as numbers from 1 up.
std::vector<unsigned> FieldList(const std::string& text) {
  // Keeps the numbers in the order given, duplicates included. An empty text gives an empty list,
  // which stands for all fields. For "1,3" the first pass takes "1" and sets at to 2; the second
  // finds no comma, takes "3" and returns.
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
      // stoul throws for text without digits and for numbers beyond its type. Both become used ==
      // 0, so they share the error below with the other bad items.
      used = 0;
    }
    // Comparing used with the item's size refuses trailing text such as "3x", where stoul stops
    // after one character. An empty item, as in "1,,3" or after a trailing comma, fails through
    // used == 0. The upper bound also catches "-1", which stoul wraps round to a huge unsigned
    // value.
    if (used == 0 || used != item.size() || number == 0 || number > 65535) {
      throw CLI::ValidationError("--fields: " + item + " is no field number from 1 to 65535");
    }
    fields.push_back(static_cast<unsigned>(number));
    if (comma == std::string::npos) return fields;
    at = comma + 1;
  }
}

// A whole number from `least` to `most`; the message names the range.
CLI::Validator Within(uint64_t least, uint64_t most) {
  // The wording has to read well in both messages below and in the help, where it is the
  // validator's description. UINT64_MAX as the upper limit means no limit, so it is shown as "1 or
  // more" rather than as a twenty-digit number.
  const std::string range = most == UINT64_MAX ? std::to_string(least) + " or more"
                                               : "from " + std::to_string(least) + " to " + std::to_string(most);
  // CLI11 takes an empty string from a validator as a pass and anything else as the error text.
  // The captures are copies because the validator is kept by the option long after this function
  // has returned.
  return CLI::Validator(
      [least, most, range](std::string& text) -> std::string {
        uint64_t value = 0;
        // UINT64_MAX has 20 digits, so longer text is turned away at once, even when it is only
        // padded with zeros. Signs and spaces fail in the loop, so "-1" can't wrap round to a
        // large number.
        bool number = !text.empty() && text.size() <= 20;
        for (const char c : text) {
          // Tests for overflow before it can happen: value * 10 + digit fits exactly when value is
          // at most (UINT64_MAX - digit) / 10. For 18446744073709551615 the last step compares
          // 1844674407370955161 with the same number and passes; with a final 6 the limit drops to
          // ...160 and the text is refused.
          if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
            number = false;
            break;
          }
          value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!number) return "'" + text + "' is not a whole number; one " + range + " is needed";
        if (value < least || value > most) return text + " is out of range: a whole number " + range + " is needed";
        return std::string();
      },
      range, "");
}

CLI::Validator KnownType() {
  // Asks the same WalkRules that supply the list in the message. The list is built only for a text
  // that fails the check.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (WalkRules::KnownType(text)) return std::string();
        return "unknown type '" + text + "'; the types are " + WalkRules::TypeList() + " (--include GLOB takes others)";
      },
      "", "");
}

// A separator for --path-separator: one byte, or nothing for the system's own.
CLI::Validator OneByte() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.size() <= 1) return std::string();
        return "'" + text + "' is " + std::to_string(text.size()) +
               " bytes; the separator must be one byte, such as / (or '' for the system's own)";
      },
      "", "");
}

// The words of a command line after its subcommand's name, for telling
// which options they may name: --name and --name=VALUE name --name, and
// -abc may name -a, -b and -c. A command line that parses reads no other
// option; one that does not (help, an option no subcommand has, a value
// refused, a required option missing) is read again with all of them.
class OptionWords {
 public:
  // Every option counts as named.
  OptionWords() = default;
  OptionWords(int argc, char** argv) : every_(false) {
    for (int at = 2; at < argc; ++at) words_.emplace_back(argv[at]);
  }

  bool every() const { return every_; }

  // Whether a word may name one of `names` ("-c,--count"); an operand
  // ("PATH") is always named.
  bool MayName(std::string_view names) const {
    if (every_) return true;
    for (size_t at = 0; at <= names.size();) {
      const size_t comma = std::min(names.find(',', at), names.size());
      const std::string_view name = names.substr(at, comma - at);
      at = comma + 1;
      if (name.size() < 2 || name[0] != '-') return true;
      for (const std::string_view word : words_) {
        if (word.size() < 2 || word[0] != '-') continue;
        if (name[1] == '-' ? word.substr(0, word.find('=')) == name
                           : word[1] != '-' && word.find(name[1], 1) != std::string_view::npos) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  bool every_ = true;
  std::vector<std::string_view> words_;
};

// A subcommand that makes only the options its command line's words may
// name. An option left unmade passes by what would set it up; one that is
// required marks the command line as one that cannot parse without it.
class Subcommand : public CLI::App {
 public:
  // An option as made, or passed by.
  class Made {
   public:
    Made(CLI::Option* option, Subcommand* command) : option_(option), command_(command) {}
    Made* operator->() { return this; }
    CLI::Option* get() const { return option_; }
    template <typename... Setting>
    Made& check(Setting&&... setting) {
      if (option_ != nullptr) option_->check(std::forward<Setting>(setting)...);
      return *this;
    }
    template <typename... Setting>
    Made& transform(Setting&&... setting) {
      if (option_ != nullptr) option_->transform(std::forward<Setting>(setting)...);
      return *this;
    }
    Made& type_name(std::string name) {
      if (option_ != nullptr) option_->type_name(std::move(name));
      return *this;
    }
    Made& allow_extra_args(bool allow) {
      if (option_ != nullptr) option_->allow_extra_args(allow);
      return *this;
    }
    Made& required() {
      if (option_ != nullptr) {
        option_->required();
      } else {
        command_->needs_every_option_ = true;
      }
      return *this;
    }
    void excludes(const Made& other) {
      if (option_ != nullptr && other.option_ != nullptr) option_->excludes(other.option_);
    }

   private:
    CLI::Option* option_;
    Subcommand* command_;
  };

  Subcommand(std::string name, std::string description, CLI::App* program, const OptionWords& words)
      : CLI::App(std::move(description), std::move(name), program), words_(words) {}

  template <typename... Rest>
  Made add_option(const std::string& names, Rest&&... rest) {
    if (!words_.MayName(names)) return Made(nullptr, this);
    return Made(CLI::App::add_option(names, std::forward<Rest>(rest)...), this);
  }
  template <typename... Rest>
  Made add_flag(const std::string& names, Rest&&... rest) {
    if (!words_.MayName(names)) return Made(nullptr, this);
    return Made(CLI::App::add_flag(names, std::forward<Rest>(rest)...), this);
  }

  // A required option was left unmade: the command line names it nowhere.
  bool needs_every_option() const { return needs_every_option_; }

 private:
  const OptionWords& words_;
  bool needs_every_option_ = false;
};

struct CommonArguments {
  RunOptions run;
  std::string path_separator;
  std::string progress = "auto";
  FilterOptions filter;
  bool with_filename = false;
  bool no_filename = false;
  bool verbose = false;

  RunOptions Run() const {
    RunOptions options = run;
    options.list_skipped = run.list_skipped || verbose;
    options.walk.rewriting = filter.in_place;
    options.walk.path_separator = path_separator.empty() ? '\0' : path_separator.front();
    options.progress = progress == "always" ? ProgressMode::kAlways
                       : progress == "never" ? ProgressMode::kNever
                                             : ProgressMode::kAuto;
    return options;
  }

  // Makes three states of two flags: true for -H, false for -h, and no value when neither was
  // given, which leaves the decision to the code that knows how many files there are. The flags
  // exclude each other, so the order of the tests decides nothing.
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

void AddRunOptions(Subcommand* command, CommonArguments& arguments) {
  command->footer(std::string(kInputs) + "\n\n" + kDocumentInputs + "\n\n" + command->get_footer());
  command->add_option("PATH", arguments.run.operands, "Files, directories, or - for standard input");
  // No core count in the text: the man page and completions are made from
  // this help, and must come out the same on every build machine.
  command
      ->add_option("-j,--jobs", arguments.run.jobs, "Worker threads; 0, the default, is one per core (at most 12 for grep and exact)")
      ->check(Within(0, 1024))
      ->type_name("N");
  command->add_option("--progress", arguments.progress,
                      "auto (a bar on a terminal for runs that take more than a moment, never when output "
                      "is piped), always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  command->add_flag("-s,--no-messages", arguments.run.no_messages,
                    "No messages about the inputs: files that could not be read, binary files skipped, lines too long "
                    "(the exit status still tells)");
  command->add_flag("--list-skipped", arguments.run.list_skipped,
                    "Name each binary file skipped, instead of one line for all at the end");
  command->add_flag("--verbose", arguments.verbose, "The same as --list-skipped");
  WalkOptions& walk = arguments.run.walk;
  command->add_flag("--no-documents", [&walk](int64_t) { walk.documents = false; },
                    "Leave Office documents out of walks (a document named as PATH is still read)");
  command->add_flag("--hidden", walk.hidden,
                    "Walk into hidden folders and take hidden files (names beginning with a dot)");
  command->add_flag("--no-ignore", walk.no_ignore,
                    "Take what .gitignore (in a git work tree) and .ignore files leave out");
  command->add_option("-t,--type", walk.types,
                      "Only files of this extension (" + WalkRules::TypeList() + "); repeat for several")
      ->allow_extra_args(false)
      ->check(KnownType())
      ->type_name("TYPE");
  command->add_option("-T,--type-not", walk.types_not, "Not the files of this extension; repeat for several")
      ->allow_extra_args(false)
      ->check(KnownType())
      ->type_name("TYPE");
  command->add_option("--include", walk.include,
                      "Only files whose name matches GLOB (such as '*.txt'), instead of the VB extensions; repeat "
                      "for several; a GLOB with a slash matches the path under the folder walked")
      ->allow_extra_args(false)
      ->type_name("GLOB");
  command->add_option("--exclude", walk.exclude,
                      "Leave out files and folders whose name matches GLOB; repeat for several")
      ->allow_extra_args(false)
      ->type_name("GLOB");
  command->add_option("--path-separator", arguments.path_separator,
                      "Print this byte in place of each / (on Windows each / and \\) of the paths printed, such as / "
                      "on Windows for tools that want it; by default a walk joins names with the system's own "
                      "separator (/, on Windows \\) and a path typed is printed as typed")
      ->check(OneByte())
      ->type_name("SEP");
}

void AddPrefixOptions(Subcommand* command, CommonArguments& arguments, bool line_numbers) {
  if (line_numbers) {
    command->add_flag("-n,--line-number", arguments.filter.line_numbers, "Put each line's number in front");
  }
  auto with = command->add_flag("-H,--with-filename", arguments.with_filename,
                                "Put the file name in front, even for one file");
  auto without = command->add_flag("-h,--no-filename", arguments.no_filename,
                                   "No file name in front, even for several files or a directory");
  with->excludes(without);
  command->add_flag("-0,-Z,--null", arguments.filter.null_after_name,
                    "A zero byte after each file name instead of a colon (or of the line end of -l), for xargs -0");
}

void AddInPlace(Subcommand* command, CommonArguments& arguments) {
  command->add_flag("--in-place", arguments.filter.in_place,
                    "Rewrite each file instead of printing: a new file is written beside it and "
                    "renamed over it only when complete, with its permissions; on any failure the "
                    "file stays as it was");
}

// grep's and exact's own arguments.
struct GrepArguments {
  static constexpr size_t kUnset = SIZE_MAX;
  std::string first;  // WORD or TEXT; with -e, a path
  CLI::Option* first_option = nullptr;
  std::vector<std::string> words;  // -e
  bool ignored = false;
  bool code = false;
  bool comments = false;
  bool strings = false;
  uint64_t max_count = UINT64_MAX;
  size_t before = kUnset;
  size_t after = kUnset;
  size_t context = kUnset;
  std::string color = "never";
  std::string rule = "vb";
  MatchOptions match;

  MatchOptions Match(const CommonArguments& common) const {
    MatchOptions options = match;
    options.with_filename = common.WithFilename();
    options.null_after_name = common.filter.null_after_name;
    const size_t around = context == kUnset ? 0 : context;
    options.before = before == kUnset ? around : before;
    options.after = after == kUnset ? around : after;
    options.max_count = max_count;
    if (color == "always") {
      options.color = true;
    } else if (color == "auto") {
      options.color = TerminalTakesColour();
    }
    if (options.color) options.colors = ColorScheme::FromEnvironment();
    const unsigned parts = (code ? kCode : 0) | (comments ? kComments : 0) | (strings ? kStrings : 0);
    options.parts = parts;
    options.hastoken_rule = rule == "hastoken";
    return options;
  }
};

// Edits from one name to the other, a swap of two bytes side by side
// counting as one.
size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits between the first i bytes of a and the first j bytes of b. Each
  // cell depends only on cells above it and to its left, so filling row by row finds them ready,
  // and the last cell is the answer.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Against an empty name, i bytes cost i deletions and j bytes cost j insertions. These edges
  // also give the right answer when either name is empty.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "gerp" and "grep", at i = 3 and j = 3 the bytes "er" and "re" are crossed, so the cell
      // becomes d[1][1] + 1 = 1; the equal p keeps it at 1. Without this step the swap would count
      // as two edits. The tests of i and j keep the indexes from falling below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The filter that accepts everything is needed: get_subcommands() without one returns the
// subcommands that were parsed, while with a filter it goes through those registered.
std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return names;
}

// Looks for the nearest name and falls back to listing them all. For "stip" the name strip is one
// edit away and is suggested.
std::string UnknownCommand(const CLI::App& app, const std::string& name) {
  const std::vector<std::string> names = CommandNames(app);
  std::string best;
  size_t best_distance = 3;  // at most two edits away
  for (const std::string& candidate : names) {
    const size_t distance = Distance(name, candidate);
    // Strictly less, so the limit of 3 lets in distances up to 2, and of several equally near
    // names the one registered first stays.
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  if (!best.empty()) return "unknown command '" + name + "'; did you mean '" + best + "'?";
  std::string list;
  for (const std::string& candidate : names) list += (list.empty() ? "" : ", ") + candidate;
  return "unknown command '" + name + "'; the commands are " + list;
}

// The long option of `command` nearest to `typed` (--cout: --count), or
// nothing when none is near: one edit away for a name of up to four bytes,
// two for a longer one.
std::string NearestOption(const CLI::App& command, std::string typed) {
  if (typed.size() < 3 || typed.compare(0, 2, "--") != 0) return std::string();
  typed = typed.substr(2, typed.find('=') == std::string::npos ? std::string::npos : typed.find('=') - 2);
  std::string best;
  size_t best_distance = typed.size() <= 4 ? 2 : 3;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const size_t distance = Distance(typed, name);
      if (distance < best_distance) {
        best = "--" + name;
        best_distance = distance;
      }
    }
  }
  return best;
}

// "unknown option --cout; did you mean --count?": the arguments of
// `command` that the parser did not take (a list split at spaces), and
// what each may have meant.
std::string UnknownOptions(const CLI::App& command, const std::string& arguments) {
  const bool several = arguments.find(' ') != std::string::npos;
  std::string suggestions;
  for (size_t at = 0; at < arguments.size();) {
    const size_t space = std::min(arguments.find(' ', at), arguments.size());
    const std::string argument = arguments.substr(at, space - at);
    const std::string nearest = NearestOption(command, argument);
    if (!nearest.empty()) {
      suggestions += (suggestions.empty() ? "" : ", ") + nearest + (several ? " for " + argument : "");
    }
    at = space + 1;
  }
  const std::string text = (several ? "unknown options " : "unknown option ") + arguments;
  return suggestions.empty() ? text : text + "; did you mean " + suggestions + "?";
}

// Every operand and option value reaches the command byte for byte. The
// parser reads an argument such as [a,b] that fills a list (the operands)
// as the list's items a and b, and [] as none; so each argument of that form
// is handed to it with a zero byte behind, which no argument of a command
// line can hold, and every option takes the byte off again before its checks
// read the value. Options other than operands take one value per mention, so
// that --option=[a,b] is one value too.
constexpr char kAsGiven = '\0';

bool ReadAsList(const std::string& argument) {
  return argument.size() >= 2 && argument.front() == '[' && argument.back() == ']';
}

// The arguments after the program's name, last first, as the parser takes
// them.
std::vector<std::string> MarkedArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int at = argc - 1; at > 0; --at) {
    arguments.emplace_back(argv[at]);
    if (ReadAsList(arguments.back())) arguments.back() += kAsGiven;
  }
  return arguments;
}

void TakeValuesAsGiven(CLI::App& app) {
  const CLI::Validator unmark(
      [](std::string& value) {
        if (!value.empty() && value.back() == kAsGiven) value.pop_back();
        return std::string();
      },
      "", "");
  auto each_option = [&](CLI::App& command) {
    for (CLI::Option* option : command.get_options()) {
      if (!option->get_positional()) option->allow_extra_args(false);
      option->transform(unmark);  // first of the option's checks
    }
  };
  each_option(app);
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) each_option(*command);
}

// CLI11's help and parse errors written as the command's other output is,
// through WriteAll(): byte for byte to a pipe or file (a stream of the C
// library would end Windows' lines in CRLF), as UTF-16 to a console. The
// status CLI11 gives.
int ExitWith(const CLI::App& app, const CLI::Error& error) {
  std::ostringstream out;
  std::ostringstream errors;
  const int code = app.exit(error, out, errors);
  WriteAll(kStandardOutput, out.str());
  WriteAll(kStandardError, errors.str());
  return code;
}

// Parse errors as the other messages: "tarnel: ", the command, what is
// wrong, and where help is.
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
  std::string command;
  const CLI::App* parsed = app;
  for (const CLI::App* sub : app->get_subcommands()) {
    command = sub->get_name();
    parsed = sub;
  }
  // An option the command does not know is named, whatever else is wrong:
  // the parser checks operands and values first, and would blame a missing
  // PATH for `no-slash -x`.
  std::string unknown;
  for (const std::string& argument : parsed->remaining()) {
    if (argument.size() > 1 && argument.front() == '-') unknown += (unknown.empty() ? "" : " ") + argument;
  }
  std::string text = error.what();
  for (const std::string_view prefix : {std::string_view("The following argument was not expected: "),
                                        std::string_view("The following arguments were not expected: ")}) {
    if (unknown.empty() && text.rfind(prefix, 0) == 0) text = "unexpected argument " + text.substr(prefix.size());
  }
  if (!unknown.empty()) text = UnknownOptions(*parsed, unknown);
  if (command.empty() && text.find("subcommand") != std::string::npos) {
    std::string list;
    for (const std::string& name : CommandNames(*app)) list += (list.empty() ? "" : ", ") + name;
    text = "a command is needed: " + list;
  }
  std::erase(text, kAsGiven);  // an argument quoted in the message, as typed
  const std::string where = command.empty() ? "" : command + " ";
  return std::string(kProgramName) + ": " + (command.empty() ? "" : command + ": ") + text + "\n" +
         std::string(kProgramName) + ": 'tarnel " + where + "--help' tells more\n";
}

std::optional<int> RunCommandLine(int argc, char** argv, const OptionWords& words);

int Main(int argc, char** argv) {
  // tarnel -h, tarnel help and tarnel help COMMAND as tarnel --help and
  // tarnel COMMAND --help: -h is grep's "no file name" in the subcommands.
  std::vector<char*> help_arguments;
  if (argc >= 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "help")) {
    static char help_flag[] = "--help";
    help_arguments.push_back(argv[0]);
    if (std::string_view(argv[1]) == "help" && argc >= 3) help_arguments.push_back(argv[2]);
    help_arguments.push_back(help_flag);
    argc = static_cast<int>(help_arguments.size());
    argv = help_arguments.data();
  }
  // Read first with only the options that the words may name, which is all
  // that a command line that parses reads; one that does not parse so is
  // read again with every option made, for whole help, messages and
  // suggestions.
  if (const std::optional<int> status = RunCommandLine(argc, argv, OptionWords(argc, argv))) return *status;
  return *RunCommandLine(argc, argv, OptionWords());
}

// Parses the command line with the options that `words` may name and runs
// the subcommand it names; nothing, and nothing printed, when it does not
// parse with only those made.
std::optional<int> RunCommandLine(int argc, char** argv, const OptionWords& words) {
  CLI::App app{"Works through Visual Basic source text line by line with the routines of libtarnel.", "tarnel"};
  // A word beginning with / is a path, as on Linux (C:/src, /src on the
  // current drive), never an option: CLI11 takes /x for -x on Windows unless
  // told not to, and the subcommands inherit the setting.
  app.allow_windows_style_options(false);
  // Help is --help alone in every subcommand, which takes this flag's name.
  app.set_help_flag("--help", "Print this help and exit");
  app.failure_message(FailureMessage);
  app.set_version_flag("-V,--version",
                       std::string("tarnel ") + tarnel_version() + " (" + tarnel_module_description() + ")");
  app.require_subcommand(1);
  app.footer(std::string(kInputs) + "\n\n" + kDocumentInputs + "\n\n" + kExamples + "\n\n" + kExitStatuses);

  struct Command {
    CLI::App* app;
    const CommonArguments* arguments;  // null for commands without inputs
    std::function<int()> run;
  };
  std::vector<Command> commands;
  std::string encoding = "auto";
  // Only the subcommand that the first word names is made, with those of
  // its options that its words may name; the others are left unmade, which
  // a run never reads (each costs start-up time to make). When
  // the first word names none (tarnel --help, a command misspelt or
  // missing, an option of the program's own), every subcommand is made,
  // bare, for the help and the messages that list them.
  struct Unmade {
    const char* name;
    const char* description;
    const char* notes;
  };
  std::vector<Unmade> unmade;
  Subcommand* named = nullptr;
  auto footer = [](const char* notes) {
    return notes == nullptr ? std::string(kExitStatuses) : std::string(notes) + "\n\n" + kExitStatuses;
  };
  auto add = [&](const char* name, const char* description, const char* notes = nullptr) -> Subcommand* {
    if (argc < 2 || std::string_view(argv[1]) != name) {
      unmade.push_back({name, description, notes});
      return nullptr;
    }
    auto made = std::make_shared<Subcommand>(name, description, &app, words);
    Subcommand* command = named = made.get();
    app.add_subcommand(std::move(made));
    command->footer(footer(notes));
    command->add_option("--encoding", encoding,
                        "How the bytes of each file (or PATH) are read: auto, the default (UTF-8, Shift-JIS, GBK, "
                        "Unified Hangul or Big5 as the bytes show, else single-byte, decided for each 256 KiB of "
                        "lines; swapcase refuses a file it cannot tell for sure), bytes (single-byte), cp1252, "
                        "cp932 (Shift-JIS), cp936 (GBK), cp949 (Unified Hangul), cp950 (Big5) or utf-8. Characters "
                        "of more than one byte stay whole; output keeps the file's own bytes")
        ->check(CLI::IsMember(EncodingNames()));
    return command;
  };
  auto Wanted = [](const CLI::App* command) { return command != nullptr; };

  // scan
  CommonArguments scan_arguments;
  ScanOptions scan_options;
  if (Subcommand* command =
        add("scan", "Summary: a table of files, lines, blank, comment, code, designer and statements by type, folder "
                    "or file; other figures, the most frequent identifiers and the largest files",
            "A form's designer block (from its VERSION line to the End of its first Begin,\n"
            "or to the first Attribute line) and every Attribute line are designer lines,\n"
            "neither code nor comment; a blank line (spaces, tabs, CRs) is blank there too.\n"
            "A file reached twice (named twice, under two PATHs, through a hard link or a\n"
            "link named here) is counted once.");
      Wanted(command)) {
    AddRunOptions(command, scan_arguments);
    auto json = command->add_flag("--json", scan_options.json,
                                  "The whole report as JSON, for other tools (schema version 2: docs/cli.md)");
    auto csv =
        command->add_flag("--csv", scan_options.csv,
                          "The table as CSV: the header view,name,files,... first, and the total last, marked total "
                          "in the view column");
    json->excludes(csv);
    command
        ->add_option("--by", scan_options.by,
                     "The rows of the table: type (the extension, the default), folder or file")
        ->check(CLI::IsMember({"type", "folder", "file"}));
    command->add_option("--sort", scan_options.sort,
                        "Order of the rows: name, or most first by files, lines, blank, comment, code (the "
                        "default), designer, statements or bytes")
        ->check(CLI::IsMember({"name", "files", "lines", "blank", "comment", "code", "designer", "statements", "bytes"}));
    command->add_option("--top", scan_options.top, "How many identifiers and files to list (default 10)")
        ->check(Within(0, 100000))->type_name("N");
    commands.push_back({command, &scan_arguments, [&] { return RunScan(scan_arguments.Run(), scan_options); }});
  }

  // strip
  CommonArguments strip_arguments;
  if (Subcommand* command = add("strip", "Each line without its comment (an apostrophe outside a literal, or rem)",
                            "A comment begins at an apostrophe outside a literal, or at rem and a space at\n"
                            "the line's start or after a space; the spaces in front of it go too.\n"
                            "A line that is only a comment becomes an empty line.\n\n"
                            "Output lines keep their line ends. With more than one file, or a directory,\n"
                            "each begins with FILE:LINE:; -n alone gives LINE:.");
      Wanted(command)) {
    AddRunOptions(command, strip_arguments);
    AddPrefixOptions(command, strip_arguments, true);
    AddInPlace(command, strip_arguments);
    commands.push_back(
        {command, &strip_arguments, [&] { return RunStrip(strip_arguments.Run(), strip_arguments.Filter()); }});
  }

  // statements
  CommonArguments statements_arguments;
  CountOptions statements_count;
  if (Subcommand* command =
        add("statements", "The statements of each line, one per output line",
                "Colons outside literals separate statements; a comment ends them. Each\n"
                "statement loses the spaces around it; empty statements give nothing.\n\n"
                "Output lines keep the line end of the line they come from. With more than\n"
                "one file, or a directory, each begins with FILE:LINE:; -n alone gives LINE:.");
      Wanted(command)) {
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
  if (Subcommand* command =
          add("ids", "The names, numbers and string literals of each line, one per output line", kFilterNotes);
      Wanted(command)) {
    AddRunOptions(command, ids_arguments);
    AddPrefixOptions(command, ids_arguments, true);
    commands.push_back({command, &ids_arguments, [&] { return RunIds(ids_arguments.Run(), ids_arguments.Filter()); }});
  }

  // extract
  CommonArguments extract_arguments;
  std::string extract_output;
  if (Subcommand* command =
          add("extract", "Writes the VBA modules of Office documents into a folder, each byte for byte",
              "Each module of each document becomes OUTPUT/<document's path>/<MODULE>.<EXT>\n"
              "(bas standard, cls class or document, frm form): its source as the\n"
              "project stores it, in the project's code page, with CRLF line ends. A\n"
              "walk takes only documents. Names stay inside OUTPUT: a .. in a path\n"
              "becomes __, and a module name's slashes and control bytes become _.\n"
              "Existing files of the same names are replaced. With -o -, the files go to\n"
              "standard output as a tar stream instead.");
      Wanted(command)) {
    AddRunOptions(command, extract_arguments);
    command->add_option("-o,--output", extract_output,
                        "The folder to write into, made when missing; - for a tar stream on standard output")
        ->required()
        ->type_name("OUTPUT");
    commands.push_back({command, &extract_arguments,
                        [&] { return RunExtract(extract_arguments.Run(), extract_output); }});
  }

  // grep and exact
  CommonArguments grep_arguments;
  GrepArguments grep;
  CommonArguments exact_arguments;
  GrepArguments exact;
  for (const bool is_exact : {false, true}) {
    Subcommand* command =
        is_exact ? add("exact", "The lines that are exactly TEXT, byte for byte",
                       "Output as grep's: FILE: in front with more than one file, LINE: with -n;\n"
                       "context lines take - in place of :, and -- stands between groups.")
                 : add("grep", "The lines that hold WORD as a whole word, without regard to case",
                       "A word stands where no letter, digit or _ touches it on either side: spaces,\n"
                       "operators, type suffixes, quotes, apostrophes, brackets, # and line ends all\n"
                       "bound it. Letters are A-Z, a-z and the code page's: bytes 0xC0-0xFF of a\n"
                       "single-byte file, every Unicode letter of a UTF-8 one, every character of two\n"
                       "bytes under 932, 936, 949 and 950. Case is ignored (in UTF-8 by Unicode's\n"
                       "simple case folding) unless --case-sensitive. --rule hastoken selects by\n"
                       "HASTOKEN's tokens instead. Literals and comments are searched like the rest\n"
                       "unless --code, --comments or --strings says where to look; a comment ending\n"
                       "in ' _' goes on over the next line.\n"
                       "Output as grep's: FILE: in front with more than one file or a directory,\n"
                       "LINE: with -n; context lines take - in place of :, and -- stands between\n"
                       "groups. GREP_COLORS (ms, mc, mt, fn, ln, se, ne) sets the colours.");
    if (!Wanted(command)) continue;
    CommonArguments& arguments = is_exact ? exact_arguments : grep_arguments;
    GrepArguments& options = is_exact ? exact : grep;
    if (is_exact) {
      options.first_option =
          command->add_option("TEXT", options.first, "The text a line must equal")->required()->get();
    } else {
      options.first_option =
          command->add_option("WORD", options.first, "The word to look for (unless -e gives the words)")
              ->type_name("WORD")
              ->get();
      command->add_option("-e,--regexp", options.words,
                          "A word (with -E a pattern, with -F a text) to look for; repeat it for several, a line "
                          "holding any of them is selected")
          ->allow_extra_args(false)
          ->type_name("WORD");
      command->add_flag("-i,--ignore-case", options.ignored,
                        "Accepted as grep takes it: case is ignored unless --case-sensitive");
      auto regex = command->add_flag("-E,-P,--extended-regexp,--perl-regexp", options.match.regex,
                                     "WORD and each -e are Perl-compatible regular expressions (PCRE2), found "
                                     "anywhere in a line unless -w");
      auto fixed = command->add_flag("-F,--fixed-strings", options.match.fixed,
                                     "WORD and each -e are texts, found anywhere in a line unless -w");
      regex->excludes(fixed);
      command->add_flag("-w,--word-regexp", options.match.whole_words,
                        "With -E or -F: only matches that no letter, digit or _ touches (a WORD alone always is one)");
      command->add_option("--rule", options.rule,
                          "What a whole word is: vb (the default: no letter, digit or _ on either side) or "
                          "hastoken (HASTOKEN's tokens, as the library answers)")
          ->check(CLI::IsMember({"vb", "hastoken"}));
      command->add_flag("--case-sensitive", options.match.case_sensitive, "Letters match only in the same case");
      command->add_flag("--code", options.code, "Only matches outside comments and string literals");
      command->add_flag("--comments", options.comments, "Only matches inside comments");
      command->add_flag("--strings", options.strings, "Only matches inside string literals");
    }
    command->add_flag("-r,-R,--recursive", options.ignored, "Accepted as grep takes it: folders are always walked");
    command->add_flag("-I", options.ignored, "Accepted as grep takes it: binary files are always skipped");
    AddRunOptions(command, arguments);
    AddPrefixOptions(command, arguments, false);
    MatchOptions& match = options.match;
    command->add_flag("-n,--line-number", match.line_numbers, "Put each line's number in front");
    auto count = command->add_flag("-c,--count", match.count, "Print the number of selected lines of each file");
    auto with_matches = command->add_flag("-l,--files-with-matches", match.files_with_matches,
                                          "Print only the names of files with a selected line");
    auto without_match = command->add_flag("-L,--files-without-match", match.files_without_match,
                                           "Print only the names of files without one");
    command->add_flag("-v,--invert-match", match.invert, "Select the lines that do not match");
    command->add_flag("-q,--quiet,--silent", match.quiet,
                      "Print nothing; the exit status tells whether a line was selected (0 at the first one)");
    auto only_matching = command->add_flag(
        "-o,--only-matching", match.only_matching,
        is_exact ? "Print only the matching part: here, the whole line without its end"
                 : "Print each match as found in the line, one per output line");
    if (!is_exact) {
      auto json = command->add_flag("--json", match.json,
                                    "Print rg's JSON Lines: begin, match, context and end records for each file "
                                    "with a selected line, and a summary");
      auto vimgrep = command->add_flag("--vimgrep", match.vimgrep,
                                       "Print FILE:LINE:COLUMN:line for each match, a line with several once for each");
      command->add_flag("--column", match.column, "Put the column of the first match (1-based, in bytes) after the "
                                                  "line's number, which it implies; with -o each match's");
      auto byte_offset = command->add_flag("-b,--byte-offset", match.byte_offset,
                                           "Put the offset in its file of each line (with -o of each match) in front");
      for (const Subcommand::Made& other : {count, with_matches, without_match, only_matching, vimgrep, byte_offset}) {
        json->excludes(other);
      }
      vimgrep->excludes(only_matching);
    }
    command->add_option("-m,--max-count", options.max_count, "Stop each file after N selected lines")
        ->check(Within(0, UINT64_MAX))
        ->type_name("N");
    command->add_option("-A,--after-context", options.after, "Print N lines after each selected line")
        ->check(Within(0, 1000000))
        ->type_name("N");
    command->add_option("-B,--before-context", options.before, "Print N lines before each selected line")
        ->check(Within(0, 1000000))
        ->type_name("N");
    command->add_option("-C,--context", options.context, "Print N lines before and after each selected line")
        ->check(Within(0, 1000000))
        ->type_name("N");
    // A flag, so that --color alone never takes the next argument as its
    // value (as in grep); the parser gives a flag named alone as "true".
    command->add_flag("--color,--colour", options.color,
                      "Highlight matches, file names and line numbers: auto (on a terminal; --color alone), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->transform([](std::string when) { return when == "true" ? std::string("auto") : when; })
        ->type_name("WHEN");
    commands.push_back({command, &arguments, [&, is_exact] {
      const GrepArguments& given = is_exact ? exact : grep;
      const MatchOptions chosen = given.Match(arguments);
      std::vector<std::string> patterns = given.words;
      if (patterns.empty() && given.first_option->count() > 0) {
        patterns.push_back(given.first);
      } else if (given.first_option->count() > 0) {
        arguments.run.operands.insert(arguments.run.operands.begin(), given.first);  // with -e, WORD is a path
      }
      if (patterns.empty()) {
        Messages::Get().Say(
            std::string("grep: a WORD to look for is needed (or -e WORD); 'tarnel grep --help' tells more"));
        return kExitError;
      }
      // Typed in the terminal's encoding, looked for in the files' own: with
      // --encoding naming one, the words are converted to it.
      const Encoding chosen_encoding = ChosenEncoding();
      if (chosen_encoding != Encoding::kAuto && chosen_encoding != Encoding::kBytes) {
        for (std::string& pattern : patterns) {
          std::string why;
          std::optional<std::string> converted = ConvertWord(pattern, CodePageFor({}), why);
          if (!converted) {
            Messages::Get().Say(std::string(is_exact ? "exact: " : "grep: ") + why);
            return kExitError;
          }
          pattern = std::move(*converted);
        }
      }
      for (const std::string& pattern : patterns) {
        if (pattern.empty() || pattern.size() > kLongestLine) {
          Messages::Get().Say(std::string(is_exact ? "TEXT" : "WORD") + " must hold 1 to 65,535 bytes");
          return kExitError;
        }
        if (!is_exact && (chosen.regex || chosen.fixed)) {
          const PatternOptions pattern_options{chosen.fixed, chosen.whole_words, chosen.case_sensitive};
          if (const std::optional<std::string> why = CheckPattern(pattern, pattern_options)) {
            Messages::Get().Say("grep: the pattern '" + pattern + "': " + *why);
            return kExitError;
          }
        }
      }
      return is_exact ? RunExact(arguments.Run(), chosen, patterns.front())
                      : RunGrep(arguments.Run(), chosen, patterns);
    }});
  }

  // expand
  CommonArguments expand_arguments;
  unsigned expand_width = 8;
  if (Subcommand* command = add("expand", "Each line with every tab turned into N spaces (no tab stops)", kFilterNotes);
      Wanted(command)) {
    AddRunOptions(command, expand_arguments);
    AddPrefixOptions(command, expand_arguments, true);
    command->add_option("-w,--width", expand_width, "Spaces for each tab, 0 to 65535 (default 8; 0 deletes tabs)")
        ->check(Within(0, 65535))->type_name("N");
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
  if (Subcommand* command = add("fields", "The fields of each line, split at runs of delimiter bytes",
                            "Delimiters in front of the first field and behind the last make no empty\n"
                            "field. Each input line gives one output line.\n\n"
                            "Output lines keep their line ends. With more than one file, or a directory,\n"
                            "each begins with FILE:LINE:; -n alone gives LINE:.");
      Wanted(command)) {
    AddRunOptions(command, fields_arguments);
    AddPrefixOptions(command, fields_arguments, true);
    command->add_option("-d,--delimiters", fields_delimiters, "The delimiter bytes (\\t, \\\\ and \\xHH allowed)")
        ->required();
    command->add_option("-f,--fields", fields_list, "Only these fields, such as 1,3 (default all)");
    command->add_option("--separator", fields_separator, "Put between fields on output (default \\t)");
    commands.push_back({command, &fields_arguments, [&] {
      fields_options.delimiters = DecodeEscapes(fields_delimiters);
      fields_options.separator = DecodeEscapes(fields_separator);
      fields_options.fields = FieldList(fields_list);
      if (fields_options.delimiters.empty() || fields_options.delimiters.front() == '\0') {
        Messages::Get().Say("the delimiter set is empty");
        return kExitError;
      }
      // The routine reads the set up to its first zero byte, from a string
      // of at most 65,535 bytes: anything else would be cut short unseen.
      if (fields_options.delimiters.find('\0') != std::string::npos) {
        Messages::Get().Say("the delimiter set cannot hold a zero byte");
        return kExitError;
      }
      if (fields_options.delimiters.size() > 65535) {
        Messages::Get().Say("the delimiter set must hold 1 to 65,535 bytes");
        return kExitError;
      }
      return RunFields(fields_arguments.Run(), fields_arguments.Filter(), fields_options);
    }});
  }

  // chars
  CommonArguments chars_arguments;
  CountOptions chars_count;
  std::string chars_character;
  if (Subcommand* command =
          add("chars", "How often CHAR occurs in each line, and where last (1-based, 0 for none)", kFilterNotes);
      Wanted(command)) {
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
  if (Subcommand* command = add("swapcase",
                              "Each line with the case of its letters swapped: a-z with A-Z, and the letters "
                              "0xC0-0xFF of a single-byte file or U+00C0-U+00FF of a UTF-8 one; nothing inside a "
                              "character of two bytes or more",
                              kFilterNotes);
      Wanted(command)) {
    AddRunOptions(command, swapcase_arguments);
    AddPrefixOptions(command, swapcase_arguments, true);
    AddInPlace(command, swapcase_arguments);
    commands.push_back({command, &swapcase_arguments,
                        [&] { return RunSwapCase(swapcase_arguments.Run(), swapcase_arguments.Filter()); }});
  }

  // inquotes
  std::string inquotes_file;
  uint64_t inquotes_line = 0;
  unsigned inquotes_column = 0;
  if (Subcommand* command =
        add("inquotes", "Whether byte COLUMN of line LINE of FILE lies inside a string literal");
      Wanted(command)) {
    command->add_option("FILE", inquotes_file, "The file, or - for standard input")->required();
    command->add_option("LINE", inquotes_line, "1-based line number")
        ->required()
        ->check(Within(1, UINT64_MAX))
        ->type_name("N");
    command->add_option("COLUMN", inquotes_column, "1-based byte position in the line, 0 to 65535")
        ->required()
        ->check(Within(0, 65535))->type_name("N");
    commands.push_back({command, nullptr, [&] {
                          return RunInQuotes(inquotes_file, inquotes_line, static_cast<uint16_t>(inquotes_column));
                        }});
  }

  // diskroom, add-slash, no-slash
  std::vector<std::string> diskroom_paths;
  if (Subcommand* command = add("diskroom", "Free bytes of the drive a path's first letter names",
                            "@ stands for the file system of the current directory and C for that of /;\n"
                            "every other first byte names no drive, which gives 0. Figures above\n"
                            "2147483647 come back as 2147483647.");
      Wanted(command)) {
    command->add_option("PATH", diskroom_paths, "Paths such as @ or C:\\")->required();
    commands.push_back({command, nullptr, [&] { return RunDiskRoom(diskroom_paths); }});
  }
  std::vector<std::string> add_slash_paths;
  if (Subcommand* command = add("add-slash", "Each PATH ending in a backslash"); Wanted(command)) {
    command->add_option("PATH", add_slash_paths, "DOS paths")->required();
    commands.push_back({command, nullptr, [&] { return RunSlash(add_slash_paths, true); }});
  }
  std::vector<std::string> no_slash_paths;
  if (Subcommand* command =
        add("no-slash", "Each PATH without one trailing backslash, unless 3 bytes or shorter (C:\\)");
      Wanted(command)) {
    command->add_option("PATH", no_slash_paths, "DOS paths")->required();
    commands.push_back({command, nullptr, [&] { return RunSlash(no_slash_paths, false); }});
  }

  if (commands.empty()) {
    for (const Unmade& command : unmade) {
      app.add_subcommand(command.name, command.description)->footer(footer(command.notes));
    }
  }
  const std::vector<std::string> names = CommandNames(app);
  if (argc > 1 && argv[1][0] != '-' && std::find(names.begin(), names.end(), argv[1]) == names.end()) {
    Messages::Get().Say(UnknownCommand(app, argv[1]));
    return kExitError;
  }
  // An option before any command that is none of the program's own: told
  // as such, not as a missing command.
  if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') {
    const std::string option(argv[1]);
    if (app.get_option_no_throw(option.substr(0, option.find('='))) == nullptr) {
      Messages::Get().Say(UnknownOptions(app, option) + "\n" + std::string(kProgramName) +
                          ": 'tarnel --help' tells more");
      return kExitError;
    }
  }
  // The help's own line tells the other ways to it; set after the
  // subcommands took the flag's name and text.
  app.set_help_flag("--help", "Print this help and exit (-h and tarnel help too; tarnel help COMMAND: a command's)");
  TakeValuesAsGiven(app);
  if (named != nullptr && named->needs_every_option()) return std::nullopt;
  try {
    app.parse(MarkedArguments(argc, argv));
  } catch (const CLI::CallForVersion& version) {
    WriteAll(1, std::string(version.what()) + "\n");
    return kExitSuccess;
  } catch (const CLI::ParseError& error) {
    if (!words.every()) return std::nullopt;
    return ExitWith(app, error) == 0 ? kExitSuccess : kExitError;
  }

  ChooseEncoding(EncodingNamed(encoding));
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
      return ExitWith(app, error) == 0 ? kExitSuccess : kExitError;
    }
  }
  return kExitError;
}

}  // namespace
}  // namespace tarnel::cli

#if defined(_WIN32)
// Windows gives the command line as UTF-16; the command takes its words as
// UTF-8, as the names it prints are.
int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(tarnel::cli::Utf8Of(wide_argv[i]));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  tarnel::cli::SetRunMeterMaker(&tarnel::cli::MakeProgress);
  return tarnel::cli::Main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Blocks of up to 32 MiB (chunks, name tables) come from the heap and go
  // back to it, not to the kernel: a block mapped on its own is unmapped
  // when freed, and an unmapping while other threads run stops them all
  // while every core's address cache is flushed. Workers end together, and
  // so would their unmappings, one after the other.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // A worker thread's heap is made ready for 4 MiB at once: it grew a page
  // at a time, about a hundred times a run for a walk's small allocations,
  // and each growth changes the address space under a lock that every page
  // fault of every thread waits for. Pages are used only when touched.
  mallopt(M_TOP_PAD, 4 << 20);
  // Workers' stacks of 2 MiB instead of 8 (their frames are small): the
  // C library keeps up to 40 MiB of ended threads' stacks for reuse, so 15
  // workers' stacks stay mapped when they are joined, where 8 MiB stacks
  // were unmapped one by one at the run's end.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    if (pthread_attr_setstacksize(&attributes, 2 << 20) == 0) pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
  }
#endif
  tarnel::cli::SetRunMeterMaker(&tarnel::cli::MakeProgress);
  return tarnel::cli::Main(argc, argv);
}
#endif

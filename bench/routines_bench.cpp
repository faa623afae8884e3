// The routines beside their baselines, in one binary and one run.
//
// For every export and input, in the names the ratios script reads:
//   BM_<EXPORT>/<input>            the export, called as a host calls it
//   BM_RoundTrip_<EXPORT>/<input>  only the host services that export cannot
//                                  avoid for the same input, with results of
//                                  the same sizes, on the replacement host
//   BM_<EXPORT>_bytewise/<input>   the same routine as a loop over every byte
//   BM_HASTOKEN_pcre2jit/<input>   a JIT-compiled PCRE2 search for the same
//                                  word, without regard to case, with the same
//                                  boundary classes
//   BM_memchr/<input>              memchr over the same bytes, for a byte that
//                                  is not there: the floor of a one-pass scan
// Inputs: "typical" (one call per iteration, cycling over the typical lines),
// "4k" and "64k" (one call on the long line per iteration; for the walking
// routines one step of the walk, cycling over the steps).
//
// Before anything is measured every export is checked against its byte-wise
// loop and PCRE2 against HASTOKEN on every input; a disagreement stops the
// run. With --check, the same checks run on many short random lines as well,
// and nothing is measured.
#define PCRE2_CODE_UNIT_WIDTH 8

#include <benchmark/benchmark.h>
#include <pcre2.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytewise.h"
#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"
#include "workloads.h"

namespace tarnel::bench {
namespace {

vbhost::Host* host = nullptr;  // bound to the benchmark thread in main()

// ---------------------------------------------------------------------------
// The host services, called directly, for the round trips.

struct Services {
  // Not tested for null: the round trips rely on main() having bound a host to this thread.
  const TarnelHostServices* t;
  uint16_t Len(HostString s) const { return t->HostStrLen(t->context, s); }
  // The length the service reports is dropped, because the round trips take their sizes from
  // tables recorded beforehand.
  uint8_t* Bytes(HostString s) const {
    uint16_t n = 0;
    return t->HostStrBytes(t->context, s, &n);
  }
  uint8_t* CStr(HostString s) const {
    uint16_t n = 0;
    return t->HostStrCStr(t->context, s, &n);
  }
  HostString Temp(const uint8_t* bytes, size_t n) const {
    return t->HostStrMakeTemp(t->context, bytes, static_cast<uint16_t>(n));
  }
  // The address of the by-value parameter serves as the index list of a one-dimensional array.
  HostString Element(HostArray a, int16_t index) const { return t->HostArrayElement(t->context, a, 1, &index); }
  void Assign(HostString element, const uint8_t* bytes, size_t n) const {
    t->HostStrAssign(t->context, &element, bytes, static_cast<uint16_t>(n));
  }
};

// Like the library, a round trip first finds the thread's host.
Services Current() { return Services{tarnel_thread_host()}; }

// ---------------------------------------------------------------------------
// Inputs.

struct Lines {
  // The two vectors run in step: strings[i] is the host's string made from texts[i]. The plain
  // texts let memchr, PCRE2 and the byte counts work without a host call.
  std::vector<std::string> texts;
  std::vector<HostString> strings;
};

Lines MakeLines(std::vector<std::string> texts) {
  Lines lines{std::move(texts), {}};
  // The loop reads lines.texts because the parameter has been moved from.
  for (const std::string& t : lines.texts) lines.strings.push_back(host->NewString(t));
  return lines;
}

struct Input {
  // The name ends up in the benchmark names and the check messages, and the name "typical" also
  // changes how LineBenchmarks picks its cursors.
  std::string name;
  Lines lines;
};

// One step of a walk: which line, and the cursor the call starts from.
struct WalkStep {
  size_t line;
  int16_t cursor;
  // True for the step that begins at cursor 0; it decides which step of a walk is credited with
  // the line's bytes.
  bool starts_walk;
};

// Reports what one call handled: the bytes of its input.
template <typename Call>
void Measure(benchmark::State& state, size_t items, Call&& call) {
  // `call` gets the index of the input and returns the bytes to credit for it. The first call uses
  // index 0 before any comparison with `items`, so there must be at least one item.
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes += static_cast<int64_t>(call(i));
    if (++i == items) i = 0;
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The body is stored and runs only later, from RunSpecifiedBenchmarks, so whatever it refers to
// must live until then.
void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); });
}

// Makes a copy, so the text stays usable after the host string is released.
std::string Text(HostString s) { return std::string(host->Text(s)); }

// ---------------------------------------------------------------------------
// Agreement of the exports with their byte-wise loops.

struct Checker {
  size_t checks = 0;
  size_t failures = 0;

  void Fail(const std::string& what) {
    // All failures are counted, but only the first 20 are printed.
    if (++failures <= 20) std::fprintf(stderr, "disagreement: %s\n", what.c_str());
  }
  // Two string results: both null, or both the same text.
  void SameString(HostString a, HostString b, const std::string& what) {
    ++checks;
    // The texts have to be compared before the releases below. The method takes over both handles,
    // so a caller must not use a result again after passing it in.
    if ((a == nullptr) != (b == nullptr) || (a != nullptr && Text(a) != Text(b))) Fail(what);
    host->Release(a);
    host->Release(b);
  }
  template <typename T>
  void Same(T a, T b, const std::string& what) {
    ++checks;
    // The values go through std::to_string, so this serves for numbers only; texts are compared by
    // SameString.
    if (a != b) Fail(what + " (" + std::to_string(a) + " against " + std::to_string(b) + ")");
  }
};

std::string Shown(std::string_view text) {
  std::string shown;
  // Only the first 80 bytes are shown, with bytes outside printable ASCII in hexadecimal, so a tab
  // appears as \x09. The full size is added at the end, which tells long lines with the same
  // beginning apart.
  for (unsigned char c : text.substr(0, 80)) {
    if (c >= 32 && c < 127) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return "|" + shown + (text.size() > 80 ? "...|" : "|") + " (" + std::to_string(text.size()) + " bytes)";
}

// A whole-word search with the same rules as HASTOKEN, as a regular
// expression: no byte outside the boundary classes on either side.
class WholeWordRegex {
 public:
  explicit WholeWordRegex(const std::string& word) {
    // The class is negated and then used in a negative lookaround: "no byte that is not a
    // boundary". That way the start and end of the text pass as well, where a plain "a boundary
    // byte comes before" would fail. Both classes must stay equal to kLeftBoundary and
    // kRightBoundary in bytewise.cpp, or the checks against HASTOKEN will differ.
    const std::string left = "[^ \\t().!=+*/&;,\\\\\\-:]";
    const std::string right = "[^ \\t().!=+*/&;,\\\\\\-:$%#@]";
    // \Q and \E make PCRE2 take the word literally, so a word such as "a.b" does not act as a
    // pattern. The word itself must not contain \E.
    const std::string pattern = "(?<!" + left + ")\\Q" + word + "\\E(?!" + right + ")";
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), PCRE2_CASELESS, &error,
                          &offset, nullptr);
    if (code_ == nullptr) throw std::runtime_error("pcre2_compile failed");
    // pcre2_jit_compile returns 0 on success. The check matters because Matches calls the JIT
    // entry point directly, which has no interpreter to fall back on.
    if (pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) != 0) throw std::runtime_error("pcre2_jit_compile failed");
    // One match block is made here and reused by every search, so the timed loop allocates none.
    match_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~WholeWordRegex() {
    pcre2_match_data_free(match_);
    pcre2_code_free(code_);
  }
  // The destructor frees both pointers, so a copy would free them twice.
  WholeWordRegex(const WholeWordRegex&) = delete;
  WholeWordRegex& operator=(const WholeWordRegex&) = delete;

  bool Matches(std::string_view text) const {
    // Any negative result counts as no match, whether it is "not found" or an error. The call
    // writes into match_ although the method is const, so one object must not be used by two
    // threads at once.
    return pcre2_jit_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match_, nullptr) >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* match_ = nullptr;
};

// ---------------------------------------------------------------------------
// The benchmarks of one input.

struct Settings {
  std::string word;           // HASTOKEN
  std::string last_of;        // INSTRB
  std::string count_of = " ";  // INCOUNT
  // Each byte is a delimiter of its own, not part of a longer separator.
  std::string delimiters = " ,";
};

// Records the cursor in front of each NEXTID call, so that a single step can later be replayed on
// its own. For "ab cd" the steps are cursor 0, which starts the walk, and cursor 4. The loop tests
// at its end, so even an empty line gives one step.
std::vector<WalkStep> IdentifierWalks(const Lines& lines) {
  std::vector<WalkStep> steps;
  for (size_t i = 0; i < lines.strings.size(); ++i) {
    int16_t cursor = 0;
    bool first = true;
    do {
      steps.push_back({i, cursor, first});
      first = false;
      host->Release(NEXTID(&cursor, lines.strings[i]));
    } while (cursor != 0);
  }
  return steps;
}

// The cursors depend on the delimiters, so the steps must be replayed with the same ones.
std::vector<WalkStep> FieldWalks(const Lines& lines, HostString delimiters) {
  std::vector<WalkStep> steps;
  for (size_t i = 0; i < lines.strings.size(); ++i) {
    int16_t cursor = 0;
    bool first = true;
    do {
      steps.push_back({i, cursor, first});
      first = false;
      host->Release(PARSESTRING(&cursor, lines.strings[i], delimiters));
    } while (cursor != 0);
  }
  return steps;
}

// Every registered benchmark of the line routines for `input`, and the check
// of every export against its baseline on it.
class LineBenchmarks {
 public:
  // Besides creating the host strings, the constructor runs the exports once over the input and
  // records the size of their results. The round trips then ask the host for results of those
  // sizes without doing any scanning in the timed loop.
  LineBenchmarks(Input input, Settings settings)
      : input_(std::move(input)),
        settings_(std::move(settings)),
        word_(host->NewString(settings_.word)),
        last_of_(host->NewString(settings_.last_of)),
        count_of_(host->NewString(settings_.count_of)),
        delimiters_(host->NewString(settings_.delimiters)),
        regex_(settings_.word) {
    const auto& strings = input_.lines.strings;
    // NSTATEMENTS never counts fewer statements than GETSTATEMENTS stores, since it also counts
    // blank pieces closed by a colon. The largest count is therefore enough elements for any of
    // the lines; starting from 1 keeps the array from being empty.
    size_t most_statements = 1;
    for (HostString line : strings) most_statements = std::max<size_t>(most_statements, NSTATEMENTS(line));
    statements_ = host->NewArray(1, static_cast<int16_t>(most_statements));
    // A second array, so that Check can hold both results side by side.
    baseline_statements_ = host->NewArray(1, static_cast<int16_t>(most_statements));
    // The fixed seed gives the same cursors in each run.
    std::mt19937 random(7);
    for (size_t i = 0; i < strings.size(); ++i) {
      const size_t length = input_.lines.texts[i].size();
      const bool typical = input_.name == "typical";
      // For typical lines the cursor falls anywhere from 0 to one past the end, which covers the
      // early returns of INQUOTES too. On a long line it is the last position, so that nearly the
      // whole line is scanned. A length of 65,535 is stored as -1 and read back as unsigned.
      cursors_.push_back(static_cast<int16_t>(typical ? random() % (length + 2) : length));
      // What the round trips need to know of each call's result.
      const HostString kept = NOCOMMENT(strings[i]);
      // A missing value records a null result, for which the round trip makes no temporary; 0
      // records an empty string, for which it does.
      code_lengths_.push_back(kept ? std::optional<size_t>(host->Text(kept).size()) : std::nullopt);
      host->Release(kept);
      std::vector<size_t> sizes;
      const int16_t stored = GETSTATEMENTS(strings[i], statements_);
      // Host array elements are numbered from 1, while the recorded sizes are indexed from 0.
      for (int16_t k = 1; k <= stored; ++k) sizes.push_back(host->Text(host->Element(statements_, k)).size());
      statement_sizes_.push_back(sizes);
    }
    // EXPANDTABS uses the input's own lines unless UseForTabs is called again with others.
    UseForTabs(input_.lines);
    identifier_steps_ = IdentifierWalks(input_.lines);
    for (const WalkStep& step : identifier_steps_) {
      int16_t cursor = step.cursor;
      // The call moves its cursor, so it gets a copy and the recorded step stays as it was.
      const HostString token = NEXTID(&cursor, strings[step.line]);
      token_sizes_.push_back(token ? std::optional<size_t>(host->Text(token).size()) : std::nullopt);
      host->Release(token);
    }
    field_steps_ = FieldWalks(input_.lines, delimiters_);
    for (const WalkStep& step : field_steps_) {
      int16_t cursor = step.cursor;
      const HostString field = PARSESTRING(&cursor, strings[step.line], delimiters_);
      field_sizes_.push_back(field ? std::optional<size_t>(host->Text(field).size()) : std::nullopt);
      host->Release(field);
    }
  }

  // The lines EXPANDTABS is measured on, in place of the input's.
  void UseForTabs(Lines lines) {
    tab_lines_ = std::move(lines);
    // The constructor has already filled this table for the input's lines, so a second call must
    // start afresh to keep it in step with tab_lines_.
    expanded_lengths_.clear();
    for (HostString line : tab_lines_.strings) {
      // The same width as in the timed calls; a different one would make the recorded lengths
      // wrong for them.
      int16_t width = 4;
      const HostString expanded = EXPANDTABS(line, &width);
      // No size is recorded when the result is null or is the line itself, which EXPANDTABS
      // returns when there is no tab. In both cases no new string was made, and the round trip
      // makes none either.
      expanded_lengths_.push_back(expanded != nullptr && expanded != line
                                      ? std::optional<size_t>(host->Text(expanded).size())
                                      : std::nullopt);
      host->Release(expanded);
    }
  }

  // Only the steps whose token is at least `length` bytes, for an input that
  // is about one long token.
  void KeepLongSteps(size_t length) {
    // Steps and sizes are rebuilt together, because token_sizes_[i] belongs to
    // identifier_steps_[i]. Afterwards no remaining step lacks a size, which
    // RegisterIdentifiersOnly depends on.
    std::vector<WalkStep> steps;
    std::vector<std::optional<size_t>> sizes;
    for (size_t i = 0; i < identifier_steps_.size(); ++i) {
      if (token_sizes_[i] && *token_sizes_[i] >= length) {
        steps.push_back(identifier_steps_[i]);
        steps.back().starts_walk = true;
        sizes.push_back(token_sizes_[i]);
      }
    }
    identifier_steps_ = steps;
    token_sizes_ = sizes;
  }

  void Check(Checker& check) {
    const auto& strings = input_.lines.strings;
    const auto& texts = input_.lines.texts;
    for (size_t i = 0; i < strings.size(); ++i) {
      const HostString line = strings[i];
      const std::string what = input_.name + " line " + Shown(texts[i]);
      check.SameString(NOCOMMENT(line), bytewise::NOCOMMENT(line), "NOCOMMENT " + what);
      int16_t cursor = cursors_[i];
      check.Same(INQUOTES(&cursor, line), bytewise::INQUOTES(&cursor, line), "INQUOTES " + what);
      check.Same(NSTATEMENTS(line), bytewise::NSTATEMENTS(line), "NSTATEMENTS " + what);
      const int16_t stored = GETSTATEMENTS(line, statements_);
      // The baseline writes to its own array; sharing one would overwrite the export's elements
      // before they are compared.
      check.Same(stored, bytewise::GETSTATEMENTS(line, baseline_statements_), "GETSTATEMENTS " + what);
      // Elements beyond `stored` may still hold statements of earlier lines, so they are left out
      // of the comparison.
      for (int16_t k = 1; k <= stored; ++k) {
        ++check.checks;
        if (host->Text(host->Element(statements_, k)) != host->Text(host->Element(baseline_statements_, k))) {
          check.Fail("GETSTATEMENTS element " + std::to_string(k) + " of " + what);
        }
      }
      check.Same(HASTOKEN(line, word_), bytewise::HASTOKEN(line, word_), "HASTOKEN " + what);
      // The type is spelled out because the conditional is an int while HASTOKEN returns int16_t,
      // and the template needs one type for both.
      check.Same<int16_t>(HASTOKEN(line, word_), regex_.Matches(texts[i]) ? -1 : 0, "PCRE2 against HASTOKEN " + what);
      check.Same(INCOUNT(line, count_of_), bytewise::INCOUNT(line, count_of_), "INCOUNT " + what);
      check.Same(INSTRB(line, last_of_), bytewise::INSTRB(line, last_of_), "INSTRB " + what);
    }
    for (size_t i = 0; i < tab_lines_.strings.size(); ++i) {
      const HostString line = tab_lines_.strings[i];
      const std::string what = input_.name + " line " + Shown(tab_lines_.texts[i]);
      // Width 0 removes the tabs, 1 keeps the length and 4 makes the line longer.
      for (int16_t width : {int16_t{0}, int16_t{1}, int16_t{4}}) {
        const HostString expanded = EXPANDTABS(line, &width);
        const HostString expanded_bytewise = bytewise::EXPANDTABS(line, &width);
        ++check.checks;
        // Equal texts are not enough here: both must return the caller's own handle or both must
        // not. This has to be tested before SameString releases the handles.
        if ((expanded == line) != (expanded_bytewise == line)) check.Fail("EXPANDTABS identity " + what);
        check.SameString(expanded, expanded_bytewise, "EXPANDTABS width " + std::to_string(width) + " " + what);
      }
    }
    for (const WalkStep& step : identifier_steps_) {
      int16_t cursor = step.cursor;
      // Each side moves a cursor of its own; the two must then also agree on where the next step
      // starts, not just on the token.
      int16_t baseline_cursor = step.cursor;
      const std::string what = input_.name + " line " + Shown(texts[step.line]) + " from " + std::to_string(step.cursor);
      check.SameString(NEXTID(&cursor, strings[step.line]), bytewise::NEXTID(&baseline_cursor, strings[step.line]),
                       "NEXTID " + what);
      check.Same(cursor, baseline_cursor, "NEXTID cursor " + what);
    }
    for (const WalkStep& step : field_steps_) {
      int16_t cursor = step.cursor;
      int16_t baseline_cursor = step.cursor;
      const std::string what = input_.name + " line " + Shown(texts[step.line]) + " from " + std::to_string(step.cursor);
      check.SameString(PARSESTRING(&cursor, strings[step.line], delimiters_),
                       bytewise::PARSESTRING(&baseline_cursor, strings[step.line], delimiters_), "PARSESTRING " + what);
      check.Same(cursor, baseline_cursor, "PARSESTRING cursor " + what);
    }
  }

  // Sets up the closures and measures nothing yet. They hold `this`, so the object has to stay
  // where it is until the benchmarks have run, and UseForTabs must be called before this method,
  // as the tab lines are copied into the closures here.
  void Register() {
    const std::string& in = input_.name;
    const auto& strings = input_.lines.strings;
    const auto& texts = input_.lines.texts;
    const size_t n = strings.size();
    const auto length = [this](size_t i) { return input_.lines.texts[i].size(); };

    // The qualifier is needed because the member Register hides the free function.
    bench::Register("BM_memchr/" + in, [=, this](benchmark::State& state) {
      Measure(state, n, [&](size_t i) {
        benchmark::DoNotOptimize(std::memchr(texts[i].data(), '~', texts[i].size()));
        return length(i);
      });
    });

    // NOCOMMENT: length, bytes, and a result of the kept length.
    RegisterTriple(
        "NOCOMMENT", n,
        [=](size_t i) {
          // The release is timed along with the call. The round trip and the baseline release
          // their results too, so it weighs on all three alike.
          host->Release(NOCOMMENT(strings[i]));
          return texts[i].size();
        },
        [=, this](size_t i) {
          const Services s = Current();
          // An empty line ends after the length alone, as in the routine itself.
          if (s.Len(strings[i]) != 0) {
            const uint8_t* bytes = s.Bytes(strings[i]);
            // What is kept is always a front part of the line, so copying from its first byte
            // matches the real result.
            if (code_lengths_[i]) host->Release(s.Temp(bytes, *code_lengths_[i]));
          }
          return length(i);
        },
        [=](size_t i) {
          host->Release(bytewise::NOCOMMENT(strings[i]));
          return texts[i].size();
        });

    // INQUOTES: the line's bytes.
    RegisterTriple(
        "INQUOTES", n,
        [=, this](size_t i) {
          int16_t cursor = cursors_[i];
          benchmark::DoNotOptimize(INQUOTES(&cursor, strings[i]));
          // Only the bytes before the cursor are looked at, so the cursor and not the line's
          // length is credited. The inner cast keeps positions above 32,767 from turning negative.
          return static_cast<size_t>(static_cast<uint16_t>(cursor));
        },
        [=, this](size_t i) {
          benchmark::DoNotOptimize(Current().Bytes(strings[i]));
          return static_cast<size_t>(static_cast<uint16_t>(cursors_[i]));
        },
        [=, this](size_t i) {
          int16_t cursor = cursors_[i];
          benchmark::DoNotOptimize(bytewise::INQUOTES(&cursor, strings[i]));
          return static_cast<size_t>(static_cast<uint16_t>(cursor));
        });

    // NSTATEMENTS: length and the zero-terminated view.
    RegisterTriple(
        "NSTATEMENTS", n,
        [=](size_t i) {
          benchmark::DoNotOptimize(NSTATEMENTS(strings[i]));
          return texts[i].size();
        },
        [=](size_t i) {
          const Services s = Current();
          if (s.Len(strings[i]) != 0) benchmark::DoNotOptimize(s.CStr(strings[i]));
          return texts[i].size();
        },
        [=](size_t i) {
          benchmark::DoNotOptimize(bytewise::NSTATEMENTS(strings[i]));
          return texts[i].size();
        });

    // GETSTATEMENTS: length, view, and an element and an assignment of the
    // same size for every statement.
    RegisterTriple(
        "GETSTATEMENTS", n,
        [=, this](size_t i) {
          benchmark::DoNotOptimize(GETSTATEMENTS(strings[i], statements_));
          return texts[i].size();
        },
        [=, this](size_t i) {
          const Services s = Current();
          if (s.Len(strings[i]) != 0) {
            const uint8_t* bytes = s.CStr(strings[i]);
            int16_t index = 0;
            // All statements are copied from the start of the line. Their contents differ from the
            // real ones, but the number of calls and the sizes are the same, and those are what is
            // being timed.
            for (size_t size : statement_sizes_[i]) s.Assign(s.Element(statements_, ++index), bytes, size);
          }
          return texts[i].size();
        },
        [=, this](size_t i) {
          // In the timed runs the baseline may use the same array as the export, since nobody
          // compares the elements here.
          benchmark::DoNotOptimize(bytewise::GETSTATEMENTS(strings[i], statements_));
          return texts[i].size();
        });

    // HASTOKEN: both zero-terminated views.
    RegisterTriple(
        "HASTOKEN", n,
        [=, this](size_t i) {
          benchmark::DoNotOptimize(HASTOKEN(strings[i], word_));
          return texts[i].size();
        },
        [=, this](size_t i) {
          const Services s = Current();
          // The word is fetched before the line, in the order the baseline uses.
          benchmark::DoNotOptimize(s.CStr(word_));
          benchmark::DoNotOptimize(s.CStr(strings[i]));
          return texts[i].size();
        },
        [=, this](size_t i) {
          benchmark::DoNotOptimize(bytewise::HASTOKEN(strings[i], word_));
          return texts[i].size();
        });
    bench::Register("BM_HASTOKEN_pcre2jit/" + in, [=, this](benchmark::State& state) {
      Measure(state, n, [&](size_t i) {
        // The regular expression reads the std::string directly, so this time contains no host
        // call, unlike that of HASTOKEN.
        benchmark::DoNotOptimize(regex_.Matches(texts[i]));
        return texts[i].size();
      });
    });

    // INCOUNT: length, bytes, the character's bytes.
    RegisterTriple(
        "INCOUNT", n,
        [=, this](size_t i) {
          benchmark::DoNotOptimize(INCOUNT(strings[i], count_of_));
          return texts[i].size();
        },
        [=, this](size_t i) {
          const Services s = Current();
          // There is no early exit for an empty line here, because the baseline of INCOUNT also
          // asks for all three before it looks at anything.
          benchmark::DoNotOptimize(s.Len(strings[i]));
          benchmark::DoNotOptimize(s.Bytes(strings[i]));
          benchmark::DoNotOptimize(s.Bytes(count_of_));
          return texts[i].size();
        },
        [=, this](size_t i) {
          benchmark::DoNotOptimize(bytewise::INCOUNT(strings[i], count_of_));
          return texts[i].size();
        });

    // INSTRB: the bytes of both.
    RegisterTriple(
        "INSTRB", n,
        [=, this](size_t i) {
          benchmark::DoNotOptimize(INSTRB(strings[i], last_of_));
          return texts[i].size();
        },
        [=, this](size_t i) {
          const Services s = Current();
          benchmark::DoNotOptimize(s.Bytes(strings[i]));
          benchmark::DoNotOptimize(s.Bytes(last_of_));
          return texts[i].size();
        },
        [=, this](size_t i) {
          benchmark::DoNotOptimize(bytewise::INSTRB(strings[i], last_of_));
          return texts[i].size();
        });

    // EXPANDTABS: length, bytes, and for a line with tabs a result of the
    // expanded length and its bytes.
    const auto& tab_strings = tab_lines_.strings;
    const auto& tab_texts = tab_lines_.texts;
    // The item count comes from the tab lines, whose number may differ from that of the input's
    // lines.
    RegisterTriple(
        "EXPANDTABS", tab_strings.size(),
        [=](size_t i) {
          int16_t width = 4;
          host->Release(EXPANDTABS(tab_strings[i], &width));
          return tab_texts[i].size();
        },
        [=, this](size_t i) {
          const Services s = Current();
          if (s.Len(tab_strings[i]) != 0) {
            benchmark::DoNotOptimize(s.Bytes(tab_strings[i]));
            if (expanded_lengths_[i]) {
              // The expanded text is written in place, so the temporary is made without bytes and
              // its buffer is then fetched in a separate call.
              const HostString result = s.Temp(nullptr, *expanded_lengths_[i]);
              benchmark::DoNotOptimize(s.Bytes(result));
              host->Release(result);
            }
          }
          return tab_texts[i].size();
        },
        [=](size_t i) {
          int16_t width = 4;
          host->Release(bytewise::EXPANDTABS(tab_strings[i], &width));
          return tab_texts[i].size();
        });

    // NEXTID, one step of a walk: length, view, and a token of the same size.
    const size_t id_steps = identifier_steps_.size();
    // Credits a line's bytes once per walk. For a 40-byte line walked in five steps the calls
    // return 40, 0, 0, 0 and 0, so a full cycle reports 40 bytes and not 200.
    const auto walked = [=, this](const WalkStep& step) { return step.starts_walk ? length(step.line) : 0; };
    RegisterTriple(
        "NEXTID", id_steps,
        [=, this](size_t i) {
          const WalkStep& step = identifier_steps_[i];
          int16_t cursor = step.cursor;
          // The time covers a single step, with the cursor restored from the table, and not a
          // whole walk.
          host->Release(NEXTID(&cursor, strings[step.line]));
          return walked(step);
        },
        [=, this](size_t i) {
          const WalkStep& step = identifier_steps_[i];
          const Services s = Current();
          if (s.Len(strings[step.line]) != 0) {
            const uint8_t* bytes = s.CStr(strings[step.line]);
            // The copy starts at the front of the line and not at the token; only the size has to
            // match.
            if (token_sizes_[i]) host->Release(s.Temp(bytes, *token_sizes_[i]));
          }
          return walked(step);
        },
        [=, this](size_t i) {
          const WalkStep& step = identifier_steps_[i];
          int16_t cursor = step.cursor;
          host->Release(bytewise::NEXTID(&cursor, strings[step.line]));
          return walked(step);
        });

    // PARSESTRING, one step of a walk: both lengths, both views, a field of
    // the same size.
    const size_t field_steps = field_steps_.size();
    RegisterTriple(
        "PARSESTRING", field_steps,
        [=, this](size_t i) {
          const WalkStep& step = field_steps_[i];
          int16_t cursor = step.cursor;
          host->Release(PARSESTRING(&cursor, strings[step.line], delimiters_));
          return walked(step);
        },
        [=, this](size_t i) {
          const WalkStep& step = field_steps_[i];
          const Services s = Current();
          // Lengths first and then the views, the order in which PARSESTRING asks for them.
          benchmark::DoNotOptimize(s.Len(strings[step.line]));
          benchmark::DoNotOptimize(s.Len(delimiters_));
          const uint8_t* bytes = s.CStr(strings[step.line]);
          benchmark::DoNotOptimize(s.CStr(delimiters_));
          // An empty field still has a size, 0, and gets a temporary; only a null result is left
          // out.
          if (field_sizes_[i]) host->Release(s.Temp(bytes, *field_sizes_[i]));
          return walked(step);
        },
        [=, this](size_t i) {
          const WalkStep& step = field_steps_[i];
          int16_t cursor = step.cursor;
          host->Release(bytewise::PARSESTRING(&cursor, strings[step.line], delimiters_));
          return walked(step);
        });
  }

  // Registers only the identifier walk (for an input that is one literal).
  void RegisterIdentifiersOnly(const std::string& suffix) {
    const auto& strings = input_.lines.strings;
    const size_t steps = identifier_steps_.size();
    // Credits the whole line on every call, unlike `walked` in Register, because here a single
    // step is expected to pass over nearly all of it.
    const auto bytes_of = [this](const WalkStep& step) { return input_.lines.texts[step.line].size(); };
    RegisterTriple(
        "NEXTID", steps,
        [=, this](size_t i) {
          int16_t cursor = identifier_steps_[i].cursor;
          host->Release(NEXTID(&cursor, strings[identifier_steps_[i].line]));
          return bytes_of(identifier_steps_[i]);
        },
        [=, this](size_t i) {
          const Services s = Current();
          const HostString line = strings[identifier_steps_[i].line];
          // The size is read without a test for its presence, so KeepLongSteps must have run
          // before this method is used.
          if (s.Len(line) != 0) host->Release(s.Temp(s.CStr(line), *token_sizes_[i]));
          return bytes_of(identifier_steps_[i]);
        },
        [=, this](size_t i) {
          int16_t cursor = identifier_steps_[i].cursor;
          host->Release(bytewise::NEXTID(&cursor, strings[identifier_steps_[i].line]));
          return bytes_of(identifier_steps_[i]);
        },
        suffix);
  }

  // Registers only the field walk.
  void RegisterFieldsOnly(const std::string& suffix) {
    const auto& strings = input_.lines.strings;
    const size_t steps = field_steps_.size();
    // Counts the full line for every step, which is right only when one field spans the line. An
    // input with many fields belongs in Register, where a walk is counted once.
    const auto bytes_of = [this](const WalkStep& step) { return input_.lines.texts[step.line].size(); };
    RegisterTriple(
        "PARSESTRING", steps,
        [=, this](size_t i) {
          int16_t cursor = field_steps_[i].cursor;
          host->Release(PARSESTRING(&cursor, strings[field_steps_[i].line], delimiters_));
          return bytes_of(field_steps_[i]);
        },
        [=, this](size_t i) {
          const Services s = Current();
          const HostString line = strings[field_steps_[i].line];
          benchmark::DoNotOptimize(s.Len(line));
          benchmark::DoNotOptimize(s.Len(delimiters_));
          const uint8_t* bytes = s.CStr(line);
          benchmark::DoNotOptimize(s.CStr(delimiters_));
          if (field_sizes_[i]) host->Release(s.Temp(bytes, *field_sizes_[i]));
          return bytes_of(field_steps_[i]);
        },
        [=, this](size_t i) {
          int16_t cursor = field_steps_[i].cursor;
          host->Release(bytewise::PARSESTRING(&cursor, strings[field_steps_[i].line], delimiters_));
          return bytes_of(field_steps_[i]);
        },
        suffix);
  }

 private:
  // The three callables share one item count and one naming scheme, so that their results can be
  // set side by side. Each takes an item index and returns the bytes to credit. `suffix` keeps
  // names apart when two inputs are both called "64k".
  template <typename Export, typename RoundTrip, typename Bytewise>
  void RegisterTriple(const std::string& name, size_t items, Export call, RoundTrip round_trip, Bytewise bytewise_call,
                      const std::string& suffix = "") {
    const std::string in = input_.name + suffix;
    // The callables are copied into the stored closure, since the parameters are gone by the time
    // it runs.
    bench::Register("BM_" + name + "/" + in, [=](benchmark::State& state) { Measure(state, items, call); });
    bench::Register("BM_RoundTrip_" + name + "/" + in,
                    [=](benchmark::State& state) { Measure(state, items, round_trip); });
    bench::Register("BM_" + name + "_bytewise/" + in,
                    [=](benchmark::State& state) { Measure(state, items, bytewise_call); });
  }

  // The order of these members matters: they are initialised in the order of declaration, and the
  // host strings and the regular expression are built from settings_.
  Input input_;
  Settings settings_;
  HostString word_;
  HostString last_of_;
  HostString count_of_;
  HostString delimiters_;
  WholeWordRegex regex_;
  Lines tab_lines_;
  HostArray statements_ = nullptr;
  HostArray baseline_statements_ = nullptr;
  // The tables below are read by index without a check. cursors_, code_lengths_ and
  // statement_sizes_ go by input line, expanded_lengths_ by line of tab_lines_, and token_sizes_
  // and field_sizes_ by step of their walk. Whatever changes one side must change the other.
  std::vector<int16_t> cursors_;
  std::vector<std::optional<size_t>> code_lengths_;
  std::vector<std::optional<size_t>> expanded_lengths_;
  std::vector<std::vector<size_t>> statement_sizes_;
  std::vector<WalkStep> identifier_steps_;
  std::vector<std::optional<size_t>> token_sizes_;
  std::vector<WalkStep> field_steps_;
  std::vector<std::optional<size_t>> field_sizes_;
};

// ---------------------------------------------------------------------------
// Paths, arrays and the routines without strings.

class PathBenchmarks {
 public:
  // The two routines get separate inputs, so that the long paths can end in a backslash for
  // NO_SLASH and lack one for ADD_SLASH.
  PathBenchmarks(std::string name, std::vector<std::string> without_slash_inputs,
                 std::vector<std::string> with_slash_inputs)
      : name_(std::move(name)),
        no_slash_(MakeLines(std::move(without_slash_inputs))),
        add_slash_(MakeLines(std::move(with_slash_inputs))) {
    for (HostString path : no_slash_.strings) {
      const HostString kept = NO_SLASH(path);
      kept_.push_back(host->Text(kept).size());
      host->Release(kept);
    }
    for (HostString path : add_slash_.strings) {
      const HostString grown = ADD_SLASH(path);
      // ADD_SLASH returns null for an empty path and for one of 65,535 bytes without a final
      // backslash; the missing size tells the round trip to make no result.
      grown_.push_back(grown ? std::optional<size_t>(host->Text(grown).size()) : std::nullopt);
      host->Release(grown);
    }
  }

  void Check(Checker& check) {
    for (size_t i = 0; i < no_slash_.strings.size(); ++i) {
      check.SameString(NO_SLASH(no_slash_.strings[i]), bytewise::NO_SLASH(no_slash_.strings[i]),
                       "NO_SLASH " + Shown(no_slash_.texts[i]));
    }
    for (size_t i = 0; i < add_slash_.strings.size(); ++i) {
      check.SameString(ADD_SLASH(add_slash_.strings[i]), bytewise::ADD_SLASH(add_slash_.strings[i]),
                       "ADD_SLASH " + Shown(add_slash_.texts[i]));
    }
  }

  void Register() {
    // The closures below refer to these members instead of copying them, so the object must
    // outlive the run and must not be moved.
    const auto& no = no_slash_;
    const auto& add = add_slash_;
    bench::Register("BM_NO_SLASH/" + name_, [&no](benchmark::State& state) {
      Measure(state, no.strings.size(), [&](size_t i) {
        host->Release(NO_SLASH(no.strings[i]));
        return no.texts[i].size();
      });
    });
    bench::Register("BM_RoundTrip_NO_SLASH/" + name_, [&no, this](benchmark::State& state) {
      Measure(state, no.strings.size(), [&](size_t i) {
        const Services s = Current();
        // The bytes are copied from the front, which is what NO_SLASH does too: it drops at most
        // the last byte.
        if (s.Len(no.strings[i]) != 0) host->Release(s.Temp(s.Bytes(no.strings[i]), kept_[i]));
        return no.texts[i].size();
      });
    });
    bench::Register("BM_NO_SLASH_bytewise/" + name_, [&no](benchmark::State& state) {
      Measure(state, no.strings.size(), [&](size_t i) {
        host->Release(bytewise::NO_SLASH(no.strings[i]));
        return no.texts[i].size();
      });
    });
    bench::Register("BM_ADD_SLASH/" + name_, [&add](benchmark::State& state) {
      Measure(state, add.strings.size(), [&](size_t i) {
        host->Release(ADD_SLASH(add.strings[i]));
        return add.texts[i].size();
      });
    });
    bench::Register("BM_RoundTrip_ADD_SLASH/" + name_, [&add, this](benchmark::State& state) {
      Measure(state, add.strings.size(), [&](size_t i) {
        const Services s = Current();
        if (s.Len(add.strings[i]) != 0) {
          benchmark::DoNotOptimize(s.Bytes(add.strings[i]));
          if (grown_[i]) {
            // ADD_SLASH creates its result without bytes and then writes into it, hence a
            // temporary from null and a second fetch of bytes.
            const HostString result = s.Temp(nullptr, *grown_[i]);
            benchmark::DoNotOptimize(s.Bytes(result));
            host->Release(result);
          }
        }
        return add.texts[i].size();
      });
    });
    bench::Register("BM_ADD_SLASH_bytewise/" + name_, [&add](benchmark::State& state) {
      Measure(state, add.strings.size(), [&](size_t i) {
        host->Release(bytewise::ADD_SLASH(add.strings[i]));
        return add.texts[i].size();
      });
    });
  }

 private:
  std::string name_;
  Lines no_slash_;
  Lines add_slash_;
  std::vector<size_t> kept_;
  std::vector<std::optional<size_t>> grown_;
};

// FINDEXACT over a list; `wanted` are looked for one per call in the run
// start 1, count = the list's length.
class ArrayBenchmarks {
 public:
  ArrayBenchmarks(std::string name, const std::vector<std::string>& elements, std::vector<std::string> wanted)
      : name_(std::move(name)), wanted_(MakeLines(std::move(wanted))) {
    // The count is 16 bits wide, as FINDEXACT takes it, so a list can hold at most 32,767
    // elements.
    count_ = static_cast<int16_t>(elements.size());
    list_ = host->NewArray(1, count_);
    // Host elements are numbered from 1, the vector from 0.
    for (int16_t i = 1; i <= count_; ++i) host->SetString(host->Element(list_, i), elements[static_cast<size_t>(i - 1)]);
    for (HostString w : wanted_.strings) {
      int16_t start = 1;
      int16_t count = count_;
      FINDEXACT(list_, &start, &count, w);
      // FINDEXACT has replaced `count` by the offset of the match or by -1. An offset of 2 means
      // that three elements were looked at; -1 means the whole list was.
      examined_.push_back(count < 0 ? count_ : count + 1);
    }
  }

  void Check(Checker& check) {
    for (size_t i = 0; i < wanted_.strings.size(); ++i) {
      int16_t start = 1;
      int16_t count = count_;
      // Each side needs its own count, because the call overwrites it with the answer.
      int16_t baseline_start = 1;
      int16_t baseline_count = count_;
      FINDEXACT(list_, &start, &count, wanted_.strings[i]);
      bytewise::FINDEXACT(list_, &baseline_start, &baseline_count, wanted_.strings[i]);
      check.Same(count, baseline_count, "FINDEXACT " + name_ + " " + Shown(wanted_.texts[i]));
    }
  }

  void Register() {
    const size_t n = wanted_.strings.size();
    // A nominal figure: the length of the wanted text times the elements looked at. An element of
    // another length is rejected without reading its bytes, so the bytes really compared can be
    // far fewer.
    const auto bytes = [this](size_t i) { return wanted_.texts[i].size() * static_cast<size_t>(examined_[i]); };
    bench::Register("BM_FINDEXACT/" + name_, [=, this](benchmark::State& state) {
      Measure(state, n, [&](size_t i) {
        int16_t start = 1;
        // Set again for each call, since the previous one left its answer there and not the length
        // of the list.
        int16_t count = count_;
        FINDEXACT(list_, &start, &count, wanted_.strings[i]);
        // The answer comes back through a pointer, so this is the value that must be kept from
        // being optimised away.
        benchmark::DoNotOptimize(count);
        return bytes(i);
      });
    });
    bench::Register("BM_RoundTrip_FINDEXACT/" + name_, [=, this](benchmark::State& state) {
      Measure(state, n, [&](size_t i) {
        const Services s = Current();
        benchmark::DoNotOptimize(s.Bytes(wanted_.strings[i]));
        // Runs only over the elements the real search reaches, with one element call and one bytes
        // call for each.
        for (int16_t k = 0; k < examined_[i]; ++k) {
          benchmark::DoNotOptimize(s.Bytes(s.Element(list_, static_cast<int16_t>(1 + k))));
        }
        return bytes(i);
      });
    });
    bench::Register("BM_FINDEXACT_bytewise/" + name_, [=, this](benchmark::State& state) {
      Measure(state, n, [&](size_t i) {
        int16_t start = 1;
        int16_t count = count_;
        bytewise::FINDEXACT(list_, &start, &count, wanted_.strings[i]);
        benchmark::DoNotOptimize(count);
        return bytes(i);
      });
    });
  }

 private:
  std::string name_;
  Lines wanted_;
  HostArray list_ = nullptr;
  int16_t count_ = 0;
  std::vector<int16_t> examined_;
};

void RegisterScalarRoutines() {
  // The floor of a routine that needs no host service: one call into the
  // shared library that does nothing.
  bench::Register("BM_RoundTrip_Call/typical", [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tarnel_version());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
  bench::Register("BM_WEP/typical", [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(WEP(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
  bench::Register("BM_RCASE/typical", [](benchmark::State& state) {
    int16_t code = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(RCASE(code));
      // Cycles through 0 to 299, so codes beyond a single byte are timed as well.
      code = static_cast<int16_t>(code == 299 ? 0 : code + 1);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
  // One atomic step on a count of this process: the floor of SETUSERCOUNT,
  // whose count lives in memory shared with other processes.
  bench::Register("BM_AtomicAdd/typical", [](benchmark::State& state) {
    std::atomic<uint16_t> count{0};
    int16_t change = 1;
    for (auto _ : state) {
      benchmark::DoNotOptimize(count.fetch_add(static_cast<uint16_t>(change)));
      // The change alternates between 1 and -1, so the count does not drift. As an unsigned 16-bit
      // value -1 is 65,535, and adding it wraps round to one less.
      change = static_cast<int16_t>(-change);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
  bench::Register("BM_SETUSERCOUNT/typical", [](benchmark::State& state) {
    int16_t change = 1;
    for (auto _ : state) {
      benchmark::DoNotOptimize(SETUSERCOUNT(&change));
      // The alternating sign brings the shared count back to its old value after every two calls,
      // so a long run does not pile up users in it.
      change = static_cast<int16_t>(-change);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
  // DISKROOM asks the file system every time: its round trip is the drive
  // string's bytes and statvfs of the directory that drive stands for.
  static const HostString drives[2] = {host->NewString("C:\\Projects"), host->NewString("@")};
  // Entry i is the directory that belongs to drives[i], so the two arrays must be changed
  // together. Both are static because the closures use them after this function has returned.
  static const char* const drive_directories[2] = {"/", "."};
  bench::Register("BM_DISKROOM/typical", [](benchmark::State& state) {
    size_t i = 0;
    // The lowest bit of the counter alternates between the two drives.
    for (auto _ : state) benchmark::DoNotOptimize(DISKROOM(drives[i++ & 1]));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
  bench::Register("BM_RoundTrip_DISKROOM/typical", [](benchmark::State& state) {
    size_t i = 0;
    struct statvfs figures;
    for (auto _ : state) {
      benchmark::DoNotOptimize(Current().CStr(drives[i & 1]));
      // The index moves on only here, so that the string above and the directory belong to the
      // same drive.
      benchmark::DoNotOptimize(statvfs(drive_directories[i++ & 1], &figures));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
  bench::Register("BM_statvfs/typical", [](benchmark::State& state) {
    const char* const* directories = drive_directories;
    size_t i = 0;
    struct statvfs figures;
    for (auto _ : state) benchmark::DoNotOptimize(statvfs(directories[i++ & 1], &figures));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  });
}

// ---------------------------------------------------------------------------
// Short random lines of the bytes that matter to the routines, for --check.

std::vector<std::string> RandomShortLines(size_t count) {
  // Few distinct bytes make quotes, separators and the letters of "rem" meet often in short lines,
  // which is where the routines have their special cases.
  static constexpr char kAlphabet[] = "'\"rReEmM :\t!&._0a1(,)=$\\";
  std::mt19937 random(2024);
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    // Lengths run from 0 to 23, so empty lines occur too.
    std::string line(random() % 24, ' ');
    // About one byte in fifty lies in 0xE0 to 0xFF. The modulus leaves out the zero that ends the
    // array.
    for (char& c : line) c = random() % 50 == 0 ? static_cast<char>(0xE0 + random() % 32) : kAlphabet[random() % (sizeof kAlphabet - 1)];
    // About one line in forty gets a zero byte, to try the routines that read a zero-terminated
    // view on strings that contain one.
    if (random() % 40 == 0 && !line.empty()) line[random() % line.size()] = '\0';
    lines.push_back(line);
  }
  return lines;
}

// The longest front part of `line` whose tabs, each `width` spaces, still
// fit a string of 65,535 bytes.
std::string LongestExpandable(const std::string& line, size_t width) {
  size_t expanded = 0;
  size_t kept = 0;
  // The cost of the next byte is tested before it is taken. With width 4 and 65,533 bytes so far,
  // a tab would make 65,537, so the cut falls in front of it.
  while (kept < line.size() && expanded + (line[kept] == '\t' ? width : 1) <= 65535) {
    expanded += line[kept] == '\t' ? width : 1;
    ++kept;
  }
  return line.substr(0, kept);
}

// Checks every export against its baseline on every input; true when all
// agree.
bool CheckAll(std::vector<LineBenchmarks*> lines, std::vector<PathBenchmarks*> paths,
              std::vector<ArrayBenchmarks*> arrays) {
  Checker check;
  // All groups are checked even after a disagreement, so that one run reports the full number.
  for (LineBenchmarks* b : lines) b->Check(check);
  for (PathBenchmarks* b : paths) b->Check(check);
  for (ArrayBenchmarks* b : arrays) b->Check(check);
  // Goes to stderr so as not to mix with the benchmark results on stdout.
  std::fprintf(stderr, "%zu checks against the baselines, %zu disagreements\n", check.checks, check.failures);
  return check.failures == 0;
}

}  // namespace
}  // namespace tarnel::bench

// The order of the steps is fixed by what they need: the host is bound first, since building the
// inputs already creates strings and calls the exports; then come the checks, the registration and
// the run. The inputs are locals of this function, and so are still alive while the registered
// closures use them.
int main(int argc, char** argv) {
  using namespace tarnel::bench;
  bool check_only = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--check") {
      // The flag is taken out of the argument list, as the benchmark library does not know it and
      // would report it as unrecognised.
      check_only = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int arg_count = static_cast<int>(args.size());

  tarnel::vbhost::Host the_host;
  // The exports receive no host as an argument but look up the one bound to the thread, so the
  // binding must last as long as they are called.
  tarnel::vbhost::ThreadBinding bound(the_host);
  host = &the_host;

  std::vector<std::string> typical = TypicalLines(kTypicalLineCount);
  // The settings are, in order, the word for HASTOKEN, the byte for INSTRB, the byte for INCOUNT
  // and the delimiters for PARSESTRING.
  LineBenchmarks typical_lines({"typical", MakeLines(typical)}, {kTypicalWord, "=", " ", " ,"});
  LineBenchmarks lines_4k({"4k", MakeLines({LongLine(4096)})}, {kLongWord, "~", " ", " ,"});
  // The 64 KiB line for EXPANDTABS is cut so that its expansion still fits a
  // string: the full line expands to more than 65,535 bytes.
  const std::string line_64k = LongLine(65535);
  LineBenchmarks lines_64k({"64k", MakeLines({line_64k})}, {kLongWord, "~", " ", " ,"});
  lines_64k.UseForTabs(MakeLines({LongestExpandable(line_64k, 4)}));
  LineBenchmarks literal_64k({"64k", MakeLines({LongLiteralLine(65535)})}, {kLongWord, "~", " ", "|"});
  // Drops the short tokens around the literal, so that the average shows the cost of the long one
  // alone.
  literal_64k.KeepLongSteps(60000);
  LineBenchmarks one_field_64k({"64k", MakeLines({line_64k})}, {kLongWord, "~", " ", "|"});

  std::vector<std::string> list;
  for (const std::string& line : typical) {
    // The list takes the first 16 lines that are not empty. They are also used as wanted strings,
    // and FINDEXACT answers -1 for an empty one without looking at the list.
    if (!line.empty() && list.size() < 16) list.push_back(line);
  }
  std::vector<std::string> wanted = list;
  for (const char* absent : {"zzz", "x = 1", "End If  ", "' gone"}) wanted.push_back(absent);
  const auto equal_length_list = [](size_t length) {
    std::vector<std::string> elements(4, LongLine(length));
    // The four elements have equal length and differ only in their last byte, '0' to '3'. Looking
    // for the last one therefore gets past the length test four times and compares right to the
    // final byte each time.
    for (size_t i = 0; i < 4; ++i) elements[i].back() = static_cast<char>('0' + i);
    return elements;
  };
  ArrayBenchmarks array_typical("typical", list, wanted);
  ArrayBenchmarks array_4k("4k", equal_length_list(4096), {equal_length_list(4096)[3]});
  ArrayBenchmarks array_64k("64k", equal_length_list(65535), {equal_length_list(65535)[3]});

  // The other seed gives ADD_SLASH different paths from those of NO_SLASH.
  PathBenchmarks paths_typical("typical", TypicalPaths(kTypicalLineCount), TypicalPaths(kTypicalLineCount, kSeed + 9));
  PathBenchmarks paths_4k("4k", {LongPath(4096, true)}, {LongPath(4096, false)});
  // ADD_SLASH gets one byte less, so that its result just fits in 65,535 bytes; at the full length
  // it would return null without copying anything.
  PathBenchmarks paths_64k("64k", {LongPath(65535, true)}, {LongPath(65534, false)});

  std::vector<LineBenchmarks*> all_lines = {&typical_lines, &lines_4k, &lines_64k, &literal_64k, &one_field_64k};
  std::vector<PathBenchmarks*> all_paths = {&paths_typical, &paths_4k, &paths_64k};
  std::vector<ArrayBenchmarks*> all_arrays = {&array_typical, &array_4k, &array_64k};

  if (check_only) {
    // The words and bytes are drawn from the random alphabet, so that matches are frequent; the
    // second set adds a word in mixed case and a tab and a quote among the searched bytes and
    // delimiters.
    LineBenchmarks random_lines({"random", MakeLines(RandomShortLines(20000))}, {"r", "'", "\"", " :"});
    LineBenchmarks random_words({"random", MakeLines(RandomShortLines(5000))}, {"rEm", "r", "\t", "\"'"});
    all_lines.push_back(&random_lines);
    all_lines.push_back(&random_words);
    // The exit status is 1 on any disagreement, so a script can rely on it.
    return CheckAll(all_lines, all_paths, all_arrays) ? 0 : 1;
  }
  if (!CheckAll(all_lines, all_paths, all_arrays)) return 1;

  typical_lines.Register();
  lines_4k.Register();
  lines_64k.Register();
  // This input and the next are also named "64k"; the suffixes keep their benchmarks distinct from
  // those of lines_64k.
  literal_64k.RegisterIdentifiersOnly("_literal");
  one_field_64k.RegisterFieldsOnly("_one_field");
  for (ArrayBenchmarks* b : all_arrays) b->Register();
  for (PathBenchmarks* b : all_paths) b->Register();
  RegisterScalarRoutines();

  // Initialize removes the arguments it understands and lowers the count, so whatever is left over
  // is a mistake and ends the program before anything is measured.
  benchmark::Initialize(&arg_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

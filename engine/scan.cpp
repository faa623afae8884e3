// scan: the summary of a tree of VB source a person wants first, as text
// or as JSON. Each worker counts the lines of its chunks (NOCOMMENT,
// NSTATEMENTS, NEXTID); the figures are added up in input order.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <string_view>
#include <unordered_map>

#include "scan.h"
#include "encoding.h"
#include "locks.h"
#include "scan_lines.h"

namespace tarnel::cli {
namespace {

struct Figures {
  uint64_t bytes = 0;
  uint64_t lines = 0;
  uint64_t blank = 0;
  uint64_t comment_only = 0;
  uint64_t code = 0;
  uint64_t designer = 0;  // a form's designer block and Attribute lines: neither code nor comment
  uint64_t long_lines = 0;
  uint64_t statements = 0;
  uint64_t several_statements = 0;  // lines with more than one
  uint64_t crlf = 0;
  uint64_t lf = 0;
  uint64_t no_end = 0;
  uint64_t names = 0;
  uint64_t numbers = 0;
  uint64_t literals = 0;

  void Add(const Figures& o) {
    bytes += o.bytes;
    lines += o.lines;
    blank += o.blank;
    comment_only += o.comment_only;
    code += o.code;
    designer += o.designer;
    long_lines += o.long_lines;
    statements += o.statements;
    several_statements += o.several_statements;
    crlf += o.crlf;
    lf += o.lf;
    no_end += o.no_end;
    names += o.names;
    numbers += o.numbers;
    literals += o.literals;
  }
};

// The bytes of `text` from `from` on (fewer than eight) as the low bytes
// of a word, read in at most three loads rather than through a call of
// memcpy of that many bytes.
inline uint64_t TailWord(std::string_view text, size_t from) {
  const char* data = text.data();
  const size_t size = text.size();
  const size_t held = size - from;
  if (size >= 8) {
    uint64_t last;
    std::memcpy(&last, data + size - 8, 8);
    return last >> (8 * (8 - held));
  }
  // Here from is 0; overlapping loads put the same bytes in the same places.
  if (size >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + size - 4, 4);
    return low | (static_cast<uint64_t>(high) << (8 * (size - 4)));
  }
  const auto byte = [&](size_t at) { return static_cast<uint64_t>(static_cast<uint8_t>(data[at])); };
  return byte(0) | (byte(size / 2) << (8 * (size / 2))) | (byte(size - 1) << (8 * (size - 1)));
}

// A folded name's hash, eight bytes at a time; the low bits place it in a
// table, the high ones pick its part.
uint64_t HashName(std::string_view folded) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t hash = folded.size() * kMultiplier;
  size_t i = 0;
  for (; i + 8 <= folded.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, folded.data() + i, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  }
  if (i < folded.size()) {
    hash = (hash ^ TailWord(folded, i)) * kMultiplier;
  }
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  hash ^= hash >> 32;
  return hash;
}

// Whether the n bytes at a and b are equal: names are short, and a call of
// memcmp would cost more than comparing them in a few words.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  const auto word = [](const char* at, auto type) {
    decltype(type) value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (word(a + i, uint64_t{}) != word(b + i, uint64_t{})) return false;
    }
    return word(a + n - 8, uint64_t{}) == word(b + n - 8, uint64_t{});
  }
  if (n >= 4) return word(a, uint32_t{}) == word(b, uint32_t{}) && word(a + n - 4, uint32_t{}) == word(b + n - 4, uint32_t{});
  if (n >= 2) return word(a, uint16_t{}) == word(b, uint16_t{}) && word(a + n - 2, uint16_t{}) == word(b + n - 2, uint16_t{});
  return n == 0 || *a == *b;
}

// NameCounts
//
// Names by their folded bytes, with a count and the spelling first met.
// The entries lie side by side and the bytes of the names in one buffer,
// so that a table of thousands of names is a handful of allocations (each
// one a block of the malloc arena that threads would otherwise take turns
// growing) and a lookup reads few cache lines: one slot, one entry, the
// bytes compared.
class NameCounts {
 public:
  struct Entry {
    uint64_t hash = 0;
    uint64_t count = 0;
    uint64_t first_chunk = 0;  // the sequence of the chunk where it was first met
    size_t offset = 0;         // of the folded name; its spelling follows
    uint32_t length = 0;
    bool keyword = false;
    // The code page of the chunk where it was first met: under one of
    // characters of more than one byte only its single-byte letters fold.
    uint32_t code_page = 0;
    // The high half of GroupHash(): the same for every spelling that may
    // fold to the same name.
    uint32_t group = 0;
  };

  // Room for `names` names before the table first grows; with none, the
  // table takes no memory until its first name.
  explicit NameCounts(size_t names = kFirstNames) { Reserve(names); }

  // Room for `more` names besides those held, so that adding them does not
  // grow the table step by step.
  void Reserve(size_t more) {
    if (more == 0) return;
    const size_t names = entries_.size() + more;
    size_t slots = std::max<size_t>(16, slots_.size());
    while (slots < 2 * names) slots *= 2;
    if (slots > slots_.size()) Rehash(slots);
    // Grown by doubling at least, as adding one name at a time would.
    if (names > entries_.capacity()) entries_.reserve(std::max(names, 2 * entries_.capacity()));
    if (names * kNameBytes > bytes_.capacity()) bytes_.reserve(std::max(names * kNameBytes, 2 * bytes_.capacity()));
  }

  // The entry of `folded`, and whether it was just made (with a count of 0,
  // the spelling given and the chunk as where it was first met).
  std::pair<Entry&, bool> Find(std::string_view folded, uint64_t hash, std::string_view spelling, uint64_t chunk) {
    if (slots_.empty()) Reserve(1);
    const size_t at = SlotOf(folded, hash);
    if (slots_[at] != 0) return {entries_[static_cast<uint32_t>(slots_[at]) - 1], false};
    if (2 * (entries_.size() + 1) > slots_.size()) {
      Rehash(std::max<size_t>(16, 2 * slots_.size()));
      return Find(folded, hash, spelling, chunk);
    }
    Entry entry;
    entry.hash = hash;
    entry.first_chunk = chunk;
    entry.offset = bytes_.size();
    entry.length = static_cast<uint32_t>(folded.size());
    bytes_.append(folded);
    bytes_.append(spelling);
    entries_.push_back(entry);
    slots_[at] = ((hash >> 32) << 32) | entries_.size();
    return {entries_.back(), true};
  }

  // Whether `folded` is among the names, `hash` being its HashName().
  bool Contains(std::string_view folded, uint64_t hash) const {
    return !slots_.empty() && slots_[SlotOf(folded, hash)] != 0;
  }

  std::string_view Folded(const Entry& entry) const { return {bytes_.data() + entry.offset, entry.length}; }
  std::string_view Spelling(const Entry& entry) const {
    return {bytes_.data() + entry.offset + entry.length, entry.length};
  }
  // A spelling met earlier: it has the folded name's length.
  void Respell(const Entry& entry, std::string_view spelling) {
    std::memcpy(bytes_.data() + entry.offset + entry.length, spelling.data(), entry.length);
  }

  const std::vector<Entry>& entries() const { return entries_; }

  // No names, the room kept.
  void Clear() {
    entries_.clear();
    bytes_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
  }

 private:
  // A worker of a sizeable tree meets thousands of names; growing a step at
  // a time would cost many allocations on every worker at once.
  static constexpr size_t kFirstNames = 1024;
  static constexpr size_t kNameBytes = 24;  // a name of 12 bytes, and its spelling

  // The slot holding `folded`, or the empty slot where it would go; the
  // table has slots.
  size_t SlotOf(std::string_view folded, uint64_t hash) const {
    const uint64_t tag = hash >> 32;
    for (size_t at = static_cast<size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      const uint64_t slot = slots_[at];
      if (slot == 0) return at;
      if ((slot >> 32) != tag) continue;
      const Entry& entry = entries_[static_cast<uint32_t>(slot) - 1];
      if (entry.length == folded.size() && SameBytes(bytes_.data() + entry.offset, folded.data(), folded.size())) {
        return at;
      }
    }
  }

  // A slot is empty (0) or holds the high half of an entry's hash above the
  // entry's index plus one.
  void Rehash(size_t slot_count) {
    slots_.assign(slot_count, 0);
    mask_ = slot_count - 1;
    for (size_t index = 0; index < entries_.size(); ++index) {
      const uint64_t hash = entries_[index].hash;
      size_t at = static_cast<size_t>(hash) & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      slots_[at] = ((hash >> 32) << 32) | (index + 1);
    }
  }

  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  std::vector<Entry> entries_;
  std::string bytes_;
};

// A hash that all spellings folding to one name share, in whatever code
// page they were met: their ASCII bytes folded, every other byte alike. A
// byte above 0x7F folds to one above 0x7F in every code page, and an ASCII
// byte to itself or its upper case (itself when it is the second byte of a
// character of two), so spellings that fold to the same bytes have this
// hash in common.
// The key is left in `key`: for a name of ASCII bytes alone, the name
// folded. Its high half is an entry's group.
uint64_t GroupHash(std::string_view spelling, const std::array<uint8_t, 256>& upper, std::string& key) {
  key.resize(spelling.size());
  for (size_t i = 0; i < spelling.size(); ++i) {
    const auto byte = static_cast<uint8_t>(spelling[i]);
    key[i] = static_cast<char>(byte < 0x80 ? upper[byte] : 0x80);
  }
  return HashName(key);
}

// The keywords as a table of names, looked up with the hash of a name's
// group key, which is the keyword itself for a name of ASCII bytes (a
// name with other bytes is none, and neither is its key).
const NameCounts& KeywordTable() {
  static const NameCounts table = [] {
    NameCounts keywords(std::size(kKeywords));
    for (std::string_view keyword : kKeywords) keywords.Find(keyword, HashName(keyword), keyword, 0);
    return keywords;
  }();
  return table;
}

// A line that can end a form's designer block: VB writes the block as
// nested Begin ... End (BEGIN ... END in a class), and the first Attribute
// line follows it. With the code and comment lines of its chunk up to and
// with it, so that the lines of the block can be counted apart once the
// chunks before it tell where the block stands.
struct BlockMark {
  using Kind = DesignerLine;
  Kind kind;
  uint32_t code;
  uint32_t comment;
};

struct ScanResult : ChunkResult {
  Figures figures;
  bool opens_block = false;  // the input's first line begins a designer block
  std::vector<BlockMark> marks;
};

// The names are split by hash into this many parts, so that workers done at
// the same time add theirs up without waiting for one another.
constexpr size_t kNameParts = 16;

size_t PartOf(const NameCounts::Entry& entry) { return static_cast<size_t>(entry.group >> 28) % kNameParts; }

// One of the most frequent names.
struct RankedName {
  uint64_t count = 0;
  std::string folded;
  std::string spelling;
};

// Most first; equal counts by folded name.
bool RanksBefore(uint64_t count_a, std::string_view folded_a, uint64_t count_b, std::string_view folded_b) {
  if (count_a != count_b) return count_a > count_b;
  return folded_a < folded_b;
}

// The names of every worker, added up in kNameParts tables. A worker adds
// its own table when it is done, and whenever it has grown large, on its
// own thread, a part at a time under that part's lock, so that the adding
// overlaps the work of the others and little is left for the end. Each
// entry keeps its earliest chunk, whatever order a worker takes chunks in.
// The result is that of one job.
class NameTables {
 public:
  void Add(const NameCounts& counts, const std::array<uint8_t, 256>& upper) {
    {
      std::lock_guard lock(upper_mutex_);
      upper_ = upper;
    }
    // The indexes of the worker's entries, grouped by part.
    const std::vector<NameCounts::Entry>& entries = counts.entries();
    std::array<size_t, kNameParts + 1> begin{};
    for (const NameCounts::Entry& entry : entries) ++begin[PartOf(entry) + 1];
    for (size_t part = 0; part < kNameParts; ++part) begin[part + 1] += begin[part];
    std::array<size_t, kNameParts> next;
    std::copy(begin.begin(), begin.end() - 1, next.begin());
    std::vector<uint32_t> by_part(entries.size());
    for (size_t index = 0; index < entries.size(); ++index) {
      by_part[next[PartOf(entries[index])]++] = static_cast<uint32_t>(index);
    }

    // Workers done at the same time begin at different parts, and pass
    // over a part another holds for as long as there are others to add.
    std::array<bool, kNameParts> added{};
    size_t left = kNameParts;
    size_t part = starts_.fetch_add(1) % kNameParts;
    bool waited_round = false;
    while (left > 0) {
      for (size_t step = 0; step < kNameParts && left > 0; ++step, part = (part + 1) % kNameParts) {
        if (added[part]) continue;
        std::unique_lock lock(parts_[part].mutex, std::defer_lock);
        if (waited_round) {
          lock.lock();
        } else if (!lock.try_lock()) {
          continue;
        }
        // The first names of a part tell how large it grows; later ones are
        // mostly names it holds already.
        if (parts_[part].names.entries().empty()) parts_[part].names.Reserve(begin[part + 1] - begin[part]);
        for (size_t i = begin[part]; i < begin[part + 1]; ++i)
          AddEntry(parts_[part].names, counts, entries[by_part[i]]);
        added[part] = true;
        --left;
      }
      waited_round = true;
    }
  }

  // The `top` most frequent names but the keywords, once every worker is
  // done: the spellings of a name without regard to case counted together,
  // and shown in the most frequent spelling (of equal ones, the first in
  // byte order). All spellings of a name are in one part, so the parts are
  // folded on up to `threads` threads at once.
  std::vector<RankedName> Top(size_t top, unsigned threads) {
    std::array<FoldedPart, kNameParts> folded;
    std::atomic<size_t> next_part{0};
    const auto fold_parts = [&] {
      for (size_t part; (part = next_part.fetch_add(1)) < kNameParts;) FoldPart(parts_[part].names, top, folded[part]);
    };
    // A thread is worth its start for some thousands of spellings.
    size_t spellings = 0;
    for (const Part& part : parts_) spellings += part.names.entries().size();
    const size_t helping = std::min<size_t>({threads, kNameParts, spellings / kSpellingsAThread + 1});
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < helping; ++i) helpers.emplace_back(fold_parts);
    fold_parts();
    for (std::thread& helper : helpers) helper.join();

    // The best of every part, ranked together.
    struct Candidate {
      const FoldedPart* part;
      uint32_t index;
    };
    std::vector<Candidate> candidates;
    for (const FoldedPart& part : folded) {
      for (uint32_t index : part.best) candidates.push_back({&part, index});
    }
    const auto entry = [](const Candidate& c) -> const NameCounts::Entry& { return c.part->names.entries()[c.index]; };
    const size_t shown = std::min(top, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(shown), candidates.end(),
                      [&](const Candidate& a, const Candidate& b) {
                        return RanksBefore(entry(a).count, a.part->names.Folded(entry(a)), entry(b).count,
                                           b.part->names.Folded(entry(b)));
                      });
    std::vector<RankedName> ranked;
    ranked.reserve(shown);
    for (size_t i = 0; i < shown; ++i) {
      const NameCounts& names = candidates[i].part->names;
      const NameCounts::Entry& name = entry(candidates[i]);
      ranked.push_back({name.count, std::string(names.Folded(name)), std::string(names.Spelling(name))});
    }
    return ranked;
  }

 private:
  struct Part {
    Mutex mutex;
    NameCounts names{0};  // made as names come
  };
  static constexpr size_t kSpellingsAThread = 4096;

  // The names of one part folded: a table of entries side by side, each
  // holding its most frequent spelling (a spelling folds to as many bytes
  // as it has), and the indexes of the part's `top` best. Only the names
  // shown become strings, so that this end makes few allocations and few
  // cache misses.
  struct FoldedPart {
    NameCounts names{0};
    std::vector<uint32_t> best;
  };

  void FoldPart(const NameCounts& spellings, size_t top, FoldedPart& out) const {
    NameCounts& names = out.names;
    names = NameCounts(spellings.entries().size());
    std::vector<uint64_t> best;  // by entry of `names`: the count of the spelling it holds
    best.reserve(spellings.entries().size());
    std::string folded;
    for (const NameCounts::Entry& entry : spellings.entries()) {
      const std::string_view spelling = spellings.Spelling(entry);
      Fold(spelling, entry.code_page, folded);
      auto [name, made] = names.Find(folded, HashName(folded), spelling, 0);
      const size_t index = static_cast<size_t>(&name - names.entries().data());
      if (made) best.push_back(0);
      name.count += entry.count;
      if (entry.count > best[index] || (entry.count == best[index] && spelling < names.Spelling(name))) {
        best[index] = entry.count;
        names.Respell(name, spelling);
      }
    }
    const std::vector<NameCounts::Entry>& entries = names.entries();
    std::vector<uint32_t>& order = out.best;
    order.resize(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    const size_t kept = std::min(top, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](uint32_t a, uint32_t b) {
                        return RanksBefore(entries[a].count, names.Folded(entries[a]), entries[b].count,
                                           names.Folded(entries[b]));
                      });
    order.resize(kept);
  }

  // `spelling` folded through RCASE's case swap, in its code page: byte by
  // byte in a single-byte one, else the single-byte characters below 0x80
  // alone, so that names differing inside a character stay apart.
  void Fold(std::string_view spelling, uint32_t code_page, std::string& folded) const {
    folded.resize(spelling.size());
    if (code_page == TARNEL_CODE_PAGE_SINGLE_BYTE || code_page == 1252) {
      for (size_t i = 0; i < spelling.size(); ++i) folded[i] = static_cast<char>(upper_[static_cast<uint8_t>(spelling[i])]);
      return;
    }
    const uint32_t own = tarnel_code_page();
    tarnel_set_code_page(code_page);
    const auto* bytes = reinterpret_cast<const uint8_t*>(spelling.data());
    for (size_t i = 0; i < spelling.size();) {
      const size_t length = tarnel_character_length(bytes + i, spelling.size() - i);
      folded[i] = static_cast<char>(length == 1 && bytes[i] < 0x80 ? upper_[bytes[i]] : bytes[i]);
      for (size_t k = 1; k < length; ++k) folded[i + k] = static_cast<char>(bytes[i + k]);
      i += length;
    }
    tarnel_set_code_page(own);
  }

  static void AddEntry(NameCounts& sum, const NameCounts& from, const NameCounts::Entry& entry) {
    if (entry.keyword) return;
    const std::string_view spelling = from.Spelling(entry);
    auto [total, made] = sum.Find(from.Folded(entry), entry.hash, spelling, entry.first_chunk);
    if (made) {
      total.code_page = entry.code_page;
      total.group = entry.group;
    }
    total.count += entry.count;
    if (!made && entry.first_chunk < total.first_chunk) {
      total.first_chunk = entry.first_chunk;
      sum.Respell(total, spelling);
    }
  }

  std::atomic<size_t> starts_{0};
  std::array<Part, kNameParts> parts_;
  Mutex upper_mutex_;
  std::array<uint8_t, 256> upper_{};  // the fold of RCASE, as the workers have it
};

void CountEnd(Figures& figures, std::string_view end) {
  if (end == "\r\n") {
    ++figures.crlf;
  } else if (end == "\n") {
    ++figures.lf;
  } else {
    ++figures.no_end;
  }
}

class ScanWorker : public ChunkWorker {
 public:
  explicit ScanWorker(NameTables& tables) : tables_(tables) {}

  void Finish() override { tables_.Add(names_, host_.upper()); }

  void Process(const Chunk& chunk, ChunkResult& base) override {
    ScanResult& result = static_cast<ScanResult&>(base);
    sequence_ = chunk.sequence;
    // Counted on the stack and added once: the result is handed to another
    // thread, and what lies beside it may be another thread's.
    Figures figures;
    figures.bytes = chunk.bytes.size();
    // Where a designer block ends is known here only for a file's first
    // chunk; the lines that may end one are noted, and the block is found
    // when the chunks are added up in order.
    result.opens_block = chunk.first && OpensDesignerBlock(chunk.bytes);
    marks_ = chunk.first && !result.opens_block ? nullptr : &result.marks;
    // The lines go to the routines in place, from one copy of the chunk.
    copy_.Fill(chunk);
    ForEachLine(
        copy_, [&](const Line& line) { CountLine(line, figures); },
        [&](const LongPiece& piece) {
          if (piece.first_piece) {
            ++figures.lines;
            ++figures.long_lines;
            AppendLineMessage(result.messages, *chunk.input, piece.number,
                              "line longer than 65,535 bytes counted but not analysed");
          }
          if (piece.last_piece) CountEnd(figures, piece.end);
        });
    result.figures.Add(figures);
    host_.CheckReleased(result.messages, result.failed);
    // A worker's table is added to the sums and begun anew once it is
    // large, so that memory grows with the names of the tree, not with the
    // names times the jobs.
    if (names_.entries().size() >= kWorkerNames) {
      tables_.Add(names_, host_.upper());
      names_.Clear();
    }
  }

 private:
  void CountLine(const Line& line, Figures& figures) {
    ++figures.lines;
    CountEnd(figures, line.end);  // before the end is overwritten
    const size_t shown = FirstShown(line.text);
    if (shown == std::string_view::npos) {
      ++figures.blank;
      // A blank line of spaces alone holds no statement; a tab or a CR is
      // a statement's byte to the routines, so a line with one is counted
      // as statements -c counts it.
      if (line.text.find_first_not_of(' ') != std::string_view::npos) {
        CountStatements(host_.LineInPlace(copy_.Terminate(line.text)), figures);
      }
      return;
    }
    HostString text = host_.LineInPlace(copy_.Terminate(line.text));
    // The lines a designer block and its Attribute lines are made of are
    // told by their first letter before anything else is read of them.
    const std::string_view statement(line.text.data() + shown, line.text.size() - shown);
    const char first = static_cast<char>(statement.front() | 0x20);
    if (first == 'a' && IsAttributeStatement(statement)) [[unlikely]] {
      ++figures.designer;
      if (marks_ != nullptr) Mark(BlockMark::Kind::kAttribute, figures);
    } else {
      HostString code = NOCOMMENT(text);
      const bool has_code = !IsBlank(host_.Text(code));
      host_.Release(code);
      ++(has_code ? figures.code : figures.comment_only);
      if (marks_ != nullptr && (first == 'b' || first == 'e')) [[unlikely]] {
        if (const std::optional<BlockMark::Kind> nesting = NestingOf(statement)) Mark(*nesting, figures);
      }
    }

    CountStatements(text, figures);

    int16_t cursor = 0;
    for (size_t calls = 0; calls <= line.text.size(); ++calls) {
      HostString id = NEXTID(&cursor, text);
      if (id == nullptr) break;
      CountToken(host_.Text(id), figures);
      host_.Release(id);
      if (cursor == 0) break;
    }
  }

  void Mark(BlockMark::Kind kind, const Figures& figures) {
    marks_->push_back({kind, static_cast<uint32_t>(figures.code), static_cast<uint32_t>(figures.comment_only)});
  }

  static void CountStatements(HostString text, Figures& figures) {
    const uint16_t statements = static_cast<uint16_t>(NSTATEMENTS(text));
    figures.statements += statements;
    if (statements > 1) ++figures.several_statements;
  }

  void CountToken(std::string_view token, Figures& figures) {
    const TokenKind kind = KindOfToken(static_cast<uint8_t>(token.front()));
    if (kind == TokenKind::kLiteral) {
      ++figures.literals;
      return;
    }
    if (kind == TokenKind::kNumber) {
      ++figures.numbers;
      return;
    }
    ++figures.names;
    // Each spelling is counted as written; spellings are put together
    // without regard to case only at the end, where the most frequent one
    // names them.
    auto [entry, made] = names_.Find(token, HashName(token), token, sequence_);
    if (made) {
      entry.code_page = tarnel_code_page();
      const uint64_t group = GroupHash(token, host_.upper(), key_);
      entry.group = static_cast<uint32_t>(group >> 32);
      entry.keyword = KeywordTable().Contains(key_, group);
    } else if (sequence_ < entry.first_chunk) {
      // A worker may take an earlier chunk after a later one (the chunks
      // of a large file are shared out as they are read).
      entry.first_chunk = sequence_;
    }
    ++entry.count;
  }

  // About 0.4 MB of table, which stays in the core's own cache beside the
  // chunk; tables of 32,768 names (3 MB) made 15 jobs about 15 % slower.
  static constexpr size_t kWorkerNames = 4096;

  NameTables& tables_;
  WorkerHost host_;
  LineCopy copy_;
  NameCounts names_;
  std::vector<BlockMark>* marks_ = nullptr;  // of the chunk, where they may be needed
  uint64_t sequence_ = 0;
  std::string key_;  // of the name last made
};

// The figures of one row of the table: a file, a folder, a kind of file,
// or all of them.
struct Row {
  std::string name;
  uint64_t files = 0;
  Figures figures;
  std::string document, module;  // of a row of one module of a document
};

// A JSON string of any bytes, losslessly: UTF-8 stays as it is, and each
// byte that is not part of UTF-8 becomes \udcXX (XX its value), the escape
// that Python's "surrogateescape" error handler reads back to the byte.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  char escaped[8];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t size = Utf8SequenceAt(text, i);
    if (size == 0) {
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
      out += escaped;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text.substr(i, size));
    }
    i += size;
  }
  out += '"';
}

// A CSV field: quoted when it holds a comma, a quote or a line end.
void AppendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The kind of a file for the table: its extension in lower case.
std::string KindOf(const Input& input) {
  if (input.standard_input()) return std::string(kStandardInputName);
  // A module of a document counts with the files of its kind's extension.
  const std::string& name = input.module.empty() ? input.name : input.module;
  const size_t slash = input.module.empty() ? input.folder_end : std::string::npos;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2) || dot == 0) return "(none)";
  std::string kind = name.substr(dot + 1);
  for (char& c : kind) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return kind;
}

// The folder of a file as shown: what its name holds before the separator
// in front of the file's own name.
std::string FolderOf(const Input& input) {
  if (input.standard_input()) return std::string(kStandardInputName);
  const size_t slash = input.folder_end;
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : input.name.substr(0, slash);
}

// The columns of the table, in order.
struct Column {
  const char* name;
  uint64_t (*value)(const Row&);
};
constexpr Column kColumns[] = {
    {"files", [](const Row& r) { return r.files; }},
    {"lines", [](const Row& r) { return r.figures.lines; }},
    {"blank", [](const Row& r) { return r.figures.blank; }},
    {"comment", [](const Row& r) { return r.figures.comment_only; }},
    {"code", [](const Row& r) { return r.figures.code; }},
    {"designer", [](const Row& r) { return r.figures.designer; }},
    {"statements", [](const Row& r) { return r.figures.statements; }},
    {"bytes", [](const Row& r) { return r.figures.bytes; }},
};

class ScanJob : public InputJob {
 public:
  ScanJob(RunOptions run, ScanOptions scan)
      : InputJob(run), scan_(std::move(scan)), jobs_(JobsFor(run.jobs)) {}

  std::unique_ptr<ChunkWorker> MakeWorker() override { return std::make_unique<ScanWorker>(tables_); }
  std::unique_ptr<ChunkResult> MakeResult() override { return std::make_unique<ScanResult>(); }

 protected:
  bool ReportsAtEnd() const override { return true; }

  void TextFinished(const Chunk& chunk, ChunkResult& base) override {
    ScanResult& result = static_cast<ScanResult&>(base);
    if (chunk.first) block_ = DesignerBlock{result.opens_block};
    if (block_.open) CountDesignerBlock(result);
    totals_.Add(result.figures);
    file_.Add(result.figures);
    if (!chunk.last) return;
    ++files_;
    Row file;
    file.name = chunk.input->name;
    file.document = chunk.input->document;
    file.module = chunk.input->module;
    file.files = 1;
    file.figures = file_;
    file_ = Figures{};
    const std::string key = scan_.by == "folder" ? FolderOf(*chunk.input) : KindOf(*chunk.input);
    if (scan_.by != "file") {
      auto [at, made] = row_index_.try_emplace(key, rows_.size());
      if (made) rows_.push_back(Row{key, 0, Figures{}, {}, {}});
      rows_[at->second].files += 1;
      rows_[at->second].figures.Add(file.figures);
    }
    Rank(file);
    if (scan_.by == "file") rows_.push_back(std::move(file));
  }

  void InputSkipped(const Chunk& chunk) override {
    ++binary_files_;
    skipped_.emplace_back(chunk.input->name, IsVbSourceName(chunk.input->name) && !chunk.input->standard_input()
                                                 ? "binary: a VB form or module saved in binary form, not as text"
                                                 : "binary");
  }
  void InputFailed(const Chunk& chunk) override {
    ++unreadable_;
    unreadable_names_.emplace_back(chunk.input->name, chunk.problem);
    file_ = Figures{};
  }

  void AllFinished() override {
    const std::vector<RankedName> names = tables_.Top(scan_.top, jobs_);
    Sort();
    std::string out;
    if (scan_.json) {
      out = Json(names);
    } else if (scan_.csv) {
      out = Csv();
    } else {
      out = Text(names);
    }
    if (scan_.report != nullptr) {
      *scan_.report = std::move(out);
    } else {
      standard_output().Write(out);
    }
  }

 private:
  // The rows in the order --sort asks: by name A to Z, or by a column most
  // first, equal ones by name.
  void Sort() {
    const Column* column = nullptr;
    for (const Column& candidate : kColumns) {
      if (scan_.sort == candidate.name) column = &candidate;
    }
    std::sort(rows_.begin(), rows_.end(), [column](const Row& a, const Row& b) {
      if (column != nullptr && column->value(a) != column->value(b)) return column->value(a) > column->value(b);
      return a.name < b.name;
    });
  }

  Row Total() const {
    Row total;
    total.name = "total";
    total.files = files_;
    total.figures = totals_;
    return total;
  }

  // Keeps the largest files: most lines first, then most bytes, then by name.
  void Rank(const Row& file) {
    auto before = [](const Row& a, const Row& b) {
      if (a.figures.lines != b.figures.lines) return a.figures.lines > b.figures.lines;
      if (a.figures.bytes != b.figures.bytes) return a.figures.bytes > b.figures.bytes;
      return a.name < b.name;
    };
    if (largest_.size() == scan_.top && (scan_.top == 0 || !before(file, largest_.back()))) return;
    largest_.insert(std::upper_bound(largest_.begin(), largest_.end(), file, before), file);
    if (largest_.size() > scan_.top) largest_.pop_back();
  }

  const char* ViewName() const { return scan_.by == "file" ? "file" : scan_.by == "folder" ? "folder" : "type"; }

  std::string Table() const {
    size_t width = std::strlen(ViewName());
    for (const Row& row : rows_) width = std::max(width, row.name.size());
    width = std::max<size_t>(width, 5);
    std::string out;
    char cell[32];
    auto line = [&](const Row* row) {
      const std::string name = row == nullptr ? ViewName() : row->name;
      out += name;
      out.append(width - std::min(width, name.size()), ' ');
      for (size_t c = 0; c + 1 < std::size(kColumns); ++c) {  // bytes: in the figures below
        if (row == nullptr) {
          std::snprintf(cell, sizeof cell, " %11s", kColumns[c].name);
        } else {
          std::snprintf(cell, sizeof cell, " %11llu", static_cast<unsigned long long>(kColumns[c].value(*row)));
        }
        out += cell;
      }
      out += '\n';
    };
    const std::string rule(width + 12 * (std::size(kColumns) - 1), '-');
    line(nullptr);
    out += rule + "\n";
    for (const Row& row : rows_) line(&row);
    out += rule + "\n";
    const Row total = Total();
    line(&total);
    return out;
  }

  std::string Text(const std::vector<RankedName>& names) const {
    std::string out = Table();
    out += '\n';
    char row[256];
    auto line = [&](const char* label, uint64_t value) {
      std::snprintf(row, sizeof row, "%-38s %12llu\n", label, static_cast<unsigned long long>(value));
      out += row;
    };
    line("files", files_);
    if (binary_files_ != 0) line("binary files skipped", binary_files_);
    if (unreadable_ != 0) line("files or folders that could not be read", unreadable_);
    line("bytes", totals_.bytes);
    line("lines", totals_.lines);
    line("  blank", totals_.blank);
    line("  comment only", totals_.comment_only);
    line("  code", totals_.code);
    line("  designer", totals_.designer);
    if (totals_.long_lines != 0) line("  too long to analyse", totals_.long_lines);
    line("statements", totals_.statements);
    line("lines with more than one statement", totals_.several_statements);
    line("line ends CRLF", totals_.crlf);
    line("line ends LF", totals_.lf);
    line("last lines without a line end", totals_.no_end);
    line("names", totals_.names);
    line("numbers", totals_.numbers);
    line("string literals", totals_.literals);

    if (!names.empty()) {
      out += "\nmost frequent identifiers\n       count  name\n";
      for (const RankedName& name : names) {
        std::snprintf(row, sizeof row, "%12llu  ", static_cast<unsigned long long>(name.count));
        out += row;
        out += name.spelling;
        out += '\n';
      }
    }
    if (!largest_.empty()) {
      out += "\nlargest files\n       lines        bytes  path\n";
      for (const Row& file : largest_) {
        std::snprintf(row, sizeof row, "%12llu %12llu  ", static_cast<unsigned long long>(file.figures.lines),
                      static_cast<unsigned long long>(file.figures.bytes));
        out += row;
        out += file.name;
        out += '\n';
      }
    }
    return out;
  }

  // The header names every column and is the same in every view, so that
  // a reader knows the layout by it; the first column tells what a row is:
  // the view's name, or "total" for the total.
  std::string Csv() const {
    std::string out = "view,name";
    for (const Column& column : kColumns) {
      out += ',';
      out += column.name;
    }
    out += '\n';
    const Row total = Total();
    for (const Row* row : RowsAndTotal(total)) {
      out += row == &total ? "total" : ViewName();
      out += ',';
      AppendCsvField(out, row->name);
      for (const Column& column : kColumns) {
        out += ',';
        out += std::to_string(column.value(*row));
      }
      out += '\n';
    }
    return out;
  }

  std::vector<const Row*> RowsAndTotal(const Row& total) const {
    std::vector<const Row*> rows;
    for (const Row& row : rows_) rows.push_back(&row);
    rows.push_back(&total);
    return rows;
  }

  static void AppendJsonRow(std::string& out, const Row& row) {
    out += "{\"name\": ";
    AppendJsonString(out, row.name);
    if (!row.module.empty()) {
      out += ", \"document\": ";
      AppendJsonString(out, row.document);
      out += ", \"module\": ";
      AppendJsonString(out, row.module);
    }
    for (const Column& column : kColumns) {
      out += ", \"";
      out += column.name;
      out += "\": ";
      out += std::to_string(column.value(row));
    }
    out += '}';
  }

  std::string Json(const std::vector<RankedName>& names) const {
    std::string out = "{\n  \"schema\": \"tarnel-scan\",\n  \"schema_version\": 2,\n";
    auto field = [&](const char* key, uint64_t value) {
      out += "  \"";
      out += key;
      out += "\": ";
      out += std::to_string(value);
      out += ",\n";
    };
    out += "  \"view\": \"";
    out += ViewName();
    out += "\",\n  \"sort\": \"" + scan_.sort + "\",\n  \"rows\": [";
    for (size_t i = 0; i < rows_.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      AppendJsonRow(out, rows_[i]);
    }
    out += rows_.empty() ? "],\n" : "\n  ],\n";
    out += "  \"total\": ";
    AppendJsonRow(out, Total());
    out += ",\n";
    field("files", files_);
    field("binary_files_skipped", binary_files_);
    field("unreadable", unreadable_);
    field("bytes", totals_.bytes);
    field("lines", totals_.lines);
    field("blank_lines", totals_.blank);
    field("comment_lines", totals_.comment_only);
    field("code_lines", totals_.code);
    field("designer_lines", totals_.designer);
    field("long_lines", totals_.long_lines);
    field("statements", totals_.statements);
    field("lines_with_several_statements", totals_.several_statements);
    out += "  \"line_ends\": {\"crlf\": " + std::to_string(totals_.crlf) + ", \"lf\": " + std::to_string(totals_.lf) +
           ", \"none\": " + std::to_string(totals_.no_end) + "},\n";
    out += "  \"tokens\": {\"names\": " + std::to_string(totals_.names) +
           ", \"numbers\": " + std::to_string(totals_.numbers) +
           ", \"literals\": " + std::to_string(totals_.literals) + "},\n";
    out += "  \"identifiers\": [";
    for (size_t i = 0; i < names.size(); ++i) {
      out += i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
      AppendJsonString(out, names[i].spelling);
      out += ", \"count\": " + std::to_string(names[i].count) + "}";
    }
    out += names.empty() ? "],\n" : "\n  ],\n";
    out += "  \"largest_files\": [";
    for (size_t i = 0; i < largest_.size(); ++i) {
      out += i == 0 ? "\n    {\"path\": " : ",\n    {\"path\": ";
      AppendJsonString(out, largest_[i].name);
      if (!largest_[i].module.empty()) {
        out += ", \"document\": ";
        AppendJsonString(out, largest_[i].document);
        out += ", \"module\": ";
        AppendJsonString(out, largest_[i].module);
      }
      out += ", \"lines\": " + std::to_string(largest_[i].figures.lines) +
             ", \"bytes\": " + std::to_string(largest_[i].figures.bytes) + "}";
    }
    out += largest_.empty() ? "],\n" : "\n  ],\n";
    for (const auto& [key, list] :
         {std::pair{"skipped", &skipped_}, std::pair{"unreadable_files", &unreadable_names_}}) {
      out += "  \"";
      out += key;
      out += "\": [";
      for (size_t i = 0; i < list->size(); ++i) {
        out += i == 0 ? "\n    {\"path\": " : ",\n    {\"path\": ";
        AppendJsonString(out, (*list)[i].first);
        out += ", \"reason\": ";
        AppendJsonString(out, (*list)[i].second);
        out += '}';
      }
      out += list->empty() ? "]" : "\n  ]";
      out += key == std::string_view("skipped") ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
  }

  // Where a file's designer block stands after the chunks added up so far.
  struct DesignerBlock {
    bool open = false;   // the lines so far are the block's
    uint64_t depth = 0;  // of Begin ... End
  };

  // The lines of the chunk that belong to the open block go from code and
  // comment to designer: up to the End of its first Begin, or to the first
  // Attribute line, whichever comes first.
  void CountDesignerBlock(ScanResult& result) {
    Figures& figures = result.figures;
    uint64_t code = figures.code;
    uint64_t comment = figures.comment_only;
    for (const BlockMark& mark : result.marks) {
      if (mark.kind == BlockMark::Kind::kBegin) {
        ++block_.depth;
        continue;
      }
      if (mark.kind == BlockMark::Kind::kEnd && (block_.depth == 0 || --block_.depth != 0)) continue;
      code = mark.code;
      comment = mark.comment;
      block_.open = false;
      break;
    }
    figures.code -= code;
    figures.comment_only -= comment;
    figures.designer += code + comment;
  }

  ScanOptions scan_;
  unsigned jobs_;
  DesignerBlock block_;  // of the file being read
  Figures totals_;
  Figures file_;  // of the file being read
  NameTables tables_;
  std::vector<Row> rows_;
  std::unordered_map<std::string, size_t> row_index_;
  std::vector<Row> largest_;
  std::vector<std::pair<std::string, std::string>> skipped_;           // name, reason
  std::vector<std::pair<std::string, std::string>> unreadable_names_;  // name, reason
  uint64_t files_ = 0;
  uint64_t binary_files_ = 0;
  uint64_t unreadable_ = 0;
};

}  // namespace

int RunScan(RunOptions run, ScanOptions scan) {
  // Figures of a tree count each file once, however it was reached.
  run.walk.each_file_once = true;
  return ScanJob(std::move(run), scan).Run();
}

}  // namespace tarnel::cli

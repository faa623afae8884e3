/*
 * Opens a compound file and reads streams out of it by directory entry. The constructor's order
 * matters, because each step feeds the next: the allocation table must be loaded before Chain can
 * follow the directory, and the root entry must be known before the mini stream can be located.
 * Afterwards Children walks a storage's tree, Child and IndexOf find entries by name on top of it,
 * and ReadStream takes the resulting id. ReadStream follows either the main table or the mini
 * table, depending on the stream's size.
 */
#include "compound_file.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnel::documents {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr size_t kHeaderBytes = 512;
constexpr size_t kHeaderFatSectors = 109;
constexpr size_t kEntryBytes = 128;
constexpr unsigned kMiniSectorShift = 6;
// Given to Chain as the wanted count when no size is known and only an end mark closes the chain,
// as for the directory.
constexpr uint64_t kToTheEnd = UINT64_MAX;

// Putting numbers together byte by byte works at any alignment and on a host of either byte order.
uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Le32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
uint64_t Le64(const uint8_t* at) { return uint64_t{Le32(at)} | uint64_t{Le32(at + 4)} << 32; }

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

bool HasCompoundFileSignature(std::span<const uint8_t> head) {
  return head.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head.begin());
}

std::string Utf8Name(std::u16string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++i consumes the second
      // half so that it is not seen again as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

CompoundFile::CompoundFile(const ByteSource& source) : source_(source) {
  std::array<uint8_t, kHeaderBytes> header{};
  if (source.Read(0, header) < kHeaderBytes || !HasCompoundFileSignature(header)) {
    throw DocumentProblem("not a compound file (no signature)");
  }
  const uint16_t major = Le16(&header[0x1A]);
  sector_shift_ = Le16(&header[0x1E]);
  // Only shifts 9 and 12 pass, so sectors are 512 or 4096 bytes and every later shift and division
  // by the sector size is well defined.
  if (Le16(&header[0x1C]) != 0xFFFE || (major != 3 && major != 4) || (sector_shift_ != 9 && sector_shift_ != 12) ||
      Le16(&header[0x20]) != kMiniSectorShift) {
    throw DocumentProblem("a compound file header of an unknown version or sector size");
  }
  version_3_ = major == 3;
  mini_cutoff_ = Le32(&header[0x38]);
  if (mini_cutoff_ != 4096) throw DocumentProblem("a compound file header with a mini stream cutoff other than 4096");
  const uint64_t sector_size = uint64_t{1} << sector_shift_;
  // The header takes up the place of one sector, and a last sector cut short still counts. With
  // 512-byte sectors, a file of 1300 bytes has 788 after the header, which rounds up to 2 sectors.
  sector_count_ = source.size() <= sector_size ? 0 : (source.size() - sector_size + sector_size - 1) >> sector_shift_;
  const uint32_t fat_sectors = Le32(&header[0x2C]);
  // This bound also limits how far the list of sector ids below can grow.
  if (fat_sectors > sector_count_) throw DocumentProblem("the allocation table claims more sectors than the file has");

  // The allocation table's own sectors: 109 named in the header, the rest
  // in a chain of index sectors.
  std::vector<uint32_t> fat_sector_ids;
  for (size_t i = 0; i < kHeaderFatSectors && fat_sector_ids.size() < fat_sectors; ++i) {
    fat_sector_ids.push_back(Le32(&header[0x4C + 4 * i]));
  }
  const size_t ids_per_sector = sector_size / 4;
  std::vector<uint8_t> sector(sector_size);
  uint32_t index_sector = Le32(&header[0x44]);
  // Each index sector holds ids and, in its last four bytes, the number of the next index sector:
  // 127 ids and a link for 512 bytes. No chain without a loop is longer than the file's sector
  // count, so counting the visits is enough to stop one that loops.
  for (uint64_t visited = 0; fat_sector_ids.size() < fat_sectors; ++visited) {
    if (index_sector >= sector_count_ || visited >= sector_count_) {
      throw DocumentProblem("the index of the allocation table ends early or loops");
    }
    ReadSector(index_sector, sector);
    for (size_t i = 0; i + 1 < ids_per_sector && fat_sector_ids.size() < fat_sectors; ++i) {
      fat_sector_ids.push_back(Le32(&sector[4 * i]));
    }
    index_sector = Le32(&sector[sector_size - 4]);
  }
  // Entries for sectors past the file's end are never followed.
  fat_.reserve(std::min<uint64_t>(sector_count_, uint64_t{fat_sectors} * ids_per_sector));
  for (const uint32_t id : fat_sector_ids) {
    if (id >= sector_count_) throw DocumentProblem("a sector of the allocation table lies past the file's end");
    ReadSector(id, sector);
    // Cut to the sector count, so an index into fat_ is also the number of a sector that begins
    // inside the file.
    for (size_t i = 0; i < ids_per_sector && fat_.size() < sector_count_; ++i) fat_.push_back(Le32(&sector[4 * i]));
  }

  // The directory: a chain of 128-byte entries.
  const std::vector<uint32_t> directory =
      Chain(Le32(&header[0x30]), kToTheEnd, fat_, sector_count_, "the directory");
  const size_t per_sector = sector_size / kEntryBytes;
  entries_.reserve(directory.size() * per_sector);
  for (const uint32_t id : directory) {
    ReadSector(id, sector);
    for (size_t i = 0; i < per_sector; ++i) {
      const uint8_t* raw = &sector[i * kEntryBytes];
      Entry& entry = entries_.emplace_back();
      // The length field counts bytes, so it is halved, and the cap of 32 units keeps the loop
      // inside the 64-byte name field whatever the length claims.
      const size_t name_units = std::min<size_t>(Le16(raw + 0x40) / 2, 32);
      for (size_t k = 0; k < name_units; ++k) {
        const char16_t unit = static_cast<char16_t>(Le16(raw + 2 * k));
        if (unit == 0) break;
        entry.name += unit;
      }
      const uint8_t type = raw[0x42];
      // Type values other than 1, 2 and 5 become kEmpty, so such an entry keeps its id but
      // ReadStream refuses it.
      entry.type = type == 1 ? Type::kStorage : type == 2 ? Type::kStream : type == 5 ? Type::kRoot : Type::kEmpty;
      entry.left = Le32(raw + 0x44);
      entry.right = Le32(raw + 0x48);
      entry.child = Le32(raw + 0x4C);
      entry.start = Le32(raw + 0x74);
      // Version 3 files may leave junk in the size's high half.
      entry.size = version_3_ ? Le32(raw + 0x78) : Le64(raw + 0x78);
    }
  }
  if (entries_.empty() || entries_[kRootEntry].type != Type::kRoot) {
    throw DocumentProblem("the compound file's directory has no root entry");
  }

  // The mini stream, whose 64-byte sectors hold the small streams, and its
  // allocation table.
  const Entry& root = entries_[kRootEntry];
  mini_stream_size_ = root.size;
  // Checked before the rounding below, where a 64-bit size near the maximum would wrap to a small
  // sector count.
  if (mini_stream_size_ > sector_count_ * sector_size) {
    throw DocumentProblem("the mini stream claims more bytes than the file holds");
  }
  // A mini stream of size 0 wants no sectors, so the root's start is then not looked at.
  mini_stream_ = Chain(root.start, (mini_stream_size_ + sector_size - 1) >> sector_shift_, fat_, sector_count_,
                       "the mini stream");
  const uint32_t mini_fat_sectors = Le32(&header[0x40]);
  if (mini_fat_sectors > sector_count_) throw DocumentProblem("the mini allocation table claims more sectors than the file has");
  const std::vector<uint32_t> mini_fat = Chain(Le32(&header[0x3C]), mini_fat_sectors, fat_, sector_count_,
                                               "the mini allocation table");
  // Rounded up to 64-byte units: 100 bytes make 2 mini sectors. Table entries beyond that number
  // are dropped, so Chain refuses links to them.
  const uint64_t mini_sectors = (mini_stream_size_ + (1 << kMiniSectorShift) - 1) >> kMiniSectorShift;
  for (const uint32_t id : mini_fat) {
    ReadSector(id, sector);
    for (size_t i = 0; i < ids_per_sector && mini_fat_.size() < mini_sectors; ++i) {
      mini_fat_.push_back(Le32(&sector[4 * i]));
    }
  }
}

void CompoundFile::ReadSector(uint32_t sector, std::span<uint8_t> out) const {
  // Sector 0 begins after the header's place, at 512 or 4096, hence the + 1. Widening to 64 bits
  // first keeps the sum and the shift from wrapping.
  const size_t got = source_.Read((uint64_t{sector} + 1) << sector_shift_, out);
  // The file's last sector may be cut short: the rest reads as zeros.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), uint8_t{0});
}

// Collects sector numbers by following links in `table`. With a count, it stops as soon as it has
// that many and does not ask whether the chain ends there: from 5, with 5 linking to 6 and 6 to
// the end mark, a count of 2 gives {5, 6} and a count of 3 throws.
std::vector<uint32_t> CompoundFile::Chain(uint32_t start, uint64_t sectors_wanted, const std::vector<uint32_t>& table,
                                          uint64_t table_limit, std::string_view what) const {
  std::vector<uint32_t> chain;
  std::vector<bool> seen(std::min<uint64_t>(table.size(), table_limit));
  uint32_t at = start;
  while (chain.size() < sectors_wanted) {
    // A free mark ends only a chain of unknown length; in a counted chain it falls through to the
    // range check and is refused.
    if (at == kEndOfChain || (sectors_wanted == kToTheEnd && at == kFreeSector)) {
      if (sectors_wanted == kToTheEnd) break;
      throw DocumentProblem("the sector chain of " + std::string(what) + " ends before its size");
    }
    // `seen` is no longer than the table, so this one check covers both seen[at] and table[at].
    if (at >= seen.size()) throw DocumentProblem("the sector chain of " + std::string(what) + " leaves the file");
    if (seen[at]) throw DocumentProblem("the sector chain of " + std::string(what) + " loops");
    seen[at] = true;
    chain.push_back(at);
    at = table[at];
  }
  return chain;
}

// Walks the tree with its own stack instead of recursion, so a deep tree cannot exhaust the call
// stack. An entry 3 with left 1 and right 4 gives 1, 3, 4. `storage` must be a valid entry id, as
// it is used as an index unchecked.
std::vector<uint32_t> CompoundFile::Children(uint32_t storage) const {
  std::vector<uint32_t> children;
  std::vector<bool> seen(entries_.size());
  // In order: left subtree, the entry, right subtree.
  std::vector<uint32_t> pending;
  uint32_t at = entries_[storage].child;
  while (at != kNoEntry || !pending.empty()) {
    while (at != kNoEntry) {
      if (at >= entries_.size()) throw DocumentProblem("the directory tree names an entry that is not there");
      // Marking an entry when it is pushed lets it enter the list once at most, which also bounds
      // the walk by the number of entries.
      if (seen[at] || at == storage) throw DocumentProblem("the directory tree loops");
      seen[at] = true;
      pending.push_back(at);
      at = entries_[at].left;
    }
    const uint32_t next = pending.back();
    pending.pop_back();
    children.push_back(next);
    at = entries_[next].right;
  }
  return children;
}

std::optional<uint32_t> CompoundFile::Child(uint32_t storage, std::u16string_view name) const {
  for (const uint32_t id : Children(storage)) {
    const std::u16string& candidate = entries_[id].name;
    // Lengths are compared first because std::equal takes only the start of `name` and would run
    // past a shorter one.
    if (candidate.size() == name.size() &&
        std::equal(candidate.begin(), candidate.end(), name.begin(),
                   [](char16_t a, char16_t b) { return UpperAscii(a) == UpperAscii(b); })) {
      return id;
    }
  }
  return std::nullopt;
}

namespace {

std::u16string UpperName(std::u16string_view name) {
  std::u16string upper(name);
  for (char16_t& c : upper) c = UpperAscii(c);
  return upper;
}

}  // namespace

CompoundFile::Index CompoundFile::IndexOf(uint32_t storage) const {
  Index index;
  // emplace keeps the first of two names that agree but for case, so Find gives the same entry as
  // Child.
  for (const uint32_t id : Children(storage)) index.ids_.emplace(UpperName(entries_[id].name), id);
  return index;
}

std::optional<uint32_t> CompoundFile::Index::Find(std::u16string_view name) const {
  const auto found = ids_.find(UpperName(name));
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

std::string CompoundFile::ReadStream(uint32_t id, std::string_view name, Budget& budget) const {
  const Entry& stream = entries_[id];
  if (stream.type != Type::kStream) throw DocumentProblem(Quoted(name) + " is not a stream");
  const uint64_t sector_size = uint64_t{1} << sector_shift_;
  const bool mini = stream.size < mini_cutoff_;
  // The claimed size is held against what the file can contain before the budget is charged and
  // the string allocated.
  if (stream.size > (mini ? mini_stream_size_ : sector_count_ * sector_size)) {
    throw DocumentProblem("stream " + Quoted(name) + " claims more bytes than the file holds");
  }
  budget.Take(stream.size);
  std::string bytes(static_cast<size_t>(stream.size), '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  if (stream.size == 0) return bytes;
  if (!mini) {
    const std::vector<uint32_t> chain =
        Chain(stream.start, (stream.size + sector_size - 1) >> sector_shift_, fat_, sector_count_, Quoted(name));
    // Runs of neighbouring sectors are read at once.
    uint64_t done = 0;
    // For 4096 bytes in sectors 10 to 14 and 30 to 32 of 512 bytes, the first read takes 2560
    // bytes at offset 5632 and the second takes the other 1536.
    for (size_t i = 0; i < chain.size();) {
      size_t run = 1;
      while (i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
      // The last run is cut to the stream's size, which need not fill its final sector.
      const uint64_t count = std::min<uint64_t>(run << sector_shift_, stream.size - done);
      const size_t got = source_.Read((uint64_t{chain[i]} + 1) << sector_shift_, {out + done, static_cast<size_t>(count)});
      std::fill(out + done + got, out + done + count, uint8_t{0});
      done += count;
      i += run;
    }
    return bytes;
  }
  const uint64_t mini_size = uint64_t{1} << kMiniSectorShift;
  const std::vector<uint32_t> chain = Chain(stream.start, (stream.size + mini_size - 1) >> kMiniSectorShift, mini_fat_,
                                            mini_fat_.size(), Quoted(name));
  uint64_t done = 0;
  for (const uint32_t mini_sector : chain) {
    const uint64_t position = uint64_t{mini_sector} << kMiniSectorShift;
    const uint64_t container = position >> sector_shift_;
    if (container >= mini_stream_.size()) {
      throw DocumentProblem("stream " + Quoted(name) + " lies past the end of the mini stream");
    }
    const uint64_t count = std::min(mini_size, stream.size - done);
    // A mini sector is found in two steps, first in the mini stream and then in the file. With
    // 512-byte sectors, mini sector 20 is at position 1280, so in container 2 at 256; if that
    // container is sector 9, the offset is 5120 + 256 = 5376. Since 64 divides both sector sizes,
    // a mini sector does not straddle two containers and one read is enough.
    const uint64_t offset = ((uint64_t{mini_stream_[container]} + 1) << sector_shift_) + (position & (sector_size - 1));
    const size_t got = source_.Read(offset, {out + done, static_cast<size_t>(count)});
    std::fill(out + done + got, out + done + count, uint8_t{0});
    done += count;
  }
  return bytes;
}

}  // namespace tarnel::documents

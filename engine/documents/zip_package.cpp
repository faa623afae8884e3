#include "zip_package.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_source.h"

namespace tarnel::documents {
namespace {

// The records of the zip format read here, and their fixed sizes.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kLongestComment = 0xFFFF;
constexpr uint16_t kZip64ExtraTag = 0x0001;

// General purpose flags: encrypted, sizes in a trailing data descriptor,
// strongly encrypted.
constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagDataDescriptor = 1 << 3;
constexpr uint16_t kFlagStrongEncryption = 1 << 6;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodAesEncrypted = 99;

// How much compressed data is read from a file at a time.
constexpr size_t kInputChunk = 64 * 1024;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

[[noreturn]] void Broken(const std::string& why) { throw DocumentProblem("a broken zip package: " + why); }

// Exactly `count` bytes from `offset`, or the package is broken: `what`
// says which record lies past the end.
std::vector<uint8_t> ReadExactly(const ByteSource& source, uint64_t offset, uint64_t count, const char* what) {
  if (offset > source.size() || count > source.size() - offset) Broken(std::string(what) + " lies past the file's end");
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count != 0 && source.Read(offset, bytes) != bytes.size()) Broken(std::string(what) + " lies past the file's end");
  return bytes;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsVbaProjectPart(std::string_view name) {
  constexpr std::string_view kPart = "vbaproject.bin";
  if (name.size() < kPart.size()) return false;
  const std::string_view tail = name.substr(name.size() - kPart.size());
  if (!std::equal(tail.begin(), tail.end(), kPart.begin(), [](char a, char b) { return LowerAscii(a) == b; })) {
    return false;
  }
  return name.size() == kPart.size() || name[name.size() - kPart.size() - 1] == '/';
}

// Where the central directory lies and how many entries it holds.
struct CentralDirectory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

CentralDirectory FindCentralDirectory(const ByteSource& source) {
  const uint64_t size = source.size();
  if (size < kEndSize) Broken("it has no end of central directory record");
  // The end record is the last thing in the file but for its comment.
  const uint64_t tail_size = std::min<uint64_t>(size, kEndSize + kLongestComment);
  const std::vector<uint8_t> tail = ReadExactly(source, size - tail_size, tail_size, "the end of central directory");
  size_t at = tail.size() - kEndSize + 1;
  const uint8_t* end = nullptr;
  while (at-- > 0) {
    const uint8_t* p = tail.data() + at;
    if (Le32(p) == kEndSignature && at + kEndSize + Le16(p + 20) == tail.size()) {
      end = p;
      break;
    }
  }
  if (end == nullptr) Broken("it has no end of central directory record");
  const uint64_t end_offset = size - tail_size + at;
  if (Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10)) {
    Broken("it spans several disks");
  }
  CentralDirectory directory{Le32(end + 16), Le32(end + 12), Le16(end + 10)};
  uint64_t directory_end = end_offset;
  if (directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF || directory.entries == 0xFFFF) {
    // A zip64 package: its own end record, found through the locator just
    // before the classic one.
    if (end_offset < kZip64LocatorSize) Broken("its zip64 end of central directory locator is missing");
    const std::vector<uint8_t> locator =
        ReadExactly(source, end_offset - kZip64LocatorSize, kZip64LocatorSize, "the zip64 locator");
    if (Le32(locator.data()) != kZip64LocatorSignature) Broken("its zip64 end of central directory locator is missing");
    if (Le32(locator.data() + 4) != 0 || Le32(locator.data() + 16) > 1) Broken("it spans several disks");
    const uint64_t zip64_offset = Le64(locator.data() + 8);
    if (zip64_offset > end_offset - kZip64LocatorSize) Broken("its zip64 end of central directory lies past its end");
    const std::vector<uint8_t> zip64 = ReadExactly(source, zip64_offset, kZip64EndSize, "the zip64 end of central directory");
    if (Le32(zip64.data()) != kZip64EndSignature) Broken("its zip64 end of central directory record is missing");
    if (Le32(zip64.data() + 16) != 0 || Le32(zip64.data() + 20) != 0 || Le64(zip64.data() + 24) != Le64(zip64.data() + 32)) {
      Broken("it spans several disks");
    }
    directory = {Le64(zip64.data() + 48), Le64(zip64.data() + 40), Le64(zip64.data() + 32)};
    directory_end = zip64_offset;
  }
  if (directory.offset > directory_end || directory.size > directory_end - directory.offset) {
    Broken("its central directory lies past its end");
  }
  // Each entry takes its fixed header at least.
  if (directory.entries > directory.size / kCentralHeaderSize) Broken("its central directory holds fewer entries than it claims");
  return directory;
}

// What the central directory says of the one part read.
struct PartEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
};

// The sizes and offset a zip64 extra field holds, each only where the
// header's own field is all ones, in this order.
void ReadZip64Extra(std::span<const uint8_t> extra, PartEntry& entry, bool wide_size, bool wide_compressed, bool wide_offset) {
  while (extra.size() >= 4) {
    const uint16_t tag = Le16(extra.data());
    const uint16_t length = Le16(extra.data() + 2);
    if (length > extra.size() - 4) break;
    std::span<const uint8_t> field = extra.subspan(4, length);
    if (tag == kZip64ExtraTag) {
      for (auto [wide, value] : {std::pair{wide_size, &entry.size}, std::pair{wide_compressed, &entry.compressed_size},
                                 std::pair{wide_offset, &entry.local_offset}}) {
        if (!wide) continue;
        if (field.size() < 8) Broken("the zip64 sizes of part " + entry.name + " are missing");
        *value = Le64(field.data());
        field = field.subspan(8);
      }
      return;
    }
    extra = extra.subspan(4 + length);
  }
  if (wide_size || wide_compressed || wide_offset) Broken("the zip64 sizes of part " + entry.name + " are missing");
}

std::optional<PartEntry> FindVbaProjectEntry(const ByteSource& source, const CentralDirectory& directory) {
  const std::vector<uint8_t> entries = ReadExactly(source, directory.offset, directory.size, "the central directory");
  size_t at = 0;
  for (uint64_t index = 0; index < directory.entries; ++index) {
    if (entries.size() - at < kCentralHeaderSize || Le32(entries.data() + at) != kCentralHeaderSignature) {
      Broken("its central directory holds fewer entries than it claims");
    }
    const uint8_t* header = entries.data() + at;
    const size_t name_length = Le16(header + 28);
    const size_t extra_length = Le16(header + 30);
    const size_t comment_length = Le16(header + 32);
    const size_t record = kCentralHeaderSize + name_length + extra_length + comment_length;
    if (entries.size() - at < record) Broken("an entry of its central directory runs past the directory's end");
    const std::string_view name(reinterpret_cast<const char*>(header + kCentralHeaderSize), name_length);
    if (IsVbaProjectPart(name)) {
      PartEntry entry;
      entry.name = std::string(name);
      entry.flags = Le16(header + 8);
      entry.method = Le16(header + 10);
      entry.crc = Le32(header + 16);
      entry.compressed_size = Le32(header + 20);
      entry.size = Le32(header + 24);
      entry.local_offset = Le32(header + 42);
      if (Le16(header + 34) != 0) Broken("part " + entry.name + " lies on another disk");
      ReadZip64Extra({header + kCentralHeaderSize + name_length, extra_length}, entry, entry.size == 0xFFFFFFFF,
                     entry.compressed_size == 0xFFFFFFFF, entry.local_offset == 0xFFFFFFFF);
      return entry;
    }
    at += record;
  }
  return std::nullopt;
}

std::string PartProblem(const PartEntry& entry, std::string_view what) {
  return "the zip package's part " + entry.name + " " + std::string(what);
}

// Where the part's data begins: past its local header, which must agree
// with the central directory.
uint64_t DataOffset(const ByteSource& source, const PartEntry& entry, uint64_t directory_offset) {
  const std::vector<uint8_t> header = ReadExactly(source, entry.local_offset, kLocalHeaderSize, "a local header");
  if (Le32(header.data()) != kLocalHeaderSignature) Broken("the local header of part " + entry.name + " is missing");
  const size_t name_length = Le16(header.data() + 26);
  const size_t extra_length = Le16(header.data() + 28);
  const std::vector<uint8_t> name =
      ReadExactly(source, entry.local_offset + kLocalHeaderSize, name_length, "a local header");
  const bool sizes_follow = (Le16(header.data() + 6) & kFlagDataDescriptor) != 0;
  const auto agrees = [](uint32_t local, uint64_t central) { return local == 0xFFFFFFFF || local == central; };
  if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) != entry.name ||
      Le16(header.data() + 8) != entry.method ||
      (!sizes_follow && (Le32(header.data() + 14) != entry.crc || !agrees(Le32(header.data() + 18), entry.compressed_size) ||
                         !agrees(Le32(header.data() + 22), entry.size)))) {
    Broken("the local header of part " + entry.name + " disagrees with its central directory entry");
  }
  const uint64_t start = entry.local_offset + kLocalHeaderSize + name_length + extra_length;
  if (start > directory_offset || entry.compressed_size > directory_offset - start) {
    Broken("the data of part " + entry.name + " runs into the central directory");
  }
  return start;
}

// The part's compressed bytes, piece by piece: straight from memory, or
// from the file a chunk at a time.
class CompressedInput {
 public:
  CompressedInput(const ByteSource& source, std::span<const uint8_t> bytes, bool in_memory, uint64_t offset, uint64_t size)
      : source_(source), bytes_(bytes), in_memory_(in_memory), offset_(offset), left_(size) {}

  // The next piece, empty at the end.
  std::span<const uint8_t> Next() {
    const uint64_t limit = in_memory_ ? UINT_MAX : kInputChunk;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left_, limit));
    std::span<const uint8_t> piece;
    if (in_memory_) {
      piece = bytes_.subspan(static_cast<size_t>(offset_), count);
    } else {
      buffer_.resize(count);
      if (source_.Read(offset_, buffer_) != count) Broken("it was cut short while it was read");
      piece = buffer_;
    }
    offset_ += count;
    left_ -= count;
    return piece;
  }

 private:
  const ByteSource& source_;
  std::span<const uint8_t> bytes_;
  bool in_memory_;
  uint64_t offset_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
};

struct InflateEnder {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates the whole part into `part`, which holds the size it claims.
void Inflate(CompressedInput& input, const PartEntry& entry, std::string& part) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  const std::unique_ptr<z_stream, InflateEnder> ender(&stream);
  uint64_t done = 0;
  // One byte past the claimed size catches a part that inflates further.
  unsigned char past_end;
  for (;;) {
    if (stream.avail_in == 0) {
      const std::span<const uint8_t> piece = input.Next();
      stream.next_in = const_cast<Bytef*>(piece.data());
      stream.avail_in = static_cast<uInt>(piece.size());
    }
    const bool full = done == part.size();
    stream.next_out = full ? &past_end : reinterpret_cast<Bytef*>(part.data() + done);
    stream.avail_out = full ? 1 : static_cast<uInt>(std::min<uint64_t>(part.size() - done, UINT_MAX));
    const uInt room = stream.avail_out;
    const uInt input_before = stream.avail_in;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const uInt made = room - stream.avail_out;
    if (full && made > 0) throw DocumentProblem(PartProblem(entry, "is larger than it claims"));
    done += made;
    if (result == Z_STREAM_END) break;
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK && result != Z_BUF_ERROR) {
      throw DocumentProblem(PartProblem(entry, std::string("is broken: ") + (stream.msg != nullptr ? stream.msg : "bad deflate data")));
    }
    if (made == 0 && stream.avail_in == input_before && stream.avail_in == 0) {
      throw DocumentProblem(PartProblem(entry, "is broken: its compressed data ends before its last block"));
    }
  }
  if (done != part.size()) throw DocumentProblem(PartProblem(entry, "is smaller than it claims"));
}

}  // namespace

bool HasZipSignature(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

std::optional<std::string> ReadVbaProjectPart(NativeFile package, std::span<const uint8_t> bytes, Budget& budget) {
  const MemorySource memory(bytes);
  std::optional<FileSource> file;
  if (package != kNoFile) file.emplace(package);
  const ByteSource& source = file ? static_cast<const ByteSource&>(*file) : memory;

  const CentralDirectory directory = FindCentralDirectory(source);
  const std::optional<PartEntry> found = FindVbaProjectEntry(source, directory);
  if (!found) return std::nullopt;
  const PartEntry& entry = *found;
  if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || entry.method == kMethodAesEncrypted) {
    throw DocumentProblem(PartProblem(entry, "is encrypted"));
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    throw DocumentProblem(PartProblem(entry, "is compressed with method " + std::to_string(entry.method) +
                                                 ", which is not read (only stored and deflated parts are)"));
  }
  const uint64_t start = DataOffset(source, entry, directory.offset);
  if (entry.method == kMethodStored && entry.compressed_size != entry.size) {
    throw DocumentProblem(PartProblem(entry, entry.compressed_size > entry.size ? "is larger than it claims"
                                                                                : "is smaller than it claims"));
  }
  budget.Take(entry.size);
  std::string part(static_cast<size_t>(entry.size), '\0');
  CompressedInput input(source, bytes, !file, start, entry.compressed_size);
  if (entry.method == kMethodStored) {
    size_t done = 0;
    while (done < part.size()) {
      const std::span<const uint8_t> piece = input.Next();
      if (piece.empty()) Broken("it was cut short while it was read");
      std::copy(piece.begin(), piece.end(), part.begin() + static_cast<std::ptrdiff_t>(done));
      done += piece.size();
    }
  } else {
    Inflate(input, entry, part);
  }
  uLong crc = crc32(0, nullptr, 0);
  for (size_t at = 0; at < part.size();) {
    const auto count = static_cast<uInt>(std::min<size_t>(part.size() - at, UINT_MAX));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(part.data() + at), count);
    at += count;
  }
  if (crc != entry.crc) throw DocumentProblem(PartProblem(entry, "is broken: its CRC-32 does not match its contents"));
  return part;
}

}  // namespace tarnel::documents

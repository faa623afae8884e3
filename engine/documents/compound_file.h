// Compound files: a file system in a file, of fixed-size sectors chained
// by an allocation table, with a tree of storages (folders) and streams.
// Every structure is checked against the file before it is used: sector
// numbers against the file's sector count, chains for loops, sizes against
// the file's size, so that a hostile file is refused with a reason instead
// of read out of bounds, looped over or allowed to claim memory.
#ifndef TARNEL_ENGINE_DOCUMENTS_COMPOUND_FILE_H
#define TARNEL_ENGINE_DOCUMENTS_COMPOUND_FILE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "byte_source.h"
#include "problem.h"

namespace tarnel::documents {

// HasCompoundFileSignature()
//
// Whether `head` (a file's first bytes) begins with the compound file's
// eight-byte signature.
bool HasCompoundFileSignature(std::span<const uint8_t> head);

class CompoundFile {
 public:
  enum class Type : uint8_t { kEmpty = 0, kStorage = 1, kStream = 2, kRoot = 5 };
  struct Entry {
    std::u16string name;
    Type type = Type::kEmpty;
    uint32_t left = kNoEntry, right = kNoEntry, child = kNoEntry;
    uint32_t start = 0;
    uint64_t size = 0;
  };
  static constexpr uint32_t kNoEntry = 0xFFFFFFFF;
  static constexpr uint32_t kRootEntry = 0;

  // Reads the header, the allocation tables and the directory; throws
  // DocumentProblem for a file that is not a compound file, or a broken one.
  // `source` must outlive the object.
  explicit CompoundFile(const ByteSource& source);

  const Entry& entry(uint32_t id) const { return entries_[id]; }

  // The entries of a storage (or of the root), in the order of its tree;
  // throws when the tree loops or names an entry that is not there.
  std::vector<uint32_t> Children(uint32_t storage) const;
  // The child of `storage` named `name` (ASCII letters without regard to
  // case, as the format compares names), or nullopt.
  std::optional<uint32_t> Child(uint32_t storage, std::u16string_view name) const;

  // The children of a storage by name, for many look-ups in one storage:
  // each is then a hash look-up, not a walk of the storage's tree.
  class Index {
   public:
    std::optional<uint32_t> Find(std::u16string_view name) const;

   private:
    friend class CompoundFile;
    std::unordered_map<std::u16string, uint32_t> ids_;  // by the name in upper case
  };
  Index IndexOf(uint32_t storage) const;
  // The bytes of stream `id`; `name` is how messages call it.
  std::string ReadStream(uint32_t id, std::string_view name, Budget& budget) const;

 private:
  std::vector<uint32_t> Chain(uint32_t start, uint64_t sectors_wanted, const std::vector<uint32_t>& table,
                              uint64_t table_limit, std::string_view what) const;
  void ReadSector(uint32_t sector, std::span<uint8_t> out) const;

  const ByteSource& source_;
  unsigned sector_shift_ = 9;
  uint64_t sector_count_ = 0;  // sectors that begin inside the file
  uint32_t mini_cutoff_ = 4096;
  bool version_3_ = true;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::vector<uint32_t> mini_stream_;  // the sectors that hold the mini stream
  uint64_t mini_stream_size_ = 0;
  std::vector<Entry> entries_;
};

// Utf8Name()
//
// A name of UTF-16 code units as UTF-8, for messages and module names; an
// unpaired surrogate becomes U+FFFD.
std::string Utf8Name(std::u16string_view name);

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_COMPOUND_FILE_H

// Where a document's bytes come from: memory, or a file read piece by piece,
// so that a large document costs only the parts that are read.
#ifndef TARNEL_ENGINE_DOCUMENTS_BYTE_SOURCE_H
#define TARNEL_ENGINE_DOCUMENTS_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnel::documents {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Copies up to `out.size()` bytes from `offset`; how many, fewer only at
  // the end. Throws DocumentProblem when the bytes cannot be read.
  virtual size_t Read(uint64_t offset, std::span<uint8_t> out) const = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t Read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// An open file, read with pread: the size is taken once, and a file cut
// short meanwhile reads as ending early.
class FileSource : public ByteSource {
 public:
  // Does not take `fd` over; throws DocumentProblem when it cannot be sized.
  explicit FileSource(int fd);
  uint64_t size() const override { return size_; }
  size_t Read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  int fd_;
  uint64_t size_ = 0;
};

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_BYTE_SOURCE_H

// Where a document's bytes come from: memory, or a file read piece by piece,
// so that a large document costs only the parts that are read.
#ifndef TARNEL_ENGINE_DOCUMENTS_BYTE_SOURCE_H
#define TARNEL_ENGINE_DOCUMENTS_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// An open file as the system gives it: a descriptor, or a HANDLE on Windows.
using NativeFile = intptr_t;
inline constexpr NativeFile kNoFile = -1;

// An open file, read at an offset (pread; on Windows ReadFile at an
// OVERLAPPED offset): the size is taken once, and a file cut short
// meanwhile reads as ending early. byte_source_posix.cpp and
// byte_source_windows.cpp each hold one system's reading; the build takes
// its own.
class FileSource : public ByteSource {
 public:
  // Does not take `file` over; throws DocumentProblem when it cannot be sized.
  explicit FileSource(NativeFile file);
  uint64_t size() const override { return size_; }
  size_t Read(uint64_t offset, std::span<uint8_t> out) const override;

 private:
  NativeFile file_;
  uint64_t size_ = 0;
};

// OpenedFile
//
// The file `path` (UTF-8; on Windows of any length, through the wide API)
// open for reading while this lives. Throws DocumentProblem, with the
// system's reason, when it cannot be opened.
class OpenedFile {
 public:
  explicit OpenedFile(const std::string& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  NativeFile file() const { return file_; }

 private:
  NativeFile file_;
};

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_BYTE_SOURCE_H

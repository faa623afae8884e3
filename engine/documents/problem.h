// What goes wrong in a document, and the bound on what reading one may hold.
#ifndef TARNEL_ENGINE_DOCUMENTS_PROBLEM_H
#define TARNEL_ENGINE_DOCUMENTS_PROBLEM_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace tarnel::documents {

// DocumentProblem
//
// A document that cannot be read: its what() says what is wrong in words
// for a message that names the document ("the sector chain of stream 'dir'
// loops").
class DocumentProblem : public std::runtime_error {
 public:
  explicit DocumentProblem(const std::string& what) : std::runtime_error(what) {}
};

// Budget
//
// The bytes reading one document may still produce: parts inflated from a
// package, streams copied out of a compound file, sources decompressed.
// Every producer takes its bytes from the budget before it makes them, so
// that a document that claims, or expands to, more than a small multiple of
// its own size is refused before the memory is spent.
class Budget {
 public:
  explicit Budget(uint64_t bytes) : left_(bytes) {}

  // The budget of a document of `size` bytes.
  static Budget ForDocument(uint64_t size) { return Budget(size * kTimesSize + kAllowance); }

  // Throws std::bad_alloc for more bytes than the process can address (a
  // 32-bit one), so that a size taken may be held in a size_t.
  void Take(uint64_t bytes) {
    if (bytes > left_) {
      throw DocumentProblem("it expands to more than " + std::to_string(kTimesSize) +
                            " times its size (a compression bomb, or a size that lies)");
    }
    if (bytes > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
    left_ -= bytes;
  }
  uint64_t left() const { return left_; }

  static constexpr uint64_t kTimesSize = 32;
  static constexpr uint64_t kAllowance = 1 << 20;

 private:
  uint64_t left_;
};

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_PROBLEM_H

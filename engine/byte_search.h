// Searches of a run of bytes: for a byte, the last of a byte, and a run of
// bytes. They are the C library's where it searches a vector at a time; on
// Windows, whose C library searches a byte at a time and has no memrchr or
// memmem, they are the shared library's scanning core, which searches with
// SSE2 or AVX2 vectors on x86-64 (and a byte at a time on 32-bit x86).
#ifndef TARNEL_CLI_BYTE_SEARCH_H
#define TARNEL_CLI_BYTE_SEARCH_H

#include <cstddef>
#include <cstring>

namespace tarnel::cli {

// The first of the `size` bytes at `data` that equals `value`, or nullptr.
const char* FindByte(const char* data, size_t size, char value);
// The last of them that equals `value`, or nullptr.
const char* FindLastByte(const char* data, size_t size, char value);
// Where the `needle_size` bytes at `needle` first stand in the `size` bytes
// at `data`, or nullptr; an empty needle stands at `data`.
const char* FindBytes(const char* data, size_t size, const char* needle, size_t needle_size);

#if !defined(_WIN32)
inline const char* FindByte(const char* data, size_t size, char value) {
  return static_cast<const char*>(std::memchr(data, value, size));
}
inline const char* FindLastByte(const char* data, size_t size, char value) {
  return static_cast<const char*>(memrchr(data, value, size));
}
inline const char* FindBytes(const char* data, size_t size, const char* needle, size_t needle_size) {
  return static_cast<const char*>(memmem(data, size, needle, needle_size));
}
#endif

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_BYTE_SEARCH_H

#include "zip_package.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace tarnel::documents {
namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string ZipMessage(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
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

zip_t* Open(int fd, std::span<const uint8_t> bytes) {
  int code = 0;
  zip_t* archive = nullptr;
  if (fd >= 0) {
    // zip_fdopen closes the descriptor it is given, on failure too.
    const int own = dup(fd);
    if (own < 0) throw DocumentProblem("cannot open the zip package again");
    archive = zip_fdopen(own, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  } else {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
      if (archive == nullptr) zip_source_free(source);
    }
    code = zip_error_code_zip(&error);
    zip_error_fini(&error);
  }
  if (archive == nullptr) throw DocumentProblem("a broken zip package: " + ZipMessage(code));
  return archive;
}

}  // namespace

bool HasZipSignature(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

std::optional<std::string> ReadVbaProjectPart(int fd, std::span<const uint8_t> bytes, Budget& budget) {
  const std::unique_ptr<zip_t, ZipCloser> archive(Open(fd, bytes));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto at = static_cast<zip_uint64_t>(index);
    const char* name = zip_get_name(archive.get(), at, ZIP_FL_ENC_RAW);
    if (name == nullptr || !IsVbaProjectPart(name)) continue;
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive.get(), at, 0, &status) != 0 || (status.valid & ZIP_STAT_SIZE) == 0) {
      throw DocumentProblem(std::string("the zip package's part ") + name + " cannot be read: " +
                            zip_strerror(archive.get()));
    }
    if ((status.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && status.encryption_method != ZIP_EM_NONE) {
      throw DocumentProblem(std::string("the zip package's part ") + name + " is encrypted");
    }
    budget.Take(status.size);
    const std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), at, 0));
    if (!file) {
      throw DocumentProblem(std::string("the zip package's part ") + name + " cannot be read: " +
                            zip_strerror(archive.get()));
    }
    std::string part(status.size, '\0');
    uint64_t done = 0;
    for (;;) {
      // One byte more than claimed is asked for, to catch a part that
      // inflates past its size.
      char extra;
      const bool full = done == part.size();
      const zip_int64_t got =
          full ? zip_fread(file.get(), &extra, 1) : zip_fread(file.get(), part.data() + done, part.size() - done);
      if (got < 0) {
        throw DocumentProblem(std::string("the zip package's part ") + name + " is broken: " +
                              zip_file_strerror(file.get()));
      }
      if (got == 0) break;
      if (full) throw DocumentProblem(std::string("the zip package's part ") + name + " is larger than it claims");
      done += static_cast<uint64_t>(got);
    }
    if (done != part.size()) {
      throw DocumentProblem(std::string("the zip package's part ") + name + " is smaller than it claims");
    }
    return part;
  }
  return std::nullopt;
}

}  // namespace tarnel::documents

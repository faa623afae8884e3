/*
 * Reads document bytes through a POSIX descriptor with pread, which leaves the descriptor's file
 * position alone, and turns system errors into DocumentProblem.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byte_source.h"
#include "problem.h"

namespace tarnel::documents {

FileSource::FileSource(NativeFile file) : file_(file) {
  struct stat status;
  if (fstat(static_cast<int>(file), &status) != 0) throw DocumentProblem(std::strerror(errno));
  size_ = static_cast<uint64_t>(status.st_size);
}

size_t FileSource::Read(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        pread(static_cast<int>(file_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw DocumentProblem(std::strerror(errno));
    if (got == 0) break;
    // pread may return less than was asked, so the loop requests the rest at the advanced offset.
    done += static_cast<size_t>(got);
  }
  return done;
}

OpenedFile::OpenedFile(const std::string& path) : file_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {
  // Throwing here means the destructor does not run, so close never gets the -1.
  if (file_ < 0) throw DocumentProblem(std::strerror(errno));
}

OpenedFile::~OpenedFile() { close(static_cast<int>(file_)); }

}  // namespace tarnel::documents

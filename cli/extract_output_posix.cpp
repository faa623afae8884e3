#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "extract_output.h"
#include "terminal.h"

namespace tarnel::cli {

bool PartsFolders(char c) { return c == '/'; }

std::string FileSystemName(std::string name) { return name; }

std::string SameNameKey(const std::string& name) { return name; }

OutputFolder::~OutputFolder() { close(static_cast<int>(native_)); }

std::shared_ptr<const OutputFolder> OutputFolder::Make(const std::string& path, int& error) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
  mkdir(path.c_str(), 0777);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<const OutputFolder>(new OutputFolder(fd, {}, nullptr));
}

std::shared_ptr<const OutputFolder> OutputFolder::MakeInside(const std::string& name, int& error) const {
  const int at = static_cast<int>(native_);
  if (mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = errno;
    return nullptr;
  }
  const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<const OutputFolder>(new OutputFolder(fd, {}, nullptr));
}

bool OutputFolder::Write(const std::string& name, std::string_view bytes, int& error) const {
  const int fd =
      openat(static_cast<int>(native_), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 || !WriteAll(fd, bytes)) {
    error = errno;
    if (fd >= 0) close(fd);
    return false;
  }
  if (close(fd) != 0) {
    error = errno;
    return false;
  }
  return true;
}

}  // namespace tarnel::cli

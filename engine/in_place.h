// Rewriting a file in place: the new content goes to a new file beside the
// file, which replaces it only when complete.
#ifndef TARNEL_CLI_IN_PLACE_H
#define TARNEL_CLI_IN_PLACE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chunks.h"

namespace tarnel::cli {

// FileStamp
//
// What tells one state of a file from another: which file it is, its size,
// and when its content and its metadata last changed.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds since 1970
  int64_t changed = 0;

  bool SameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const FileStamp& other) const = default;
};

// The stamp of the file `path` leads to (links followed), or nullopt.
std::optional<FileStamp> StampOf(const std::string& path);

// Rewrite
//
// Begin() makes the new file in the file's directory and gives it the
// file's owner (where the system lets us), extended attributes (the access
// ACL among them) and permission bits, in that order, since a change of
// owner clears the setuid and setgid bits; a path that is a symbolic link
// rewrites the file it points to. Commit() flushes the new file to disk and
// renames it over the file. Every failure, and a Rewrite that ends without
// Commit(), removes the new file and leaves the file as it was.
//
// The new file is named ".NAME.tarnel-PID-XXXXXX" (NAME cut short where the
// whole would pass the file system's 255-byte limit), PID being this
// process's. Should the process be stopped by SIGINT, SIGTERM or SIGHUP,
// the new file being written is removed, and no other is made. The first
// rewrite in a directory removes the new files of that kind which a process
// that is gone (killed, say) left there, and says so.
class Rewrite {
 public:
  // The rewrite of `path`, or nullopt with the reason in `error`.
  static std::optional<Rewrite> Begin(const std::string& path, std::string& error);

  Rewrite(Rewrite&& other) noexcept;
  Rewrite& operator=(Rewrite&& other) noexcept;
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;
  ~Rewrite();

  bool Write(std::string_view bytes, std::string& error);
  // Replaces the file, unless it is no longer as `read` found it (another
  // program changed it meanwhile): then both stay, the new file under its
  // name without the leading dot, and `error` tells where it is.
  bool Commit(const std::optional<FileStamp>& read, std::string& error);
  void Abandon();

 private:
  Rewrite(intptr_t fd, std::string target, std::string temporary);

  static constexpr intptr_t kClosed = -1;
  intptr_t fd_ = kClosed;  // a descriptor, or a handle on Windows
  std::string target_;
  std::string temporary_;
};

// Makes the stop signals remove a new file being written, and lets a write
// beyond the file size limit fail instead of ending the process.
void PrepareForRewrites();

// InPlaceOrder
//
// Keeps the reading of an in-place run in step with its rewrites. An input
// that is the same file (device and inode) as an earlier one whose rewrite
// is not over, because it is named twice or through another link, is read
// only once that rewrite is done, so the result is the same with any number
// of jobs. It keeps each input's stamp from when it was let in, before it
// was read, for the check before its rewrite replaces it.
class InPlaceOrder : public InputAdmission {
 public:
  // On the reading thread; may wait for the handing-on thread's Done().
  void Admit(const Input& input, uint64_t place) override;
  // On the handing-on thread, for the input at `place` in the walk.
  std::optional<FileStamp> Stamp(uint64_t place);
  void Done(uint64_t place);

 private:
  struct Admitted {
    uint64_t place;
    std::optional<FileStamp> stamp;
  };

  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Admitted> admitted_;  // in walk order, as they are handed on
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_IN_PLACE_H

// Rewriting a file in place: the new content goes to a new file beside the
// file, which replaces it only when complete.
#ifndef TARNEL_CLI_IN_PLACE_H
#define TARNEL_CLI_IN_PLACE_H

#include <optional>
#include <string>
#include <string_view>

namespace tarnel::cli {

// Rewrite
//
// Begin() makes the new file in the file's directory, with the file's
// permission bits (and owner, where the system lets us); a path
// that is a symbolic link rewrites the file it points to. Commit() flushes
// the new file to disk and renames it over the file. Every failure, and
// a Rewrite that ends without Commit(), removes the new file and leaves the
// file as it was. Should the process be stopped by SIGINT, SIGTERM or
// SIGHUP, the new file being written is removed too.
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
  bool Commit(std::string& error);
  void Abandon();

 private:
  Rewrite(int fd, std::string target, std::string temporary);

  int fd_ = -1;
  std::string target_;
  std::string temporary_;
};

// Makes the stop signals remove a new file being written, and lets a write
// beyond the file size limit fail instead of ending the process.
void PrepareForRewrites();

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_IN_PLACE_H

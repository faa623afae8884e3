#include "output.h"

#include <unistd.h>

#include <cerrno>

namespace tarnel::cli {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

void Output::Write(std::string_view bytes) {
  if (error_ != 0) return;
  if (buffer_.size() + bytes.size() <= kBufferBytes) {
    buffer_.append(bytes);
    return;
  }
  Flush();
  if (error_ != 0) return;
  if (bytes.size() >= kBufferBytes) {
    if (!WriteAll(fd_, bytes)) error_ = errno;
  } else {
    buffer_.append(bytes);
  }
}

void Output::Flush() {
  if (error_ == 0 && !buffer_.empty() && !WriteAll(fd_, buffer_)) error_ = errno;
  buffer_.clear();
}

Messages& Messages::Get() {
  static Messages messages;
  return messages;
}

void Messages::Say(std::string_view text) {
  std::string line;
  AppendMessage(line, text);
  Write(line);
}

void Messages::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mutex_);
  if (wipe_) wipe_();
  WriteAll(STDERR_FILENO, bytes);
}

void Messages::WithLock(const std::function<void()>& draw) {
  std::lock_guard lock(mutex_);
  draw();
}

void Messages::SetWiper(std::function<void()> wipe) {
  std::lock_guard lock(mutex_);
  wipe_ = std::move(wipe);
}

void AppendMessage(std::string& to, std::string_view text) {
  to.append(kProgramName);
  to.append(": ");
  to.append(text);
  to.push_back('\n');
}

}  // namespace tarnel::cli

/*
 * Collects output in a buffer until the next bytes no longer fit, while messages go straight to
 * standard error under one lock.
 */
#include "output.h"

#include <cerrno>

namespace tarnel::cli {

void Output::Write(std::string_view bytes) {
  if (error_ != 0) return;
  if (buffer_.size() + bytes.size() <= kBufferBytes) {
    buffer_.append(bytes);
    return;
  }
  // Keeps the order: with 65,000 bytes held, 1,000 more would pass 65,536, so the held ones go out
  // first.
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
  // Cleared after a failure too, so unwritten bytes are dropped, not retried.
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
  // Runs with the non-recursive mutex_ held, so the wiper must not call Say() or Write().
  if (wipe_) wipe_();
  WriteAll(kStandardError, bytes);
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

#include <atomic>

#include "files.h"

namespace tarnel::cli {
namespace {

// The files OpenedFile objects hold and no reader has taken yet.
std::atomic<size_t> g_held{0};

}  // namespace

OpenedFile::OpenedFile(FileHandle file) : file_(file) { g_held.fetch_add(1); }

OpenedFile::~OpenedFile() {
  const FileHandle file = file_.exchange(kNoFile);
  if (file == kNoFile) return;
  CloseFile(file);
  g_held.fetch_sub(1);
}

FileHandle OpenedFile::Take() {
  const FileHandle file = file_.exchange(kNoFile);
  if (file != kNoFile) g_held.fetch_sub(1);
  return file;
}

bool OpenedFile::MayHoldAnother() { return g_held.load() < kMostHeld; }

}  // namespace tarnel::cli

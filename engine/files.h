// Where the operating systems differ in reading files: opening and reading
// a file, a file's kind and size, and listing a folder. files_posix.cpp and
// files_windows.cpp each hold one system's version; the build takes its
// own. Failures come as errno values, so that messages read alike.
#ifndef TARNEL_ENGINE_FILES_H
#define TARNEL_ENGINE_FILES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::cli {

// A file open for reading: a descriptor, or a handle on Windows.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

FileHandle StandardInputFile();

// OpenForReading()
//
// Opens `path`, of any length, for reading; kNoFile with `error` set on
// failure. A folder may open, and its first read then fails.
FileHandle OpenForReading(const std::string& path, int& error);

// OpenRegularFile()
//
// Like OpenForReading(), but only a regular file, and without waiting for a
// pipe or a device to open: kNoFile for anything else.
FileHandle OpenRegularFile(const std::string& path, int& error);

// Reads up to `size` bytes: how many, 0 at the end, -1 with `error` set.
ptrdiff_t ReadSome(FileHandle file, char* into, size_t size, int& error);

// Reads up to `size` bytes from `offset`, the file's own position left as
// it was: how many, 0 at the end, -1 with `error` set.
ptrdiff_t ReadAt(FileHandle file, uint64_t offset, char* into, size_t size, int& error);

// Closes a file OpenForReading() opened (standard input stays open).
void CloseFile(FileHandle file);

// OpenedFile
//
// A file a walk opened for reading while it asked the file its status,
// for the reader to take: closed when the last owner lets it go unless it
// was taken. The walk opens one so only while fewer than kMostHeld are
// held in the process (threads that ask at once may pass it by a few).
class OpenedFile {
 public:
  explicit OpenedFile(FileHandle file);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // The file, which the caller now closes; kNoFile once taken.
  FileHandle Take();

  static constexpr size_t kMostHeld = 512;
  static bool MayHoldAnother();

 private:
  std::atomic<FileHandle> file_;
};

// Which file a file is: its file system's and its own number, and how many
// names it has. Two equal identities other than {0, 0} are the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t links = 0;
  bool SameFile(const FileIdentity& other) const { return device == other.device && file == other.file; }
};

enum class FileKind : unsigned char { kRegular, kFolder, kOther };

struct FileStatus {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
  FileIdentity identity;
};

// StatusOf()
//
// The status of the file `path` leads to, links followed; false with
// `error` set when there is none.
bool StatusOf(const std::string& path, FileStatus& status, int& error);

// Whether anything is at `path`, a link that leads nowhere too.
bool Exists(const std::string& path);

// RealPath()
//
// The whole path of `path` without links, "." or "..", with "/" between
// names and beginning with "/" (on Windows "/C:/..." or "//server/share/...").
bool RealPath(const std::string& path, std::string& real);

// Whether standard input can bring anything: a pipe, a socket or a
// regular file. A terminal means no input is coming, and so do the null
// device and the other devices a job runs with under cron or CI, or a
// closed one.
bool StandardInputBringsInput();

// An entry of a folder's listing. `type` is what the listing tells:
// kUnknown when it does not, and a link or a device is kOther.
enum class EntryType : unsigned char { kUnknown, kRegular, kFolder, kOther };
struct FolderEntry {
  uint32_t offset;  // of its name among the listing's names
  uint32_t size;    // of its name
  EntryType type;
  bool hidden;  // the system marks it hidden, beside what its name says
};

// FolderHandle
//
// An open folder of a walk. The walk goes down and back up relative to
// open folders, so that its depth is no limit.
class FolderHandle {
 public:
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder `path` names (links followed), or null with `error` set.
  static std::shared_ptr<const FolderHandle> Open(const std::string& path, int& error);
  // The folder `entry` of this one, only if it is still a folder and no
  // link, or null with `error` set (on Windows that is told by List(),
  // which opens the folder to list it).
  std::shared_ptr<const FolderHandle> OpenEntry(const std::string& entry, int& error) const;
  // The folder that holds this one, or null with `error` set.
  std::shared_ptr<const FolderHandle> OpenParent(int& error) const;

  // The entries but "." and "..", in the listing's order; `names` holds
  // their names back to back, each followed by a zero byte.
  bool List(std::string& names, std::vector<FolderEntry>& entries, int& error) const;
  // The kind and identity of the entry `name` (no link followed).
  bool EntryStatus(const char* name, FileStatus& status, int& error) const;
  // The identity of the regular file `name` as EntryStatus() tells it, and
  // where asking a file costs an open of it (on Windows), the file opened
  // for reading to ask it, when it opens and OpenedFile may hold another:
  // `opened` is then set, else left null.
  bool EntryStatusOpening(const char* name, FileStatus& status, std::shared_ptr<OpenedFile>& opened,
                          int& error) const;
  // Which folder this is.
  bool Identity(FileIdentity& identity) const;

 private:
  explicit FolderHandle(intptr_t native, std::string path = {}) : native_(native), path_(std::move(path)) {}

  intptr_t native_;   // a descriptor; on Windows the serial number of the folder's volume
  std::string path_;  // on Windows, the folder's whole path
  bool entry_ = false;  // on Windows, opened by OpenEntry(): checked when it is listed
};

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_FILES_H

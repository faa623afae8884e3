// The engine's Windows seam under Wine: the walk over the wide file API,
// reading, in-place rewrites, code pages and globs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byte_search.h"
#include "chunks.h"
#include "in_place.h"
#include "inputs.h"
#include "locks.h"
#include "system_text.h"
#include "wide_paths.h"

namespace tarnel::cli {
namespace {

// A folder of the test's own under the temporary folder, removed after.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, base), 0u);
    root_ = Utf8Of(base) + "tarnel-seam-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryW(WidePath(root_).c_str(), nullptr));
  }
  void TearDown() override { Remove(WidePath(root_)); }

  static void Remove(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = path + L"\\" + name;
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(child);
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }

  void MakeFolder(const std::string& relative) { ASSERT_TRUE(CreateDirectoryW(WidePath(Path(relative)).c_str(), nullptr)); }
  void Write(const std::string& relative, const std::string& bytes) {
    const HANDLE file = CreateFileW(WidePath(Path(relative)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    CloseHandle(file);
  }
  std::string Read(const std::string& relative) {
    int error = 0;
    const FileHandle file = OpenForReading(Path(relative), error);
    EXPECT_NE(file, kNoFile) << relative;
    std::string bytes;
    char buffer[4096];
    for (ptrdiff_t got; (got = ReadSome(file, buffer, sizeof buffer, error)) > 0;) bytes.append(buffer, got);
    CloseFile(file);
    return bytes;
  }
  std::vector<std::string> Listed(const std::string& relative = "") {
    std::string names;
    std::vector<FolderEntry> entries;
    int error = 0;
    const auto folder = FolderHandle::Open(Path(relative), error);
    EXPECT_TRUE(folder);
    if (!folder) return {};
    EXPECT_TRUE(folder->List(names, entries, error));
    std::vector<std::string> listed;
    for (const FolderEntry& entry : entries) listed.emplace_back(names.data() + entry.offset, entry.size);
    std::sort(listed.begin(), listed.end());
    return listed;
  }
  // The names a walk of the tree yields, less the operand's name in front.
  std::vector<std::string> Walked(WalkOptions options = {}, const std::string& operand_tail = "") {
    InputWalker walker({root_ + operand_tail}, options);
    std::vector<std::string> names;
    for (InputWalker::Step step = walker.Next(); step.kind != InputWalker::Step::Kind::kEnd; step = walker.Next()) {
      EXPECT_EQ(step.kind, InputWalker::Step::Kind::kInput) << step.input.name << ": " << step.problem;
      names.push_back(step.input.name.substr(root_.size()));
    }
    return names;
  }
  std::string Path(const std::string& relative) const { return relative.empty() ? root_ : root_ + "/" + relative; }

  std::string root_;
};

using Walk = TempTree;

TEST_F(Walk, NamesComeInUtf8AndInByteOrder) {
  Write("Módulo.bas", "Sub A()\r\n");
  Write("表示.bas", "Sub B()\r\n");
  Write("Zeta.cls", "x\r\n");
  Write("notes.txt", "not VB\r\n");
  EXPECT_EQ(Walked(), (std::vector<std::string>{"\\M\xC3\xB3" "dulo.bas", "\\Zeta.cls", "\\\xE8\xA1\xA8\xE7\xA4\xBA.bas"}));
}

TEST_F(Walk, TheHiddenAndSystemAttributesCountAsHidden) {
  Write("Shown.bas", "a\r\n");
  Write("Hidden.bas", "b\r\n");
  Write("System.bas", "c\r\n");
  Write(".Dotted.bas", "d\r\n");
  MakeFolder("HiddenFolder");
  Write("HiddenFolder/Inside.bas", "e\r\n");
  ASSERT_TRUE(SetFileAttributesW(WidePath(Path("Hidden.bas")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(WidePath(Path("System.bas")).c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(WidePath(Path("HiddenFolder")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(Walked(), (std::vector<std::string>{"\\Shown.bas"}));
  WalkOptions hidden;
  hidden.hidden = true;
  EXPECT_EQ(Walked(hidden), (std::vector<std::string>{"\\.Dotted.bas", "\\Hidden.bas", "\\HiddenFolder\\Inside.bas",
                                                      "\\Shown.bas", "\\System.bas"}));
}

TEST_F(Walk, ATreeDeeperThan260CharactersIsWalkedAndRead) {
  std::string relative;
  for (int level = 0; level < 8; ++level) {
    relative += (relative.empty() ? "" : "/") + std::string(40, static_cast<char>('a' + level));
    MakeFolder(relative);
  }
  relative += "/Deep.bas";
  ASSERT_GT(Path(relative).size(), 300u);
  Write(relative, "Sub Deep()\r\nEnd Sub\r\n");
  std::string shown = "/" + relative;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  EXPECT_EQ(Walked(), (std::vector<std::string>{shown}));
  EXPECT_EQ(Read(relative), "Sub Deep()\r\nEnd Sub\r\n");
  FileStatus status;
  int error = 0;
  ASSERT_TRUE(StatusOf(Path(relative), status, error));
  EXPECT_EQ(status.kind, FileKind::kRegular);
  EXPECT_EQ(status.size, 21u);
}

TEST_F(Walk, NamesAreJoinedWithABackslashAndRulesReadThemWithSlashes) {
  Write("Top.bas", "t\r\n");
  MakeFolder("sub");
  MakeFolder("sub/deep");
  Write("sub/deep/Kept.bas", "k\r\n");
  Write("sub/deep/Ignored.bas", "i\r\n");
  Write("sub/deep/Also.bas", "a\r\n");
  Write("sub/deep/Excluded.cls", "e\r\n");
  Write(".ignore", "sub/deep/Ignored.bas\n");
  Write("sub/.ignore", "/deep/Also.bas\n");
  WalkOptions options;
  options.exclude = {"sub/*/Excluded.cls"};
  EXPECT_EQ(Walked(options), (std::vector<std::string>{"\\Top.bas", "\\sub\\deep\\Kept.bas"}));
  // An operand's trailing separators go: one separator between it and the names under it.
  EXPECT_EQ(Walked(options, "\\"), (std::vector<std::string>{"\\Top.bas", "\\sub\\deep\\Kept.bas"}));
  EXPECT_EQ(Walked(options, "/"), (std::vector<std::string>{"\\Top.bas", "\\sub\\deep\\Kept.bas"}));
  // --path-separator: the byte shown for every separator, in the operand too.
  options.path_separator = '/';
  InputWalker walker({root_}, options);
  InputWalker::Step step = walker.Next();
  ASSERT_EQ(step.kind, InputWalker::Step::Kind::kInput) << step.problem;
  std::string root = root_;
  std::replace(root.begin(), root.end(), '\\', '/');
  EXPECT_EQ(step.input.name, root + "/Top.bas");
  EXPECT_EQ(step.input.folder_end, root.size());
  int error = 0;
  const FileHandle file = OpenForReading(step.input.path, error);
  EXPECT_NE(file, kNoFile) << step.input.path;
  CloseFile(file);
}

TEST_F(Walk, ADriveAloneIsItsCurrentFolder) {
  MakeFolder("sub");
  Write("sub/One.bas", "1\r\n");
  Write("sub/Ignored.bas", "i\r\n");
  Write(".ignore", "sub/Ignored.bas\n");
  Write("Top.bas", "t\r\n");
  wchar_t before[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(WidePath(root_).c_str()));
  const std::string drive = root_.substr(0, 2);  // "C:"
  std::vector<std::string> names;
  InputWalker walker({drive});
  for (InputWalker::Step step = walker.Next(); step.kind != InputWalker::Step::Kind::kEnd; step = walker.Next()) {
    EXPECT_EQ(step.kind, InputWalker::Step::Kind::kInput) << step.input.name << ": " << step.problem;
    names.push_back(step.input.name);
  }
  SetCurrentDirectoryW(before);
  EXPECT_EQ(names, (std::vector<std::string>{drive + "Top.bas", drive + "sub\\One.bas"}));
}

TEST_F(Walk, BackslashesAndSlashesLeadToTheSameFile) {
  MakeFolder("sub");
  Write("sub/One.bas", "1\r\n");
  std::string backslashed = Path("sub/One.bas");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  int error = 0;
  const FileHandle file = OpenForReading(backslashed, error);
  ASSERT_NE(file, kNoFile);
  CloseFile(file);
  EXPECT_EQ(Listed("sub"), (std::vector<std::string>{"One.bas"}));
}

TEST_F(Walk, AMissingFileIsNoSuchFile) {
  FileStatus status;
  int error = 0;
  EXPECT_FALSE(StatusOf(Path("absent.bas"), status, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(OpenForReading(Path("absent.bas"), error), kNoFile);
  EXPECT_EQ(error, ENOENT);
}

TEST_F(Walk, AFileOfSeveralNamesIsWalkedOnceWhenEachFileCountsOnce) {
  Write("One.bas", "1\r\n");
  MakeFolder("sub");
  Write("sub/Other.bas", "2\r\n");
  ASSERT_TRUE(CreateHardLinkW(WidePath(Path("Two.bas")).c_str(), WidePath(Path("One.bas")).c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW(WidePath(Path("sub/Three.bas")).c_str(), WidePath(Path("One.bas")).c_str(), nullptr));
  EXPECT_EQ(Walked(), (std::vector<std::string>{"\\One.bas", "\\Two.bas", "\\sub\\Other.bas", "\\sub\\Three.bas"}));
  WalkOptions once;
  once.each_file_once = true;
  EXPECT_EQ(Walked(once), (std::vector<std::string>{"\\One.bas", "\\sub\\Other.bas"}));
}

TEST_F(Walk, AnEntrysStatusIsThatOfItsPath) {
  Write("One.bas", "Sub A()\r\n");
  ASSERT_TRUE(CreateHardLinkW(WidePath(Path("Two.bas")).c_str(), WidePath(Path("One.bas")).c_str(), nullptr));
  Write("Single.bas", "x\r\n");
  MakeFolder("sub");
  int error = 0;
  const auto folder = FolderHandle::Open(root_, error);
  ASSERT_TRUE(folder);
  FileIdentity folder_identity;
  FileStatus folder_status;
  ASSERT_TRUE(folder->Identity(folder_identity));
  ASSERT_TRUE(StatusOf(root_, folder_status, error));
  EXPECT_TRUE(folder_identity.SameFile(folder_status.identity));
  for (const char* name : {"One.bas", "Two.bas", "Single.bas", "sub"}) {
    FileStatus by_path, as_entry;
    ASSERT_TRUE(StatusOf(Path(name), by_path, error)) << name;
    ASSERT_TRUE(folder->EntryStatus(name, as_entry, error)) << name;
    EXPECT_EQ(as_entry.kind, by_path.kind) << name;
    EXPECT_EQ(as_entry.size, by_path.size) << name;
    EXPECT_EQ(as_entry.identity.device, by_path.identity.device) << name;
    EXPECT_EQ(as_entry.identity.file, by_path.identity.file) << name;
    EXPECT_EQ(as_entry.identity.links, by_path.identity.links) << name;
    EXPECT_NE(as_entry.identity.file, 0u) << name;
  }
  FileStatus one, two, single, sub;
  ASSERT_TRUE(folder->EntryStatus("One.bas", one, error));
  ASSERT_TRUE(folder->EntryStatus("Two.bas", two, error));
  ASSERT_TRUE(folder->EntryStatus("Single.bas", single, error));
  ASSERT_TRUE(folder->EntryStatus("sub", sub, error));
  EXPECT_EQ(one.kind, FileKind::kRegular);
  EXPECT_EQ(sub.kind, FileKind::kFolder);
  EXPECT_EQ(one.size, 9u);
  EXPECT_EQ(one.identity.links, 2u);
  EXPECT_EQ(single.identity.links, 1u);
  EXPECT_TRUE(one.identity.SameFile(two.identity));
  EXPECT_FALSE(one.identity.SameFile(single.identity));
  EXPECT_FALSE(folder->EntryStatus("absent.bas", one, error));
  EXPECT_EQ(error, ENOENT);
}

TEST_F(Walk, AnEntryIsListedOnlyWhileItIsAFolder) {
  MakeFolder("sub");
  Write("sub/In.bas", "1\r\n");
  Write("File.bas", "2\r\n");
  int error = 0;
  const auto folder = FolderHandle::Open(root_, error);
  ASSERT_TRUE(folder);
  const auto list = [&](const char* entry, int& failure) {
    std::string names;
    std::vector<FolderEntry> entries;
    const auto opened = folder->OpenEntry(entry, failure);
    if (!opened || !opened->List(names, entries, failure)) return std::string("failed");
    return std::string(names.data(), names.size());
  };
  EXPECT_EQ(list("sub", error), std::string("In.bas", 7));
  EXPECT_EQ(list("File.bas", error), "failed");
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(list("absent", error), "failed");
  EXPECT_EQ(error, ENOENT);
}

TEST_F(Walk, AWalkThatAsksEachFileHandsItsReaderTheFileItOpened) {
  Write("A.bas", "Sub A()\r\n");
  Write("B.bas", "Sub B()\r\n");
  Write("C.bas", "Sub C()\r\n");
  // Held as an editor without sharing may hold it: it does not open for
  // reading, and its reader says so as it would have.
  const HANDLE held = CreateFileW(WidePath(Path("B.bas")).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WalkOptions once;
  once.each_file_once = true;
  {
    InputWalker walker({root_}, once);
    std::vector<bool> opened;
    for (InputWalker::Step step = walker.Next(); step.kind != InputWalker::Step::Kind::kEnd; step = walker.Next()) {
      opened.push_back(step.input.opened != nullptr);
    }
    EXPECT_EQ(opened, (std::vector<bool>{true, false, true}));
  }
  InputWalker walker({root_}, once);
  ChunkReader reader(walker);
  std::vector<std::string> read;
  for (Chunk chunk; reader.Next(chunk);) {
    read.push_back(chunk.kind == Chunk::Kind::kProblem ? "problem" : std::string(chunk.bytes));
    EXPECT_TRUE(!chunk.input->opened || chunk.input->opened->Take() == kNoFile) << "the reader took it";
  }
  CloseHandle(held);
  EXPECT_EQ(read, (std::vector<std::string>{"Sub A()\r\n", "problem", "Sub C()\r\n"}));
}

TEST(OpenedFiles, AreClosedUnlessTakenAndAtMostSoManyAreHeld) {
  const auto open_own = [] {
    wchar_t name[MAX_PATH];
    GetModuleFileNameW(nullptr, name, MAX_PATH);
    return reinterpret_cast<FileHandle>(
        CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  };
  const auto is_open = [](FileHandle file) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(file), &flags) != 0;
  };
  const FileHandle kept = open_own();
  ASSERT_TRUE(is_open(kept));
  { OpenedFile opened(kept); }
  EXPECT_FALSE(is_open(kept));
  const FileHandle taken = open_own();
  {
    OpenedFile opened(taken);
    EXPECT_EQ(opened.Take(), taken);
    EXPECT_EQ(opened.Take(), kNoFile);
  }
  EXPECT_TRUE(is_open(taken));
  CloseHandle(reinterpret_cast<HANDLE>(taken));

  // Held ones count until taken or let go.
  std::vector<std::unique_ptr<OpenedFile>> held;
  while (held.size() <= OpenedFile::kMostHeld && OpenedFile::MayHoldAnother()) {
    held.push_back(std::make_unique<OpenedFile>(open_own()));
  }
  EXPECT_EQ(held.size(), OpenedFile::kMostHeld);
  EXPECT_FALSE(OpenedFile::MayHoldAnother());
  CloseHandle(reinterpret_cast<HANDLE>(held.back()->Take()));
  EXPECT_TRUE(OpenedFile::MayHoldAnother());
  held.pop_back();
  held.pop_back();
  EXPECT_TRUE(OpenedFile::MayHoldAnother());
  held.push_back(std::make_unique<OpenedFile>(open_own()));
  held.push_back(std::make_unique<OpenedFile>(open_own()));
  EXPECT_FALSE(OpenedFile::MayHoldAnother());
  held.clear();
  EXPECT_TRUE(OpenedFile::MayHoldAnother());
}

// The searches of a run of bytes against plain loops: every length up to a
// few vectors, at every alignment, the byte looked for at each place (and
// at both ends, twice, nowhere), bytes from 0x80 up around it.
TEST(ByteSearch, AsPlainLoopsAtEveryLengthAndAlignment) {
  const auto plain_first = [](const char* data, size_t size, char value) -> const char* {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == value) return data + i;
    }
    return nullptr;
  };
  const auto plain_last = [](const char* data, size_t size, char value) -> const char* {
    for (size_t i = size; i > 0; --i) {
      if (data[i - 1] == value) return data + i - 1;
    }
    return nullptr;
  };
  const auto plain_bytes = [](const char* data, size_t size, const char* needle, size_t needle_size) -> const char* {
    for (size_t i = 0; i + needle_size <= size; ++i) {
      if (std::memcmp(data + i, needle, needle_size) == 0) return data + i;
    }
    return nullptr;
  };
  std::vector<char> room(300);
  for (const char value : {'\n', '\0', '\xE9', '\xFF'}) {
    for (const char filler : {'a', '\x80', '\xFE'}) {
      for (size_t align = 0; align < 16; ++align) {
        for (size_t size = 0; size + align <= 200; size += size < 40 ? 1 : 7) {
          char* data = room.data() + align;
          // The byte at no place, at each place in turn, and at both ends.
          for (size_t place = 0; place <= size + 1; ++place) {
            std::fill(room.begin(), room.end(), filler);
            if (place < size) data[place] = value;
            if (place == size + 1 && size > 0) data[0] = data[size - 1] = value;
            // Outside the run, to be left alone.
            if (align > 0) data[-1] = value;
            data[size] = value;
            ASSERT_EQ(FindByte(data, size, value), plain_first(data, size, value)) << size << " " << place;
            ASSERT_EQ(FindLastByte(data, size, value), plain_last(data, size, value)) << size << " " << place;
          }
        }
      }
    }
  }
  const char text[] = "\xE9t\xE9\xE9t\xE9 et \xE9t\xE9s, ab abab abc\xFF";
  const size_t size = sizeof text - 1;
  for (const char* needle : {"", "\xE9", "\xE9t\xE9s", "abc\xFF", "\xFF", "ab", "abab", "abcd", "\xE9t\xE9\xE9t\xE9 et",
                             "x", "\xFFx"}) {
    const size_t needle_size = std::strlen(needle);
    for (size_t from = 0; from <= size; ++from) {
      for (size_t to = from; to <= size; ++to) {
        ASSERT_EQ(FindBytes(text + from, to - from, needle, needle_size),
                  plain_bytes(text + from, to - from, needle, needle_size))
            << needle << " " << from << " " << to;
      }
    }
  }
}

// The workers' locks: a handoff back and forth, every waiter woken by
// notify_all(), and try_lock() refused while another thread holds the lock.
TEST(Locks, HandOffWakeEveryWaiterAndRefuseAHeldLock) {
  Mutex mutex;
  ConditionVariable changed;
  int turn = 0;
  constexpr int kRounds = 2000;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return turn % 2 == 1; });
      ++turn;
      changed.notify_one();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    std::unique_lock lock(mutex);
    ++turn;
    changed.notify_one();
    changed.wait(lock, [&] { return turn % 2 == 0; });
  }
  other.join();
  EXPECT_EQ(turn, 2 * kRounds);

  bool go = false;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return go; });
      ++woken;
    });
  }
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (woken < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(woken, 4);
  for (std::thread& waiter : waiters) {
    if (woken == 4) waiter.join();
    else waiter.detach();
  }

  std::unique_lock held(mutex);
  bool taken = true;
  std::thread([&] { taken = mutex.try_lock(); }).join();
  EXPECT_FALSE(taken);
  held.unlock();
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

using InPlace = TempTree;

TEST_F(InPlace, TheNewFileReplacesTheOldAndNothingIsLeftBeside) {
  Write("Form.bas", "old\r\n");
  std::string error;
  const std::optional<FileStamp> read = StampOf(Path("Form.bas"));
  ASSERT_TRUE(read);
  std::optional<Rewrite> rewrite = Rewrite::Begin(Path("Form.bas"), error);
  ASSERT_TRUE(rewrite) << error;
  ASSERT_TRUE(rewrite->Write("new\r\n", error)) << error;
  ASSERT_TRUE(rewrite->Commit(read, error)) << error;
  EXPECT_EQ(Read("Form.bas"), "new\r\n");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Form.bas"}));
}

TEST_F(InPlace, AFileAnotherProgramHoldsIsReportedAndLeftAsItWas) {
  Write("Held.bas", "old\r\n");
  const std::optional<FileStamp> read = StampOf(Path("Held.bas"));
  // Open as an editor holds a file: others may read it, not replace it.
  const HANDLE held = CreateFileW(WidePath(Path("Held.bas")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string error;
  std::optional<Rewrite> rewrite = Rewrite::Begin(Path("Held.bas"), error);
  ASSERT_TRUE(rewrite) << error;
  ASSERT_TRUE(rewrite->Write("new\r\n", error)) << error;
  EXPECT_FALSE(rewrite->Commit(read, error));
  EXPECT_EQ(error, "in use by another program");
  CloseHandle(held);
  EXPECT_EQ(Read("Held.bas"), "old\r\n");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Held.bas"}));
}

TEST_F(InPlace, AReaderThatSharesEverythingHoldsTheFileOnlyAMoment) {
  // As the reader of another name of the file (a hard link) on another
  // worker does: the rename waits for it.
  Write("Read.bas", "old\r\n");
  const std::optional<FileStamp> read = StampOf(Path("Read.bas"));
  const HANDLE reader = CreateFileW(WidePath(Path("Read.bas")).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::string error;
  std::optional<Rewrite> rewrite = Rewrite::Begin(Path("Read.bas"), error);
  ASSERT_TRUE(rewrite) << error;
  ASSERT_TRUE(rewrite->Write("new\r\n", error)) << error;
  std::thread closer([reader] {
    Sleep(50);
    CloseHandle(reader);
  });
  EXPECT_TRUE(rewrite->Commit(read, error)) << error;
  closer.join();
  EXPECT_EQ(Read("Read.bas"), "new\r\n");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Read.bas"}));
}

TEST_F(InPlace, ALongNameGetsANewFileWhoseNameFits) {
  // The new file's name is the old one's cut short, at a character's
  // start: 255 letters, and 60 of four bytes each (U+1F600).
  std::string astral;
  for (int i = 0; i < 60; ++i) astral += "\xF0\x9F\x98\x80";
  for (const std::string& name : {std::string(251, 'n') + ".bas", astral + ".bas"}) {
    Write(name, "x = 1 ' gone\r\n");
    const std::optional<FileStamp> read = StampOf(Path(name));
    std::string error;
    std::optional<Rewrite> rewrite = Rewrite::Begin(Path(name), error);
    ASSERT_TRUE(rewrite) << error;
    ASSERT_TRUE(rewrite->Write("x = 1\r\n", error)) << error;
    ASSERT_TRUE(rewrite->Commit(read, error)) << error;
    EXPECT_EQ(Read(name), "x = 1\r\n");
  }
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(InPlace, ARewriteThatEndsWithoutCommitLeavesNothing) {
  Write("Kept.bas", "old\r\n");
  std::string error;
  {
    std::optional<Rewrite> rewrite = Rewrite::Begin(Path("Kept.bas"), error);
    ASSERT_TRUE(rewrite) << error;
    ASSERT_TRUE(rewrite->Write("half", error));
    EXPECT_EQ(Listed().size(), 2u);  // the new file beside it while it is written
  }
  EXPECT_EQ(Read("Kept.bas"), "old\r\n");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Kept.bas"}));
}

TEST_F(InPlace, AFileChangedMeanwhileStaysAndTheRewriteIsKeptBeside) {
  Write("Changed.bas", "old\r\n");
  const std::optional<FileStamp> read = StampOf(Path("Changed.bas"));
  std::string error;
  std::optional<Rewrite> rewrite = Rewrite::Begin(Path("Changed.bas"), error);
  ASSERT_TRUE(rewrite) << error;
  ASSERT_TRUE(rewrite->Write("new\r\n", error));
  Write("Changed.bas", "someone else's\r\n");
  EXPECT_FALSE(rewrite->Commit(read, error));
  EXPECT_NE(error.find("changed by another program"), std::string::npos) << error;
  EXPECT_EQ(Read("Changed.bas"), "someone else's\r\n");
  EXPECT_EQ(Listed().size(), 2u);
}

TEST(Recode, ToTheCodePagesOfVbSource) {
  std::string out;
  int error = 0;
  ASSERT_TRUE(Recode("\xC3\xA9", {"UTF-8", 65001}, {"CP1252", 1252}, out, error));
  EXPECT_EQ(out, "\xE9");
  ASSERT_TRUE(Recode("\xE8\xA1\xA8", {"UTF-8", 65001}, {"CP932", 932}, out, error));
  EXPECT_EQ(out, "\x95\x5C");
  EXPECT_FALSE(Recode("\xE8\xA1\xA8", {"UTF-8", 65001}, {"CP1252", 1252}, out, error));
  EXPECT_EQ(error, EILSEQ);
  EXPECT_FALSE(Recode("\xFF", {"UTF-8", 65001}, {"CP1252", 1252}, out, error));
  EXPECT_EQ(error, EILSEQ);
}

TEST(GlobMatches, AsFnmatchWithoutFlags) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.bas", "Module.bas", true}, {"*.bas", "Module.cls", false}, {"*", ".hidden", true},
      {"a*b", "a/x/b", true},        {"?.bas", "x.bas", true},       {"?.bas", "xy.bas", false},
      {"[abc].bas", "b.bas", true},  {"[!abc].bas", "b.bas", false}, {"[^abc].bas", "d.bas", true},
      {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},        {"[]]x", "]x", true},
      {"\\*x", "*x", true},          {"\\*x", "ax", false},          {"[x", "[x", true},
      {"M*dulo.bas", "M\xC3\xB3" "dulo.bas", true},                  {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace tarnel::cli

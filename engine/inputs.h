// The inputs of a run: files, the VB source files under directories, and
// standard input, in a fixed order and without holding a whole tree's list
// in memory.
#ifndef TARNEL_CLI_INPUTS_H
#define TARNEL_CLI_INPUTS_H

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <set>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "locks.h"
#include "walk_rules.h"

namespace tarnel::cli {

struct DocumentRead;

// The separator a walk puts between a folder's name and an entry's: the
// system's own.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether `c` separates the names of a path: '/', and on Windows a backslash too.
constexpr bool IsPathSeparator(char c) { return c == '/' || c == kPathSeparator; }

// One input: a file to read, or standard input.
struct Input {
  std::string path;  // what to open; empty for standard input
  std::string name;  // how messages and line prefixes name it
  // Where in `name` the separator before the file's own name stands
  // (npos for none), told when the name is made: a name shown with
  // --path-separator may hold that byte inside a file's name too.
  size_t folder_end = std::string::npos;
  bool walked = false;  // a regular file found by a directory walk, not named on the command line
  // The file, when the walk opened it already to ask it which file it is.
  std::shared_ptr<OpenedFile> opened;
  // A module of an Office document (path is the document's): its source,
  // held in memory, the document's name as shown, the module's file name
  // ("Module1.bas") and the project's code page.
  std::shared_ptr<const std::string> contents;
  std::string document;
  std::string module;
  uint32_t code_page = 0;

  bool standard_input() const { return path.empty(); }
};

inline constexpr std::string_view kStandardInputName = "(standard input)";

// SpinBeforeSleeping()
//
// Makes a mutex that no thread holds yet one that a thread wanting it
// spins on a little before it sleeps, where the C library offers that: the
// locks shared by the workers are held for a moment at a time, and a
// thread put to sleep for one costs two system calls and a wake-up.
void SpinBeforeSleeping(Mutex& mutex);

// IsVbSourceName()
//
// Whether a file name ends in one of the extensions a directory walk picks
// up by default (kSourceTypes), in any case.
bool IsVbSourceName(std::string_view file_name);

// InputWalker
//
// Goes through the operands of a command line in order. A file operand is an
// input whatever its name; "-" is standard input; a directory is walked
// depth first, entries in byte order of their names, and yields the files
// WalkRules takes (by default the VB source files, hidden names and what
// ignore files name left out). Symbolic links met during a walk are not
// followed (those named on the command line are). No operands means
// standard input when it is a pipe, a socket or a regular file, else (a
// terminal, /dev/null or another device, as cron and CI give) the current
// folder.
//
// A folder is listed once: opened from the folder that holds it, its
// entries read, sorted and judged by the rules, and its subfolders noted as
// folders still to list. Next() lists a folder itself when it comes to one
// nobody listed; other threads may list the next folders of the walk ahead
// of it with ReadAhead(), so that the walk's order and output stay the same
// whichever thread lists what. Held in memory: the listings of the folders
// on the path to the current one and of at most kFoldersAhead folders read
// ahead (and about kEntriesAhead of their entries).
class InputWalker {
 public:
  explicit InputWalker(std::vector<std::string> operands, const WalkOptions& walk = WalkOptions());
  ~InputWalker();
  InputWalker(const InputWalker&) = delete;
  InputWalker& operator=(const InputWalker&) = delete;

  struct Step {
    enum class Kind { kInput, kProblem, kEnd };
    Kind kind = Kind::kEnd;
    Input input;          // kInput: the input; kProblem: what could not be read
    std::string problem;  // kProblem: why, such as "Permission denied"
  };

  // The next input, or a file or directory that could not be read, or the
  // end. One thread at a time. An Office document found by the walk, or a
  // file named on the command line that begins like one, is read here and
  // yields its VBA modules as inputs, one after the other; a document the
  // walk finds without a project yields nothing.
  Step Next();

  // Documents are yielded as the files they are, not read (for a count of
  // the bytes ahead).
  void TakeDocumentsAsFiles() { documents_as_files_ = true; }

  // Reads the next document the walk has come to that nobody reads yet,
  // or else lists the walk's next folder that nobody has listed yet, ahead
  // of Next(); any thread, beside the one in Next(). False when there is none
  // now, or enough are listed ahead.
  bool ReadAhead();

  // Whether output should name the file of each line: more than one operand,
  // or a directory among them.
  bool names_matter() const { return names_matter_; }

  static constexpr size_t kFoldersAhead = 64;
  static constexpr size_t kEntriesAhead = 64 * 1024;

 private:
  struct Folder;
  // An open folder, closed when the last one that needs it lets it go.
  using Handle = FolderHandle;
  // What a folder's listing yields, in walk order.
  struct Item {
    enum class Kind : unsigned char { kFile, kFolder, kProblem };
    Kind kind = Kind::kFile;
    int error = 0;                   // kProblem
    std::string path;                // kFile: what to open
    std::string name;                // kFile, kProblem: as shown
    size_t folder_end = std::string::npos;  // kFile: as Input::folder_end
    std::unique_ptr<Folder> folder;  // kFolder
    // kFile, with WalkOptions::each_file_once: which file it is ({0, 0}
    // when that could not be told), and how many names it has; and the
    // file, where asking it opened it.
    FileIdentity identity;
    std::shared_ptr<OpenedFile> opened;
  };
  enum class State : unsigned char { kUnread, kReading, kRead };
  struct Folder {
    Folder* parent = nullptr;   // null for an operand
    std::string name;           // as shown, without a trailing slash
    std::string entry;          // its name in the parent's listing
    size_t root_size = 0;       // of the walked operand and its slash: what relative paths leave out
    WalkRules::Levels rules;    // the rules above it until it is read, then its own
    State state = State::kUnread;
    bool read_ahead = false;    // listed by ReadAhead()
    bool lost = false;          // its rest is left out: the walk could not come back to it
    int error = 0;              // it could not be opened or listed
    std::shared_ptr<const Handle> handle;  // open while listed, but for folders far above the current one
    FileIdentity identity;      // with the handle let go: which folder it is, to check the way back
    std::vector<Item> items;
    size_t next = 0;            // of the items, for Next()
    std::list<Folder*>::iterator place;  // among unread_ while not read
  };

  // Next() before documents are read.
  Step NextFile();
  // Whether a step of the walk is a file to read as a document, if it is one.
  bool MayBeDocument(const Step& step) const;
  // What a document that was read gives: its modules go to modules_; false
  // when the step is to be yielded as it now is.
  bool TakeAsDocument(Step& step, DocumentRead& read);

  // A step taken ahead of Next(), and for a document, its reading.
  struct Upcoming {
    enum class State : unsigned char { kAsIs, kUnread, kReading, kRead };
    Step step;
    State state = State::kAsIs;
    std::shared_ptr<DocumentRead> read;
  };
  // Reads the unread document of `upcoming`, which `lock` holds, with the
  // lock let go meanwhile; it holds it again on return.
  void ReadUpcoming(Upcoming& upcoming, std::unique_lock<Mutex>& lock);
  Step Enter(const std::string& operand);
  // Opens and lists `folder`, from `above` (the open folder that holds it)
  // or, for an operand, by its path. Without the lock.
  void Read(Folder& folder, const Handle* above) const;
  // A folder read: its subfolders take its place among those still to
  // read. Under the lock.
  void Publish(Folder& folder);
  // Goes into the folder of the top folder's current item, listing it if
  // nobody has. False with `problem` set when it could not be read.
  bool Descend(Folder& top, Item& item, Step& problem);
  // Goes back up from the folder on top, which is done; false with
  // `problem` set when the walk could not come back to the one above.
  bool Leave(Step& problem);
  bool ReturnToParent(std::shared_ptr<const Handle> child, Step& problem);
  // False for a file reached before, with WalkOptions::each_file_once;
  // else the file is noted when it may be reached again.
  bool FirstTime(const FileIdentity& identity);
  // How a path met in the walk, or an operand, is shown: without the "./"
  // of a walk of the current folder, and with --path-separator's byte for
  // each separator.
  std::string Shown(const std::string& path) const;

  std::vector<std::string> operands_;
  WalkRules rules_;
  const bool once_;
  const char shown_separator_;  // WalkOptions::path_separator
  // The files reached that may be reached again: with several operands
  // every one, else those with more than one name.
  std::set<std::pair<uint64_t, uint64_t>> reached_;
  bool current_folder_ = false;  // the walk is of "." for want of a path
  size_t next_operand_ = 0;
  std::unique_ptr<Folder> root_;  // the operand being walked
  // The folders from root_ to the current one. The walk goes down and up
  // relative to open folders, so that its depth is no limit; only the
  // nearest ones above the current one stay open.
  std::vector<Folder*> path_;
  bool names_matter_ = false;
  bool documents_as_files_ = false;
  std::deque<Step> modules_;  // of the document read last, still to yield
  // Once a document is met, the walk goes on ahead of Next() by up to
  // kStepsAhead steps and kDocumentsAhead documents, so that the threads
  // in ReadAhead() read the next documents while the modules of one are
  // worked. Pushed and popped by Next() alone, under mutex_.
  std::deque<Upcoming> upcoming_;
  size_t documents_upcoming_ = 0;
  bool documents_met_ = false;
  bool walk_done_ = false;
  ConditionVariable document_read_;
  static constexpr size_t kStepsAhead = 256;
  static constexpr size_t kDocumentsAhead = 16;

  Mutex mutex_;                   // for what ReadAhead() shares with Next()
  ConditionVariable read_;        // a folder Next() waits for is read
  bool next_waits_ = false;
  std::list<Folder*> unread_;     // found and not yet read (or being read), in walk order
  size_t ahead_ = 0;              // folders read ahead and not yet gone into
  size_t entries_ahead_ = 0;      // their items
  // Folders left, to be closed by ReadAhead() or, when it does not keep up,
  // by Next() kClosedTogether at a time.
  static constexpr size_t kClosedTogether = 16;
  std::vector<std::shared_ptr<const Handle>> left_;     // Next()'s own
  std::vector<std::shared_ptr<const Handle>> closing_;  // handed on
};

// InputBytes()
//
// The total size of the regular files the operands stand for, for a
// progress bar; false when one of them is standard input or a pipe, whose
// size is not known ahead, or when `stop` is set while it counts.
bool InputBytes(const std::vector<std::string>& operands, const WalkOptions& walk, uint64_t& total,
                const std::atomic<bool>& stop);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_INPUTS_H

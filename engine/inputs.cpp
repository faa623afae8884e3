#include "inputs.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "document_inputs.h"

namespace tarnel::cli {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

InputWalker::Step Problem(std::string name, int error) {
  InputWalker::Step step;
  step.kind = InputWalker::Step::Kind::kProblem;
  step.input.path = name;
  step.input.name = std::move(name);
  step.problem = std::strerror(error);
  return step;
}

InputWalker::Step Found(std::string path, std::string name) {
  InputWalker::Step step;
  step.kind = InputWalker::Step::Kind::kInput;
  step.input.path = std::move(path);
  step.input.name = std::move(name);
  return step;
}

// "dir/" and "dir//" are shown as "dir"; "/" stays "/", and on Windows
// "C:\" stays so too ("C:" is the drive's current folder, not its root).
std::string WithoutTrailingSlashes(std::string name) {
  size_t kept = 1;
  if constexpr (kPathSeparator != '/') kept = name.size() >= 3 && name[1] == ':' ? 3 : 1;
  while (name.size() > kept && IsPathSeparator(name.back())) name.pop_back();
  return name;
}

// Whether an entry's name follows `directory` without a separator: after
// one, and on Windows after a drive alone ("D:" is that drive's current
// folder, and "D:Main.frm" a file in it).
bool EndsInSeparator(const std::string& directory) {
  if (IsPathSeparator(directory.back())) return true;
  return kPathSeparator != '/' && directory.size() == 2 && directory[1] == ':';
}

// The path a folder of the walk is opened by, and its ignore files read
// under: its name, but "D:." for a drive alone, which the file layer would
// join to an entry with a separator, making it the drive's root;
// `scratch` holds it when it differs.
const std::string& OpenedAs(const std::string& folder, std::string& scratch) {
  if (kPathSeparator == '/' || folder.size() != 2 || folder[1] != ':') return folder;
  scratch = folder + ".";
  return scratch;
}

// Every name a walk makes is made here: the folder's name as it came (an
// operand as typed), the system's separator, the entry's.
std::string Join(const std::string& directory, std::string_view entry) {
  std::string joined;
  joined.reserve(directory.size() + 1 + entry.size());
  joined += directory;
  if (!EndsInSeparator(directory)) joined += kPathSeparator;
  joined += entry;
  return joined;
}

// The path under the walked folder as ignore files and globs read it, with
// '/' between names on every system; `scratch` holds it when it differs.
std::string_view RulePath(std::string_view relative, std::string& scratch) {
  if constexpr (kPathSeparator == '/') return relative;
  scratch.assign(relative);
  std::replace(scratch.begin(), scratch.end(), kPathSeparator, '/');
  return scratch;
}

// Where the separator before the last name of `name` stands, or npos.
size_t LastSeparator(std::string_view name) {
  for (size_t at = name.size(); at-- > 0;) {
    if (IsPathSeparator(name[at])) return at;
  }
  return std::string_view::npos;
}

// How many folders of the walk's path stay open; a folder further up is
// opened again on the way back.
constexpr size_t kOpenFolders = 64;

}  // namespace

void SpinBeforeSleeping(Mutex& mutex) {
#if defined(__GLIBC__) && defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return;
  if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
    pthread_mutex_destroy(mutex.native_handle());
    pthread_mutex_init(mutex.native_handle(), &attributes);
  }
  pthread_mutexattr_destroy(&attributes);
#else
  (void)mutex;
#endif
}

bool IsVbSourceName(std::string_view file_name) {
  if (file_name.size() < 5 || file_name[file_name.size() - 4] != '.') return false;  // a name, then the extension
  const std::string_view tail = file_name.substr(file_name.size() - 3);
  return std::any_of(std::begin(kSourceTypes), std::end(kSourceTypes), [&](std::string_view extension) {
    for (size_t i = 0; i < 3; ++i) {
      if (LowerAscii(tail[i]) != extension[i]) return false;
    }
    return true;
  });
}

InputWalker::InputWalker(std::vector<std::string> operands, const WalkOptions& walk)
    : operands_(std::move(operands)), rules_(walk), once_(walk.each_file_once), shown_separator_(walk.path_separator) {
  SpinBeforeSleeping(mutex_);
  if (operands_.empty()) {
    // As with other tools that walk trees: when no input can come, the
    // current folder is meant.
    current_folder_ = !StandardInputBringsInput();
    operands_.push_back(current_folder_ ? "." : "-");
  }
  names_matter_ = operands_.size() > 1;
  for (const std::string& operand : operands_) {
    FileStatus status;
    int error = 0;
    if (operand != "-" && StatusOf(operand, status, error) && status.kind == FileKind::kFolder) names_matter_ = true;
  }
  // A document is a folder of its modules: one named alone names its
  // modules too.
  if (!names_matter_ && operands_.front() != "-" && !walk.rewriting) names_matter_ = BeginsLikeDocument(operands_.front());
}

std::string InputWalker::Shown(const std::string& path) const {
  std::string shown =
      current_folder_ && path.size() > 2 && path[0] == '.' && path[1] == kPathSeparator ? path.substr(2) : path;
  if (shown_separator_ != 0) std::replace_if(shown.begin(), shown.end(), IsPathSeparator, shown_separator_);
  return shown;
}

InputWalker::~InputWalker() {
  // The deepest first, so that no folder is let go by a chain of its
  // parents' destructors as long as the walk is deep.
  while (path_.size() > 1) {
    Folder& parent = *path_[path_.size() - 2];
    path_.pop_back();
    parent.items[parent.next - 1].folder.reset();
  }
}


bool InputWalker::FirstTime(const FileIdentity& identity) {
  if (identity.file == 0) return true;
  const std::pair<uint64_t, uint64_t> file{identity.device, identity.file};
  if (reached_.count(file) != 0) return false;
  if (operands_.size() > 1 || identity.links > 1) reached_.insert(file);
  return true;
}

InputWalker::Step InputWalker::Next() {
  for (;;) {
    if (!modules_.empty()) {
      Step step = std::move(modules_.front());
      modules_.pop_front();
      return step;
    }
    // A tree without documents is walked a step at a time, as ever.
    while (!walk_done_ && (upcoming_.empty() || (documents_met_ && upcoming_.size() < kStepsAhead &&
                                                 documents_upcoming_ < kDocumentsAhead))) {
      Step step = NextFile();
      if (step.kind == Step::Kind::kEnd) {
        walk_done_ = true;
        break;
      }
      const bool document = MayBeDocument(step);
      documents_met_ = documents_met_ || document;
      std::lock_guard lock(mutex_);
      Upcoming& upcoming = upcoming_.emplace_back();
      upcoming.step = std::move(step);
      if (document) {
        upcoming.state = Upcoming::State::kUnread;
        ++documents_upcoming_;
      }
    }
    if (upcoming_.empty()) return Step{};
    std::unique_lock lock(mutex_);
    Upcoming& front = upcoming_.front();
    if (front.state == Upcoming::State::kUnread) {
      ReadUpcoming(front, lock);
    } else if (front.state == Upcoming::State::kReading) {
      document_read_.wait(lock, [&] { return front.state == Upcoming::State::kRead; });
    }
    Upcoming taken = std::move(front);
    upcoming_.pop_front();
    if (taken.state != Upcoming::State::kAsIs) --documents_upcoming_;
    lock.unlock();
    if (taken.state == Upcoming::State::kAsIs || !TakeAsDocument(taken.step, *taken.read)) return std::move(taken.step);
  }
}

bool InputWalker::MayBeDocument(const Step& step) const {
  // A walk takes only the documents its rules let in; a file named on the
  // command line is looked at whatever its name.
  return step.kind == Step::Kind::kInput && !step.input.standard_input() && !documents_as_files_ &&
         (!step.input.walked || IsDocumentName(step.input.name));
}

bool InputWalker::TakeAsDocument(Step& step, DocumentRead& read) {
  const WalkOptions& walk = rules_.options();
  const auto problem = [&](std::string why) {
    step.kind = Step::Kind::kProblem;
    step.problem = std::move(why);
    return false;
  };
  switch (read.kind) {
    case DocumentRead::Kind::kNotADocument:
      // A file named like a document that is none (a table saved as text
      // under .xls) is left out of a walk.
      if (walk.documents_only && !step.input.walked) return problem("not an Office document");
      return step.input.walked;
    case DocumentRead::Kind::kNoProject:
      if (walk.documents_only && !step.input.walked) return problem("holds no VBA project");
      return true;
    case DocumentRead::Kind::kUnreadable:
      // Said only of a document the command line names: a walk takes the
      // documents it can read.
      if (step.input.walked) return true;
      return problem(read.problem);
    case DocumentRead::Kind::kProblem:
      return problem(read.problem);
    case DocumentRead::Kind::kModules:
      if (walk.rewriting) return problem("an Office document cannot be rewritten in place; it is left as it is");
      for (Input& module : read.modules) {
        Step& found = modules_.emplace_back();
        found.kind = Step::Kind::kInput;
        found.input = std::move(module);
      }
      return true;
  }
  return false;
}

InputWalker::Step InputWalker::NextFile() {
  for (;;) {
    if (!path_.empty()) {
      Folder& top = *path_.back();
      if (top.next == top.items.size()) {
        Step problem;
        if (!Leave(problem)) return problem;
        continue;
      }
      Item& item = top.items[top.next++];
      if (item.kind == Item::Kind::kFolder) {
        Step problem;
        if (!Descend(top, item, problem)) return problem;
        continue;
      }
      if (top.lost) continue;
      if (item.kind == Item::Kind::kProblem) return Problem(std::move(item.name), item.error);
      if (once_ && !FirstTime(item.identity)) {
        item.opened.reset();
        continue;
      }
      Step step = Found(std::move(item.path), std::move(item.name));
      step.input.opened = std::move(item.opened);
      step.input.folder_end = item.folder_end;
      step.input.walked = true;
      return step;
    }
    if (next_operand_ == operands_.size()) return Step{};
    Step step = Enter(operands_[next_operand_++]);
    if (step.kind != Step::Kind::kEnd) return step;
  }
}

// An operand: an input or a problem, or kEnd when it was a directory now
// on the path or a file reached before.
InputWalker::Step InputWalker::Enter(const std::string& operand) {
  if (operand == "-") return Found("", std::string(kStandardInputName));
  FileStatus status;
  int error = 0;
  if (!StatusOf(operand, status, error)) return Problem(Shown(operand), error);
  if (status.kind != FileKind::kFolder) {
    if (once_ && status.kind == FileKind::kRegular && !FirstTime(status.identity)) return Step{};
    Step step = Found(operand, Shown(operand));
    step.input.folder_end = LastSeparator(operand);
    return step;
  }
  root_ = std::make_unique<Folder>();
  Folder& root = *root_;
  root.name = WithoutTrailingSlashes(operand);
  root.root_size = EndsInSeparator(root.name) ? root.name.size() : root.name.size() + 1;
  root.rules = rules_.Start(root.name);
  root.state = State::kReading;
  {
    std::lock_guard lock(mutex_);
    root.place = unread_.insert(unread_.end(), &root);
  }
  Read(root, nullptr);
  {
    std::lock_guard lock(mutex_);
    Publish(root);
  }
  if (root.error != 0) {
    Step problem = Problem(Shown(root.name), root.error);
    root_.reset();
    return problem;
  }
  path_.push_back(&root);
  return Step{};
}

void InputWalker::Read(Folder& folder, const Handle* above) const {
  // A folder met in the walk is opened from its parent, and only if it is
  // still a folder and no link; an operand as named.
  int error = 0;
  std::string opened_as;
  std::shared_ptr<const Handle> handle =
      above != nullptr ? above->OpenEntry(folder.entry, error) : Handle::Open(OpenedAs(folder.name, opened_as), error);
  if (!handle) {
    folder.error = error;
    return;
  }
  try {
    using Entry = FolderEntry;
    // The names of the listing, back to back.
    std::string names;
    std::vector<Entry> entries;
    if (!handle->List(names, entries, folder.error)) return;
    const auto name_of = [&](const Entry& entry) { return std::string_view(names.data() + entry.offset, entry.size); };
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return name_of(a) < name_of(b); });
    std::string folder_scratch, scratch;
    const std::string_view folder_relative =
        RulePath(std::string_view(folder.name).substr(std::min(folder.root_size, folder.name.size())), folder_scratch);
    if (rules_.reads_ignore_files()) {
      bool git = false, gitignore = false, ignore = false;
      for (const Entry& entry : entries) {
        const std::string_view name = name_of(entry);
        git |= name == ".git";
        gitignore |= name == ".gitignore";
        ignore |= name == ".ignore";
      }
      folder.rules = rules_.Enter(folder.rules, OpenedAs(folder.name, opened_as), folder_relative, git, gitignore, ignore);
    }
    const WalkRules::Level& level = *folder.rules;
    for (const Entry& entry : entries) {
      const std::string_view entry_name = name_of(entry);
      // Links, devices, and names ruled out by themselves: no need to ask
      // the file system or make a path.
      if (entry.hidden && !rules_.TakesHidden()) continue;
      if (entry.type == EntryType::kRegular  ? !rules_.TakesFileName(entry_name)
          : entry.type == EntryType::kFolder ? !rules_.TakesFolderName(entry_name)
                                             : entry.type != EntryType::kUnknown) {
        continue;
      }
      std::string name = Join(folder.name, entry_name);
      const std::string_view relative =
          RulePath(std::string_view(name).substr(std::min(folder.root_size, name.size())), scratch);
      EntryType type = entry.type;
      if (type == EntryType::kUnknown) {
        FileStatus status;
        if (!handle->EntryStatus(names.data() + entry.offset, status, error)) {
          Item& item = folder.items.emplace_back();
          item.kind = Item::Kind::kProblem;
          item.error = error;
          item.name = Shown(name);
          continue;
        }
        type = status.kind == FileKind::kFolder    ? EntryType::kFolder
               : status.kind == FileKind::kRegular ? EntryType::kRegular
                                                   : EntryType::kOther;
      }
      if (type == EntryType::kFolder) {
        if (!rules_.TakesFolder(level, relative, entry_name)) continue;
        Item& item = folder.items.emplace_back();
        item.kind = Item::Kind::kFolder;
        item.folder = std::make_unique<Folder>();
        Folder& child = *item.folder;
        child.parent = &folder;
        child.name = std::move(name);
        child.entry = entry_name;
        child.root_size = folder.root_size;
        child.rules = folder.rules;
      } else if (type == EntryType::kRegular && rules_.TakesFile(level, relative, entry_name)) {
        Item& item = folder.items.emplace_back();
        item.kind = Item::Kind::kFile;
        item.name = Shown(name);
        item.folder_end = item.name.size() > entry_name.size() ? item.name.size() - entry_name.size() - 1
                                                                : std::string::npos;
        item.path = std::move(name);
        // The listing's inode numbers are not those of stat() on every file
        // system (a share, a union of layers): a file is asked itself.
        FileStatus status;
        if (once_ && handle->EntryStatusOpening(names.data() + entry.offset, status, item.opened, error)) {
          item.identity = status.identity;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    folder.items.clear();
    folder.error = ENOMEM;
    return;
  }
  // A folder without subfolders is not needed open any more: the way back
  // from one never goes through it.
  const bool subfolders = std::any_of(folder.items.begin(), folder.items.end(),
                                      [](const Item& item) { return item.kind == Item::Kind::kFolder; });
  if (subfolders) folder.handle = std::move(handle);
}

void InputWalker::Publish(Folder& folder) {
  for (Item& item : folder.items) {
    if (item.kind == Item::Kind::kFolder) item.folder->place = unread_.insert(folder.place, item.folder.get());
  }
  unread_.erase(folder.place);
  folder.state = State::kRead;
}

void InputWalker::ReadUpcoming(Upcoming& upcoming, std::unique_lock<Mutex>& lock) {
  upcoming.state = Upcoming::State::kReading;
  lock.unlock();
  auto read = std::make_shared<DocumentRead>(ReadDocument(upcoming.step.input));
  lock.lock();
  upcoming.read = std::move(read);
  upcoming.state = Upcoming::State::kRead;
}

bool InputWalker::ReadAhead() {
  std::unique_lock lock(mutex_);
  // The next document that nobody reads yet is read here, off the walk's way.
  for (Upcoming& upcoming : upcoming_) {
    if (upcoming.state != Upcoming::State::kUnread) continue;
    ReadUpcoming(upcoming, lock);
    lock.unlock();
    document_read_.notify_all();
    return true;
  }
  if (!closing_.empty()) {
    // The folders the walk has left are closed here, off its way.
    std::vector<std::shared_ptr<const Handle>> closing;
    closing.swap(closing_);
    lock.unlock();
    closing.clear();
    lock.lock();
  }
  if (ahead_ >= kFoldersAhead || entries_ahead_ >= kEntriesAhead) return false;
  Folder* folder = nullptr;
  for (Folder* unread : unread_) {
    if (unread->state == State::kUnread) {
      folder = unread;
      break;
    }
  }
  // A folder far above the current one is opened again only by Next().
  if (folder == nullptr || folder->parent == nullptr || !folder->parent->handle) return false;
  std::shared_ptr<const Handle> above = folder->parent->handle;
  folder->state = State::kReading;
  folder->read_ahead = true;
  ++ahead_;
  lock.unlock();
  Read(*folder, above.get());
  above.reset();
  lock.lock();
  Publish(*folder);
  entries_ahead_ += folder->items.size();
  const bool wake = next_waits_;
  lock.unlock();
  if (wake) read_.notify_all();
  return true;
}

bool InputWalker::Descend(Folder& top, Item& item, Step& problem) {
  Folder& child = *item.folder;
  {
    std::unique_lock lock(mutex_);
    if (child.state == State::kUnread && top.lost) {
      // Left out with the rest of its parent.
      unread_.erase(child.place);
      lock.unlock();
      item.folder.reset();
      return true;
    }
    if (child.state == State::kUnread) {
      child.state = State::kReading;
      std::shared_ptr<const Handle> above = top.handle;
      lock.unlock();
      Read(child, above.get());
      above.reset();
      lock.lock();
      Publish(child);
    } else {
      if (child.state == State::kReading) {
        next_waits_ = true;
        read_.wait(lock, [&] { return child.state == State::kRead; });
        next_waits_ = false;
      }
      if (child.read_ahead) {
        --ahead_;
        entries_ahead_ -= child.items.size();
      }
    }
  }
  child.lost = top.lost;
  if (child.error != 0) {
    const bool told = !child.lost;
    if (told) problem = Problem(Shown(child.name), child.error);
    item.folder.reset();
    return !told;
  }
  path_.push_back(&child);
  if (path_.size() > kOpenFolders) {
    // The folder that falls out of reach is let go, and known again by its
    // device and inode on the way back.
    Folder& far = *path_[path_.size() - 1 - kOpenFolders];
    if (far.handle && far.handle->Identity(far.identity)) {
      std::shared_ptr<const Handle> dropped;
      std::lock_guard lock(mutex_);
      dropped.swap(far.handle);
    }
  }
  return true;
}

bool InputWalker::Leave(Step& problem) {
  Folder* done = path_.back();
  path_.pop_back();
  std::shared_ptr<const Handle> child = std::move(done->handle);
  if (path_.empty()) {
    root_.reset();
    return true;
  }
  Folder& parent = *path_.back();
  parent.items[parent.next - 1].folder.reset();
  if (parent.handle && child) {
    // Closing a folder costs about as much as listing a small one: the
    // threads that list ahead close them, while they keep up.
    left_.push_back(std::move(child));
    if (left_.size() == kClosedTogether) {
      std::unique_lock lock(mutex_);
      if (closing_.empty()) {
        closing_.swap(left_);
      } else {
        lock.unlock();
        left_.clear();
      }
    }
    return true;
  }
  return ReturnToParent(std::move(child), problem);
}

bool InputWalker::ReturnToParent(std::shared_ptr<const Handle> child, Step& problem) {
  if (path_.empty() || path_.back()->handle || path_.back()->lost) return true;
  Folder& parent = *path_.back();
  const auto is_parent = [&](const std::shared_ptr<const Handle>& folder) {
    FileIdentity identity;
    return folder && folder->Identity(identity) && identity.SameFile(parent.identity);
  };
  int error = 0;
  std::shared_ptr<const Handle> handle = child ? child->OpenParent(error) : nullptr;
  child.reset();
  if (!is_parent(handle)) {
    // The folder was moved meanwhile: it is found by name instead.
    std::string opened_as;
    handle = Handle::Open(OpenedAs(parent.name, opened_as), error);
    if (!is_parent(handle)) {
      if (handle) error = ENOENT;
      // The rest of that folder is left out; the walk goes on above it.
      problem = Problem(Shown(parent.name), error);
      parent.lost = true;
      return false;
    }
  }
  std::lock_guard lock(mutex_);
  parent.handle = std::move(handle);
  return true;
}

bool InputBytes(const std::vector<std::string>& operands, const WalkOptions& walk, uint64_t& total,
                const std::atomic<bool>& stop) {
  total = 0;
  InputWalker walker(operands, walk);
  walker.TakeDocumentsAsFiles();
  for (InputWalker::Step step = walker.Next(); step.kind != InputWalker::Step::Kind::kEnd; step = walker.Next()) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (step.kind != InputWalker::Step::Kind::kInput) continue;
    if (step.input.standard_input()) return false;
    FileStatus status;
    int error = 0;
    if (!StatusOf(step.input.path, status, error)) continue;
    if (status.kind != FileKind::kRegular) return false;
    total += status.size;
  }
  return true;
}

}  // namespace tarnel::cli

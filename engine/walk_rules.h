// Which entries a directory walk takes: the VB source extensions, the
// types and globs of the command line, hidden names, and the ignore files
// of the tree (.gitignore inside a git work tree, .ignore anywhere).
#ifndef TARNEL_CLI_WALK_RULES_H
#define TARNEL_CLI_WALK_RULES_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::cli {

// The extensions a walk takes by default, lower case, without the dot.
inline constexpr std::string_view kSourceTypes[] = {"bas", "cls", "frm", "ctl", "dsr", "dob", "pag", "vbs", "vba"};

struct WalkOptions {
  bool hidden = false;                 // --hidden: names beginning with a dot too
  bool no_ignore = false;              // --no-ignore: ignore files not read
  std::vector<std::string> types;      // -t: only these extensions
  std::vector<std::string> types_not;  // -T: not these
  std::vector<std::string> include;    // --include: files matching one, instead of the extensions
  std::vector<std::string> exclude;    // --exclude: files and folders matching one
  bool current_folder = false;         // the walk is of "." for want of a path: names without "./"
  // A file reached again (named twice, under two operands, through a hard
  // link or a link named on the command line) is left out the second time,
  // known by its device and inode.
  bool each_file_once = false;
  bool documents = true;               // --no-documents clears it: Office documents (kDocumentTypes) too
  bool documents_only = false;         // extract: Office documents alone
  bool rewriting = false;              // --in-place: documents are refused, and left out of walks
  // --path-separator: the byte shown names hold in place of every separator
  // ('/', and on Windows a backslash too); 0 leaves names as they are made.
  char path_separator = 0;
};

// GlobPattern
//
// One line of an ignore file, or one --include/--exclude glob: * ? and
// [...] within a name (fnmatch), ** for any number of folders, a leading !
// to take back, a trailing / for folders only. A pattern without a slash
// but at its end matches a name at any depth; one with a slash matches the
// path from the folder it belongs to.
class GlobPattern {
 public:
  // False for a line that holds no pattern (blank, or a # comment).
  static bool Parse(std::string_view line, GlobPattern& pattern);

  // `path` is relative to the pattern's folder, `name` its last part.
  bool Matches(std::string_view path, std::string_view name, bool folder) const;
  bool negated() const { return negated_; }

 private:
  std::vector<std::string> parts_;  // split at slashes; a whole ** stays as it is
  bool anchored_ = false;
  bool folders_only_ = false;
  bool negated_ = false;
};

// WalkRules
//
// The choices of one walk. The ignore files of a folder apply to what lies
// under it, the deeper ones first: each folder's rules are a Level, made by
// Enter() from the level of the folder above, and never changed after, so
// that folders may be listed on several threads at once.
class WalkRules {
 public:
  class Level;
  using Levels = std::shared_ptr<const Level>;

  explicit WalkRules(const WalkOptions& options);

  // Whether `name` (from a folder's listing; its path is `relative` to the
  // walk's start) is walked into, or taken as an input, under the rules of
  // the folder that lists it. The name alone rules out most entries, before
  // any path is made.
  bool TakesFolderName(std::string_view name) const { return name.front() != '.' || options_.hidden; }
  // Whether entries the file system marks hidden are taken (--hidden).
  bool TakesHidden() const { return options_.hidden; }
  bool TakesFileName(std::string_view name) const;
  bool TakesFolder(const Level& level, std::string_view relative, std::string_view name) const;
  bool TakesFile(const Level& level, std::string_view relative, std::string_view name) const;

  // The walk starts at a folder (`path` as opened): the rules of the
  // ignore files of the folders above it that apply.
  Levels Start(const std::string& path) const;
  // The rules inside a folder whose listing holds these marks, under
  // `above`, the rules of the folder that holds it.
  Levels Enter(const Levels& above, const std::string& path, std::string_view relative, bool has_git,
               bool has_gitignore, bool has_ignore) const;

  bool reads_ignore_files() const { return !options_.no_ignore; }
  const WalkOptions& options() const { return options_; }

  // "bas, cls, ..." for messages, the document types after the source types.
  static std::string TypeList();
  // Whether `type` is one of kSourceTypes or of the document types, without
  // regard to case.
  static bool KnownType(std::string_view type);

  // The patterns of one ignore file. A path relative to the walk's start
  // becomes one relative to the file's folder by putting `above` in front
  // (the path down from a folder above the start) or taking `strip` bytes
  // off (a folder under it).
  struct Rules {
    std::string above;
    size_t strip = 0;
    std::vector<GlobPattern> patterns;
  };

  // The ignore files of one folder, with a link to the level above; a
  // folder without ignore files shares the level above.
  class Level {
   public:
    Level(Levels above, bool in_git) : above_(std::move(above)), in_git_(in_git) {}

   private:
    friend class WalkRules;
    Levels above_;
    bool in_git_ = false;
    std::vector<Rules> rules_;  // in the order read: the last one counts first
  };

 private:
  // Whether an ignore file says the entry is ignored: the last pattern that
  // matches decides, the deepest file first.
  static bool Ignored(const Level& level, std::string_view relative, std::string_view name, bool folder);
  static bool MatchesAny(const std::vector<GlobPattern>& patterns, std::string_view relative, std::string_view name,
                         bool folder);
  static bool ReadInto(std::vector<Rules>& into, const std::string& file, std::string above, size_t strip);

  WalkOptions options_;
  std::vector<GlobPattern> include_;
  std::vector<GlobPattern> exclude_;
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_WALK_RULES_H

/*
 * Decides which files and folders a walk takes, from the options, the include and exclude globs
 * and the ignore files. Start gathers the ignore files of the folders above the starting one into
 * a first level; Enter adds a level for a folder that brings rules of its own, linked to the level
 * above. TakesFolder and TakesFile ask about the name first, then the globs, and the levels last.
 * In a list of patterns the last one that matches decides, and a ! in front turns its answer
 * round.
 */
#include "walk_rules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "documents/vba_project.h"
#include "inputs.h"
#include "system_text.h"

namespace tarnel::cli {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The extension of a file name without its dot; empty for none, and for a
// name that is only a dot and an extension.
std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool InList(const std::vector<std::string>& list, std::string_view extension) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return EqualIgnoringCase(item, extension); });
}

// Whether parts[p...] match segments[s...], ** standing for any number of
// segments.
bool PartsMatch(const std::vector<std::string>& parts, size_t p, const std::vector<std::string_view>& segments,
                size_t s) {
  if (p == parts.size()) return s == segments.size();
  if (parts[p] == "**") {
    for (size_t next = s; next <= segments.size(); ++next) {
      if (PartsMatch(parts, p + 1, segments, next)) return true;
    }
    return false;
  }
  if (s == segments.size()) return false;
  const std::string segment(segments[s]);
  // GlobMatches lets * match a /, but it is handed one segment at a time here, so a * stays within
  // its folder.
  return GlobMatches(parts[p], segment) && PartsMatch(parts, p + 1, segments, s + 1);
}

}  // namespace

bool GlobPattern::Parse(std::string_view line, GlobPattern& pattern) {
  pattern = GlobPattern();
  // Lines are split at the line feed alone, so a file with CR LF line ends leaves its CR here.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return false;
  // Trailing spaces go, unless the last is escaped.
  while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) {
    line.remove_suffix(1);
  }
  if (!line.empty() && line.front() == '!') {
    pattern.negated_ = true;
    line.remove_prefix(1);
  } else if (line.size() >= 2 && line.front() == '\\' && (line[1] == '!' || line[1] == '#')) {
    // An escaped ! or # in front is a plain character: "\#a" becomes "#a".
    line.remove_prefix(1);
  }
  while (!line.empty() && line.back() == '/') {
    pattern.folders_only_ = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return false;
  // Trailing slashes are gone by now, so "build/" is not anchored and matches a folder of that
  // name at any depth. "/build" and "src/build" are anchored and have to match the whole path.
  pattern.anchored_ = line.find('/') != std::string_view::npos;
  if (line.front() == '/') line.remove_prefix(1);
  if (!pattern.anchored_) {
    pattern.parts_.emplace_back(line);
    return true;
  }
  for (size_t at = 0;;) {
    const size_t slash = line.find('/', at);
    const std::string_view part =
        line.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Empty parts are dropped, so "a//b" reads as "a/b".
    if (!part.empty()) pattern.parts_.emplace_back(part);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return !pattern.parts_.empty();
}

bool GlobPattern::Matches(std::string_view path, std::string_view name, bool folder) const {
  if (folders_only_ && !folder) return false;
  if (!anchored_) {
    // A pattern without a slash has exactly one part, and the entry's own name is enough to test
    // it.
    const std::string last(name);
    return GlobMatches(parts_.front(), last);
  }
  std::vector<std::string_view> segments;
  for (size_t at = 0;;) {
    const size_t slash = path.find('/', at);
    segments.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return PartsMatch(parts_, 0, segments, 0);
}

WalkRules::WalkRules(const WalkOptions& options) : options_(options) {
  for (const auto& [globs, patterns] :
       {std::pair{&options.include, &include_}, std::pair{&options.exclude, &exclude_}}) {
    for (const std::string& glob : *globs) {
      GlobPattern pattern;
      // Globs from the options follow the rules of ignore file lines: an empty one or one that
      // begins with # is dropped.
      if (GlobPattern::Parse(glob, pattern)) patterns->push_back(std::move(pattern));
    }
  }
}

std::string WalkRules::TypeList() {
  std::string list;
  for (const std::string_view type : kSourceTypes) {
    if (!list.empty()) list += ", ";
    list += type;
  }
  for (const std::string_view type : documents::kDocumentTypes) {
    list += ", ";
    list += type;
  }
  return list;
}

bool WalkRules::KnownType(std::string_view type) {
  return documents::IsDocumentType(type) ||
         std::any_of(std::begin(kSourceTypes), std::end(kSourceTypes),
                     [&](std::string_view known) { return EqualIgnoringCase(known, type); });
}

bool WalkRules::MatchesAny(const std::vector<GlobPattern>& patterns, std::string_view relative, std::string_view name,
                           bool folder) {
  // Read from the back, so the first hit is the last pattern that matches. With the excludes
  // "*.bas" and "!a.bas", a.bas meets the second one first and is not excluded.
  for (auto pattern = patterns.rbegin(); pattern != patterns.rend(); ++pattern) {
    if (pattern->Matches(relative, name, folder)) return !pattern->negated();
  }
  return false;
}

bool WalkRules::TakesFolder(const Level& level, std::string_view relative, std::string_view name) const {
  if (!TakesFolderName(name)) return false;
  if (MatchesAny(exclude_, relative, name, true)) return false;
  return !Ignored(level, relative, name, true);
}

bool WalkRules::TakesFileName(std::string_view name) const {
  // front() needs a name that is not empty.
  if (name.front() == '.' && !options_.hidden) return false;
  const std::string_view extension = ExtensionOf(name);
  if (documents::IsDocumentType(extension)) {
    // A document is read when documents are, or when -t names its type;
    // never by a rewrite, which cannot write one back.
    if (options_.rewriting || (!options_.documents && !InList(options_.types, extension))) return false;
  } else if (options_.documents_only || (include_.empty() && !KnownType(extension))) {
    // Without include globs only known types go on. With them any extension that is no document's
    // does, and the globs decide later in TakesFile.
    return false;
  }
  if (!options_.types.empty() && !InList(options_.types, extension)) return false;
  // Asked last, so an extension in both lists is refused.
  return !InList(options_.types_not, extension);
}

bool WalkRules::TakesFile(const Level& level, std::string_view relative, std::string_view name) const {
  if (!TakesFileName(name)) return false;
  if (!include_.empty() && !MatchesAny(include_, relative, name, false)) return false;
  // Asked after the include globs, so an exclude wins over an include.
  if (MatchesAny(exclude_, relative, name, false)) return false;
  return !Ignored(level, relative, name, false);
}

bool WalkRules::Ignored(const Level& level, std::string_view relative, std::string_view name, bool folder) {
  std::string path;
  // The nearest level comes first, and in it the rules read last. The first match ends the search,
  // so a deeper folder's ignore file can take back what one above it ignores.
  for (const Level* at = &level; at != nullptr; at = at->above_.get()) {
    for (auto rules = at->rules_.rbegin(); rules != at->rules_.rend(); ++rules) {
      path = rules->above;
      // Makes the path relative to the folder of the ignore file. For a file in src, strip is 4
      // and "src/forms/a.frm" becomes "forms/a.frm"; for one above the start, strip is 0 and
      // rules->above goes in front. The min keeps substr from throwing on a shorter path.
      path += relative.substr(std::min(rules->strip, relative.size()));
      for (auto pattern = rules->patterns.rbegin(); pattern != rules->patterns.rend(); ++pattern) {
        if (pattern->Matches(path, name, folder)) return !pattern->negated();
      }
    }
  }
  return false;
}

// Adds the patterns of one ignore file at the end of `into`. It returns false and adds nothing
// when the file cannot be opened or read to its end, or holds no pattern.
bool WalkRules::ReadInto(std::vector<Rules>& into, const std::string& file, std::string above, size_t strip) {
  // Opened as the walk opens folders, so that depth is no limit here either.
  int error = 0;
  const FileHandle fd = OpenForReading(file, error);
  if (fd == kNoFile) return false;
  std::string text;
  char buffer[4096];
  ptrdiff_t got;
  while ((got = ReadSome(fd, buffer, sizeof buffer, error)) > 0) text.append(buffer, static_cast<size_t>(got));
  CloseFile(fd);
  if (got < 0) return false;
  std::istringstream in(text);
  Rules rules;
  rules.above = std::move(above);
  rules.strip = strip;
  std::string line;
  while (std::getline(in, line)) {
    GlobPattern pattern;
    if (GlobPattern::Parse(line, pattern)) rules.patterns.push_back(std::move(pattern));
  }
  if (rules.patterns.empty()) return false;
  into.push_back(std::move(rules));
  return true;
}

WalkRules::Levels WalkRules::Start(const std::string& path) const {
  // An empty level with nothing above it, so Ignored finds no match.
  if (options_.no_ignore) return std::make_shared<const Level>(nullptr, false);
  std::string start;
  if (!RealPath(path, start)) return std::make_shared<const Level>(nullptr, false);
  // The folders above the start, the outermost first, with the path from
  // each down to the start.
  std::vector<std::pair<std::string, std::string>> above;
  std::string folder = start;
  std::string below;
  bool in_git = Exists(start + "/.git");
  // Goes up one folder at a time: "/a/b/src" gives "/a/b" with "src/", then "/a" with "b/src/",
  // then "/" with "a/b/src/". The starting folder's own ignore files are not read here.
  while (folder != "/" && !folder.empty()) {
    const size_t slash = folder.rfind('/');
    below = folder.substr(slash + 1) + "/" + below;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    above.emplace_back(folder, below);
  }
  std::reverse(above.begin(), above.end());
  // .gitignore files count from the top of the work tree down.
  size_t git_top = above.size();
  if (!in_git) {
    // Searches from the innermost folder outwards, so the nearest .git marks the top of the work
    // tree.
    for (size_t i = above.size(); i-- > 0;) {
      if (Exists((above[i].first == "/" ? "" : above[i].first) + "/.git")) {
        git_top = i;
        in_git = true;
        break;
      }
    }
  } else {
    git_top = above.size();
  }
  std::vector<Rules> rules;
  for (size_t i = 0; i < above.size(); ++i) {
    const std::string base = above[i].first == "/" ? "" : above[i].first;
    if (in_git && i >= git_top) ReadInto(rules, base + "/.gitignore", above[i].second, 0);
    // Read after .gitignore in the same folder, so its patterns are asked first and win.
    ReadInto(rules, base + "/.ignore", above[i].second, 0);
  }
  auto level = std::make_shared<Level>(nullptr, in_git);
  level->rules_ = std::move(rules);
  return level;
}

WalkRules::Levels WalkRules::Enter(const Levels& above, const std::string& path, std::string_view relative,
                                   bool has_git, bool has_gitignore, bool has_ignore) const {
  // A folder below a work tree's top stays in it; without a work tree, .gitignore files are passed
  // over.
  const bool in_git = above->in_git_ || has_git;
  std::vector<Rules> rules;
  if (!options_.no_ignore) {
    // One more than the folder's path, for the slash after it: "src" gives 4.
    const size_t strip = relative.empty() ? 0 : relative.size() + 1;
    const std::string base = IsPathSeparator(path.back()) ? path : path + "/";
    if (has_gitignore && in_git) ReadInto(rules, base + ".gitignore", "", strip);
    if (has_ignore) ReadInto(rules, base + ".ignore", "", strip);
  }
  // Most folders hold no ignore files: they share the level above, and
  // what decides for an entry is as many levels up as there are files.
  if (rules.empty() && in_git == above->in_git_) return above;
  // Also made without rules when a work tree begins here, so that the folders below know they are
  // in it.
  auto level = std::make_shared<Level>(above, in_git);
  level->rules_ = std::move(rules);
  return level;
}

}  // namespace tarnel::cli

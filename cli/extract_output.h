// Where the systems differ in extract's output: which characters part a
// document's name into folders, what a file name may hold, and making
// folders and writing modules inside the output folder, never through a
// link. extract_output_posix.cpp and extract_output_windows.cpp each hold
// one system's version; the build takes its own. Failures come as errno
// values, so that messages read alike.
#ifndef TARNEL_CLI_EXTRACT_OUTPUT_H
#define TARNEL_CLI_EXTRACT_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnel::cli {

// Whether `c` parts a document's name into folders: '/', and on Windows
// '\' as well.
bool PartsFolders(char c);

// FileSystemName()
//
// `name` as a file system takes it as one name: as it is on POSIX; on
// Windows each character that no Windows name may hold (< > : " | ? *)
// becomes _, so that the drive of C:\src makes a folder C_ and a colon never
// names a file's alternate stream.
std::string FileSystemName(std::string name);

// SameNameKey()
//
// What two names of one folder agree in when the file system takes them for
// one file: the name itself on POSIX; on Windows its UTF-16 (where a byte
// that is no UTF-8 is U+FFFD) in upper case by the file system's own rule,
// which ignores case.
std::string SameNameKey(const std::string& name);

// OutputFolder
//
// An open folder of extract's output. A folder inside it is made or opened
// without following a link, and a module is written without writing
// through one, so that nothing lands outside the output folder.
class OutputFolder : public std::enable_shared_from_this<OutputFolder> {
 public:
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // The folder `path` (links followed), made with the folders it needs as
  // mkdir -p does; null with `error` set.
  static std::shared_ptr<const OutputFolder> Make(const std::string& path, int& error);
  // The folder `name` inside this one, made when missing; null with `error`
  // set, ELOOP when it is a link.
  std::shared_ptr<const OutputFolder> MakeInside(const std::string& name, int& error) const;
  // Writes `bytes` as the file `name` inside this folder, in place of the
  // file of that name; false with `error` set, ELOOP for a link.
  bool Write(const std::string& name, std::string_view bytes, int& error) const;

 private:
  OutputFolder(intptr_t native, std::string path, std::shared_ptr<const OutputFolder> outer)
      : native_(native), path_(std::move(path)), outer_(std::move(outer)) {}

  intptr_t native_;   // a descriptor, or a handle on Windows
  std::string path_;  // on Windows, the folder's whole path
  // On Windows, the folder that holds this one, kept open (and so in its
  // place) while this one is used: files are reached by their paths there.
  std::shared_ptr<const OutputFolder> outer_;
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_EXTRACT_OUTPUT_H

// Office documents as inputs: a document is read like a folder of its VBA
// modules, each module an input of its own whose bytes are its source.
#ifndef TARNEL_ENGINE_DOCUMENT_INPUTS_H
#define TARNEL_ENGINE_DOCUMENT_INPUTS_H

#include <string>
#include <string_view>
#include <vector>

#include "documents/vba_project.h"
#include "inputs.h"

namespace tarnel::cli {

// IsDocumentName()
//
// Whether a file name ends in the extension of an Office document that may
// hold a VBA project (.xls, .xlsm, .doc, ...), in any case.
bool IsDocumentName(std::string_view file_name);

// BeginsLikeDocument()
//
// Whether `path` is a regular file that begins as a compound file or a zip
// package does.
bool BeginsLikeDocument(const std::string& path);

// ModuleFileName()
//
// "Module1.bas": the module's name and the extension of its kind, as a name
// that is safe both on a terminal and as a file name. Bytes that a file name
// or a terminal cannot take as they are (slashes, backslashes, control
// characters, a leading dot) become _, and a name is cut to 200 bytes.
std::string ModuleFileName(const documents::VbaModule& module);

// DocumentRead
//
// What a file turned out to hold.
struct DocumentRead {
  enum class Kind {
    kNotADocument,  // neither a compound file nor a zip package: a file like any other
    kModules,       // a VBA project: `modules` are its modules as inputs (none for an empty project)
    kNoProject,     // a document without a VBA project
    kUnreadable,    // a document that may hold a project this reader cannot reach: `problem` says why
    kProblem,       // a broken document, or one whose project cannot be read: `problem` says why
  };
  Kind kind = Kind::kNotADocument;
  std::vector<Input> modules;
  std::string problem;
};

// ReadDocument()
//
// Reads the file `file` as a document, when it begins like one: each module
// becomes an input named DOCUMENT{MODULE.EXT}, holding its source, the
// project's code page and the two names apart. Two modules whose file names
// agree but for case get ~2, ~3... after their names.
DocumentRead ReadDocument(const Input& file);

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_DOCUMENT_INPUTS_H

// Reading documents: the options that say how (--type, --lenient,
// --strict), decoding with the errors and warnings printed as
// file:line:column, and refusing to write over a file what a lenient
// decode skipped.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "Common.h"
#include "kel/json/Json.h"
#include "pyrm/Type.h"

namespace KelTool {

// How the commands that read documents decode them. Strict by default, as
// the library is: an unknown field or a missing required value field is an
// error. --lenient, before or after the command, makes both warnings.
struct ReadOptions {
  bool lenient = false;
  // --type: the root's type (schema or C++ name), for documents that leave
  // out "_type"; a document that names its type must name this one or one
  // derived from it.
  std::string type;
};
ReadOptions& Reading();

// Adds --lenient, and --strict (the default, accepted so that older
// scripts keep working), to `command`: the tool itself, for the form
// before the command, and every command that reads documents.
void AddStrictnessOptions(CLI::App& command);

// Adds --type, --lenient, --strict and --max-bytes to a command that reads
// documents.
void AddReadOptions(CLI::App& command);

// The decode options the flags ask for (lenient: unknown fields and
// missing required fields are warnings), with MaxBytes() as the limit.
Kel::Json::DecodeOptions DocumentOptions();

// The type --type names, or null without it. Throws ToolError (with
// suggestions) for a name that is no type of the catalogue.
const Pyrm::Type* DocumentType();

// Reads and decodes `file` (- for standard input) as the flags ask. A
// document that does not decode is reported as "file:line:column: error:
// ..." and thrown as an empty ToolError (exit 2); warnings are printed.
// `warnings`, when given, receives the decode's warnings (they are printed
// all the same), and `text` the document's text.
Strob::Ref<Pyrm::Any> LoadDocument(const std::string& file,
                                   std::vector<Kel::Json::Warning>* warnings = nullptr,
                                   std::string* text = nullptr);

// "file:line:column: error: message (at .path)" on standard error.
void PrintDecodeError(const std::string& file, const Kel::Json::DecodeError& error,
                      const char* severity = "error");
void PrintWarning(const std::string& file, const Kel::Json::Warning& warning);

// Decodes the document of `file`; with `type`, the root may leave "_type"
// out, and the limit is MaxBytes(). Warnings of a lenient decode are printed
// (and appended to `warnings` when it is given). Throws DecodeError (the
// caller prints it with the file name) and ToolError.
Strob::Ref<Pyrm::Any> DecodeDocument(const std::string& file, const std::string& text,
                                     const Pyrm::Type* type,
                                     const Kel::Json::DecodeOptions& options,
                                     std::vector<Kel::Json::Warning>* warnings = nullptr);

// The option of the commands that write a document over a file (fmt, patch
// -o) that lets them drop what a lenient decode skipped.
constexpr const char* kDropOption = "--drop-unknown";

// Refuses to write over `target` a document read from `file` (its `text`,
// with the `warnings` of its decode) that lacks something the decode
// skipped: an unknown field, a value it could not read; every warning but
// a required field left out, which the document holds with its default
// (nothing is lost). Throws ToolError naming `target` and those paths
// (exit 2), unless `drop` (kDropOption) says the loss is wanted. When the
// warnings were cut at their limit before any such path, `text` is decoded
// again without the limit to be sure.
void RefuseToDrop(const std::string& target, const std::string& file, const std::string& text,
                  const std::vector<Kel::Json::Warning>& warnings, bool drop);

}  // namespace KelTool

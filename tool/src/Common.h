// Helpers shared by the kel commands: reading inputs, decoding documents,
// finding types in the registry and reporting errors.
#pragma once
#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "kel/json/Json.h"
#include "pyrm/Type.h"

namespace KelTool {

// Exit statuses shared by every command (as diff(1) uses them).
constexpr int kExitOk = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitError = 2;

// An error the tool reports as "kel: error: message" (or with its file
// prefixed when `file` is set) and exits with status 2.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, std::string file = {})
      : std::runtime_error(message), file_(std::move(file)) {}
  const std::string& File() const noexcept { return file_; }

 private:
  std::string file_;
};

// The exit status the running command chose; set by command callbacks.
int& ExitStatus();

// The whole content of `name`, or of standard input for "-" (which may be
// read once only), in one pass of large reads. Throws ToolError when the
// file cannot be opened or read.
std::string ReadInput(const std::string& name);

// Writes `text` to `name`, or to standard output for "-" or "". Throws
// ToolError when the file cannot be written.
void WriteOutput(const std::string& name, const std::string& text);

// "file:line:column: error: message (at .path)" on standard error.
void PrintDecodeError(const std::string& file, const Kel::Json::DecodeError& error,
                      const char* severity = "error");
void PrintWarning(const std::string& file, const Kel::Json::Warning& warning);

// Decodes the document of `file`; with `type`, the root may leave "_type"
// out. Warnings of a lenient decode are printed. Throws DecodeError (the
// caller prints it with the file name) and ToolError.
Strob::Ref<Pyrm::Any> DecodeDocument(const std::string& file, const std::string& text,
                                     const Pyrm::Type* type,
                                     const Kel::Json::DecodeOptions& options);

// The C++ name of a descriptor's native type ("Kel::Vm::ConfigSpec"), or ""
// when it has none.
std::string CppName(const Pyrm::Type& type);

// Every data-object, interface and enumeration descriptor, sorted by schema
// name. Loads the catalogue first.
std::vector<Pyrm::Type*> CatalogueTypes();

// The descriptor named `name`, a schema name or a C++ name. Throws
// ToolError naming the closest names when there is none.
Pyrm::Type& FindType(const std::string& name);

// The edit distance of two texts (insertions, deletions, substitutions),
// for suggestions: O(|a|·|b|) time, O(|b|) memory.
std::size_t Distance(const std::string& a, const std::string& b);

// "data", "fault", "interface" or "enum".
const char* KindLabel(const Pyrm::Type& type);

// Command registration, one function per group of commands.
void AddTypeCommands(CLI::App& app);
void AddDocumentCommands(CLI::App& app);
void AddChangeCommands(CLI::App& app);
void AddSizeCommand(CLI::App& app);

}  // namespace KelTool

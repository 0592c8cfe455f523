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

// The largest input the tool reads, in bytes (--max-bytes): files, patches
// and standard input alike, and the codec's and the patch's limit too.
// 0: no limit.
constexpr std::size_t kDefaultMaxBytes = std::size_t(1) << 30;
std::size_t& MaxBytes();

// Adds --max-bytes to a command that reads documents.
void AddMaxBytesOption(CLI::App& command);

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

// The whole content of `name`, or of standard input for "-" (which may be
// read once only), in one pass of large reads. Throws ToolError when the
// file cannot be opened or read, or holds more than MaxBytes() (a regular
// file's size is checked first, anything else while it is read).
std::string ReadInput(const std::string& name);

// Writes `text` to `name`, or to standard output for "-" or "". A regular
// file (or a new one) is replaced whole or not at all: `text` goes to a
// temporary file beside it (".NAME.kel-XXXXXX"), synced, then renamed over
// it, and the folder synced; the file keeps its mode, and its owner where
// permitted; a symbolic link keeps naming the file, which is replaced (a
// hard link of it keeps the old content). A new file gets the mode 0666
// less the umask; a file the user may not write is refused, as before. Anything else (a device, a
// FIFO, /dev/stdout and the other open files of /proc) is written
// directly. Throws ToolError naming the file when it cannot be written;
// the file is then as it was and no temporary file is left.
void WriteOutput(const std::string& name, const std::string& text);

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

// Every data-object, interface and enumeration descriptor, sorted by schema
// name. Loads the catalogue first.
std::vector<Pyrm::Type*> CatalogueTypes();

// The catalogue type named `name` by any name Pyrm::LookUpType accepts
// (schema name, C++ name, unique short name, any of them ignoring case).
// Throws ToolError with the lookup's message (every type of an ambiguous
// short name, or the closest names) when there is none.
Pyrm::Type& FindType(const std::string& name);

// "data", "fault", "interface" or "enum".
const char* KindLabel(const Pyrm::Type& type);

// Command registration, one function per group of commands.
void AddTypeCommands(CLI::App& app);
void AddDocumentCommands(CLI::App& app);
void AddChangeCommands(CLI::App& app);
void AddSizeCommand(CLI::App& app);
void AddGetCommand(CLI::App& app);
void AddSchemaCommand(CLI::App& app);

}  // namespace KelTool

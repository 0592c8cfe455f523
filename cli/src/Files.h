// The tool's input and output files: the limit on what it reads
// (--max-bytes), reading a file or standard input whole, and writing a
// file whole or not at all.
#pragma once
#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

#include "Common.h"

namespace KelTool {

// The largest input the tool reads, in bytes (--max-bytes): files, patches
// and standard input alike, and the codec's and the patch's limit too;
// with --lines, the limit of each document of a stream. 0: no limit.
constexpr std::size_t kDefaultMaxBytes = std::size_t(1) << 30;
std::size_t& MaxBytes();

// Adds --max-bytes to a command that reads documents.
void AddMaxBytesOption(CLI::App& command);

// The whole content of `name`, or of standard input for "-" (which may be
// read once only), in one pass of large reads. Throws ToolError when the
// file cannot be opened or read, or holds more than MaxBytes() (a regular
// file's size is checked first, anything else while it is read).
std::string ReadInput(const std::string& name);

// An input read a block at a time (kel COMMAND --lines): a file, or
// standard input for "-" (which may be read once only, by ReadInput or
// here). Throws ToolError as ReadInput does; --max-bytes is not looked at
// (a stream's limit is per document).
class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Up to `size` bytes (what one read gives); 0 at the end.
  std::size_t Read(char* data, std::size_t size);

 private:
  std::string name_;
  int fd_ = -1;
};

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

}  // namespace KelTool

// Streams of documents (kel COMMAND --lines): the options the commands
// share (--lines, --threads, --keep-going), reading a file or standard
// input a block at a time through the codec's line decoder, and writing
// the output as it comes.
#pragma once
#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Common.h"
#include "Files.h"
#include "kel/json/Lines.h"

namespace KelTool {

// What --lines and its companions ask for.
struct LinesArgs {
  bool lines = false;      // --lines: the input is a stream of documents, one per line
  unsigned threads = 0;    // --threads: decoding threads (0: one per core)
  bool keepGoing = false;  // --keep-going: report a document that fails and go on
};

// Adds --lines and --threads to `command`, and --keep-going unless
// `keepGoing` is null (its help text otherwise).
void AddLinesOptions(CLI::App& command, LinesArgs& args, const char* keepGoing);

// The stream options for the flags: the documents' options
// (DocumentOptions(), --type), --max-bytes as the limit of each document,
// the threads, and whether a document that fails stops the stream.
Kel::Json::LinesOptions StreamOptions(const LinesArgs& args, bool skip);

// "<stdin>" for "-", else the file's name, as messages name it.
std::string ShownName(const std::string& file);

// The documents of `file` (- for standard input), in order. Warnings are
// printed as each document is taken; a failed document is given with its
// error set, for the caller to report (PrintDecodeError).
class DocumentStream {
 public:
  DocumentStream(const std::string& file, const Kel::Json::LinesOptions& options);
  ~DocumentStream();
  DocumentStream(const DocumentStream&) = delete;
  DocumentStream& operator=(const DocumentStream&) = delete;
  // The next document; false at the end of the stream (or after a failed
  // document, unless the options skip them).
  bool Next(Kel::Json::LineDocument& doc);
  // The next document that decoded: each failed one on the way is reported
  // (PrintDecodeError) and remembered by Failed(). false at the end.
  bool NextDecoded(Kel::Json::LineDocument& doc);
  // Whether NextDecoded passed over a failed document.
  bool Failed() const { return failed_; }
  const std::string& File() const { return file_; }
  // The bytes of the stream read so far.
  std::size_t BytesRead() const { return bytes_; }

 private:
  // Reads the next block into the decoder, or closes it at the end.
  void ReadBlock();

  std::string file_;
  InputFile input_;
  Kel::Json::LineDecoder decoder_;
  std::unique_ptr<char[]> block_;
  std::size_t blockSize_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  bool failed_ = false;
};

// Standard output written as it grows, in large writes.
class StreamOutput {
 public:
  ~StreamOutput();  // writes what is left, errors ignored (Flush reports them)
  std::string& Text() { return text_; }
  // Writes the text when it is large enough to be worth a write.
  void Spill();
  // Writes it all now. Throws ToolError when standard output fails.
  void Flush();

 private:
  std::string text_;
};

}  // namespace KelTool

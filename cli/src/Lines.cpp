// Streams of documents (kel COMMAND --lines): the shared options, the
// stream read through the codec's line decoder, the output written as it
// comes.
#include "Lines.h"

#include <cstdint>
#include <iostream>

#include "Decoding.h"
#include "kel/Catalogue.h"

namespace KelTool {

void AddLinesOptions(CLI::App& command, LinesArgs& args, const char* keepGoing) {
  command.add_flag("--lines", args.lines,
                   "The input is a stream of documents, one per line (JSON Lines; blank lines "
                   "skipped, CRLF accepted); --max-bytes then bounds each document");
  command
      .add_option("--threads", args.threads,
                  "With --lines, the threads that decode documents (0: one per core)")
      ->capture_default_str();
  if (keepGoing != nullptr) command.add_flag("--keep-going", args.keepGoing, keepGoing);
}

Kel::Json::LinesOptions StreamOptions(const LinesArgs& args, bool skip) {
  Kel::LoadCatalogue();
  Kel::Json::LinesOptions options;
  options.type = DocumentType();  // a bad name before any input is read
  options.decode = DocumentOptions();
  // The tool's 0 is no limit; the stream's 0 its default.
  options.decode.maxBytes = MaxBytes() == 0 ? SIZE_MAX : MaxBytes();
  options.decode.threads = args.threads;
  options.onError =
      skip ? Kel::Json::LinesOptions::OnError::Skip : Kel::Json::LinesOptions::OnError::Stop;
  return options;
}

std::string ShownName(const std::string& file) { return file == "-" ? "<stdin>" : file; }

DocumentStream::DocumentStream(const std::string& file, const Kel::Json::LinesOptions& options)
    : file_(file),
      input_(file),
      decoder_(options),
      block_(new char[options.blockSize]),
      blockSize_(options.blockSize) {}

DocumentStream::~DocumentStream() = default;

bool DocumentStream::Next(Kel::Json::LineDocument& doc) {
  for (;;) {
    // The next block goes in before the decoder's threads run dry, not
    // after: fed only once it wants input, they would wait for every read.
    if (!closed_ && decoder_.ShouldFeed()) {
      ReadBlock();
      continue;
    }
    if (decoder_.Next(doc)) {
      for (const Kel::Json::Warning& warning : doc.warnings) PrintWarning(file_, warning);
      return true;
    }
    if (closed_ || !decoder_.WantsInput()) return false;
    ReadBlock();
  }
}

bool DocumentStream::NextDecoded(Kel::Json::LineDocument& doc) {
  while (Next(doc)) {
    if (!doc.error) return true;
    PrintDecodeError(file_, *doc.error);
    failed_ = true;
  }
  return false;
}

void DocumentStream::ReadBlock() {
  const std::size_t n = input_.Read(block_.get(), blockSize_);
  if (n == 0) {
    decoder_.Close();
    closed_ = true;
  } else {
    bytes_ += n;
    decoder_.Feed(std::string_view(block_.get(), n));
  }
}

StreamOutput::~StreamOutput() {
  if (!text_.empty()) std::cout << text_ << std::flush;
}

void StreamOutput::Spill() {
  if (text_.size() >= (std::size_t(1) << 16)) Flush();
}

void StreamOutput::Flush() {
  std::string text;
  text.swap(text_);  // written once, whatever happens
  WriteOutput("", text);
}

}  // namespace KelTool

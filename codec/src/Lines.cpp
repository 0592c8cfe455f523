// The drivers of the stream decoder (DecodeLines over a stream or a text)
// and EncodeLine, which writes what they read.
#include "kel/json/Lines.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <string>

namespace Kel {
namespace Json {

namespace {

// Every document the decoder has ready, to the callback; false once the
// callback has asked to stop.
bool Drain(LineDecoder& decoder, LineDocument& document, LinesSummary& summary,
           const std::function<bool(LineDocument&)>& callback) {
  while (decoder.Next(document)) {
    ++summary.documents;
    if (document.error) {
      ++summary.invalid;
    } else {
      ++summary.valid;
    }
    if (!callback(document)) return false;
  }
  return true;
}

}  // namespace

LinesSummary DecodeLines(std::istream& in, const LinesOptions& options,
                         const std::function<bool(LineDocument&)>& callback) {
  LinesSummary summary;
  LineDecoder decoder(options);
  LineDocument document;
  const std::size_t size = std::max<std::size_t>(options.blockSize, 1);
  std::unique_ptr<char[]> block(new char[size]);
  while (in) {
    in.read(block.get(), static_cast<std::streamsize>(size));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    decoder.Feed(std::string_view(block.get(), got));
    if (!Drain(decoder, document, summary, callback)) return summary;
  }
  decoder.Close();
  Drain(decoder, document, summary, callback);
  return summary;
}

LinesSummary DecodeLines(std::string_view text, const LinesOptions& options,
                         const std::function<bool(LineDocument&)>& callback) {
  LinesSummary summary;
  LineDecoder decoder(options);
  LineDocument document;
  // Fed a block at a time, so that only the documents in flight are held
  // besides the text.
  const std::size_t size = std::max<std::size_t>(options.blockSize, 1);
  for (std::size_t at = 0; at < text.size(); at += size) {
    decoder.Feed(text.substr(at, size));
    if (!Drain(decoder, document, summary, callback)) return summary;
  }
  decoder.Close();
  Drain(decoder, document, summary, callback);
  return summary;
}

void EncodeLine(std::string& out, const Pyrm::Any* value, const EncodeOptions& options) {
  EncodeOptions compact = options;
  compact.indent = false;
  const std::size_t size = out.size();
  EncodeTo(out, value, compact);
  try {
    out.push_back('\n');
  } catch (...) {
    out.resize(size);
    throw;
  }
}

}  // namespace Json
}  // namespace Kel

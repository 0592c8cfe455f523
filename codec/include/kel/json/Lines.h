// Streams of JSON documents: JSON Lines (one document per line) and
// concatenated JSON (documents one after another, separated by whitespace),
// decoded one document at a time, in input order, on as many threads as
// asked for, in bounded memory.
//
//   Kel::Json::LinesOptions options;
//   options.decode.threads = 0;  // all cores
//   auto summary = Kel::Json::DecodeLines(std::cin, options, [](Kel::Json::LineDocument& doc) {
//     if (doc.error) std::cerr << doc.line << ": " << doc.error->what() << '\n';
//     else use(doc.value);
//     return true;  // false stops early
//   });
//
// Each document is read as Decode reads one (the same values, errors and
// warnings), with the lines and columns of errors and warnings counted in
// the whole stream.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kel/json/Export.h"
#include "kel/json/Json.h"
#include "pyrm/Any.h"
#include "pyrm/Type.h"
#include "strob/Object.h"

namespace Kel {
namespace Json {

// The largest document of a stream when DecodeOptions::maxBytes is 0.
constexpr std::size_t kDefaultMaxLineBytes = std::size_t{64} << 20;

struct LinesOptions {
  // How each document is read. decode.maxBytes bounds one document (0:
  // kDefaultMaxLineBytes); decode.threads is the number of threads that
  // decode (1: the caller's own, in Next; 0: one per core).
  DecodeOptions decode;
  // Each document's expected type, as Decode(text, type) takes it (nullptr:
  // any data object naming its type with "_type").
  const Pyrm::Type* type = nullptr;
  // Stop: the first document that fails is the last one given. Skip: a
  // failed document is given (with its error) and decoding goes on.
  enum class OnError { Stop, Skip } onError = OnError::Stop;
  // false: JSON Lines, one document per line; blank lines (only spaces,
  // tabs and a CR) are skipped, a CR before the newline and a last line
  // without a newline are fine.
  // true: concatenated JSON, documents separated by whitespace, which may
  // span lines (pretty-printed) or share one ({"a":1} {"b":2}). Each
  // document is found by its brackets and strings; a scalar at the top
  // level (a number, `null`) ends at the next whitespace or bracket. After
  // a document whose end cannot be found (its brackets do not balance by
  // the end of the stream, or it grows past the limit) Skip mode goes on at
  // the next line that starts with '{' or '[' in its first column; after
  // any other failed document, just after it.
  bool concatenated = false;
  // Bytes the drivers feed the decoder at a time (read from a stream at a
  // time by the istream driver).
  std::size_t blockSize = std::size_t{1} << 20;
};

// One document of the stream.
struct LineDocument {
  std::size_t index = 0;             // 0-based among the documents (blank lines not counted)
  std::size_t line = 0;              // 1-based line of the stream where the document starts
  std::string_view text;             // the document's text, valid only until the next Next()
  Strob::Ref<Pyrm::Any> value;       // null when the document failed (or is `null`)
  std::vector<Warning> warnings;     // their lines are the stream's
  std::optional<DecodeError> error;  // set when the document failed; line and column of the stream
};

// The pull decoder: feed bytes, take documents in input order.
//
//   LineDecoder decoder(options);
//   LineDocument doc;
//   while (read a block) {
//     decoder.Feed(block);
//     while (decoder.Next(doc)) use(doc);
//   }
//   decoder.Close();
//   while (decoder.Next(doc)) use(doc);
//
// With decode.threads > 1 the documents decode on a pool of threads the
// decoder owns, in batches of up to 64 KiB of text, at most three batches
// per thread ahead of the caller: memory is bounded by those documents and
// their values plus the bytes fed and not yet taken. Feed and Next are
// called from one thread (the decoder is not shared). An exception thrown
// while decoding that is not a DecodeError (std::bad_alloc) reaches the
// caller from Next at that document's turn; in Stop mode it ends the
// stream as a failed document does.
class KEL_JSON_API LineDecoder {
 public:
  explicit LineDecoder(LinesOptions options = {});
  // Stops and joins its threads; documents not yet taken are dropped.
  ~LineDecoder();
  LineDecoder(const LineDecoder&) = delete;
  LineDecoder& operator=(const LineDecoder&) = delete;

  // More of the stream. Copies what it needs; a document larger than the
  // limit is not kept (only the bytes up to its end are looked at).
  void Feed(std::string_view bytes);
  // The end of the stream.
  void Close();
  // The next document in input order, waiting for its decode if needed.
  // false: nothing more until more is fed (or, after Close, the end). In
  // Stop mode a failed document is given (error set) and then Next gives
  // false for good; in Skip mode failed documents are given too and
  // decoding goes on.
  bool Next(LineDocument& out);
  // True when Next() would return false for lack of input.
  bool WantsInput() const;

  // The bytes the decoder holds for documents not yet complete (a test's
  // view of its bounded memory).
  std::size_t BufferedCapacity() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct LinesSummary {
  std::size_t documents = 0, valid = 0, invalid = 0;
};

// Drivers over LineDecoder: every document is passed to `callback` in
// order (failed ones with their error set, see LinesOptions::onError); the
// callback returns false to stop early. The istream driver reads
// options.blockSize bytes at a time. What the callback throws passes on
// (the decoder's threads are joined first).
KEL_JSON_API LinesSummary DecodeLines(std::istream& in, const LinesOptions& options,
                                      const std::function<bool(LineDocument&)>& callback);
KEL_JSON_API LinesSummary DecodeLines(std::string_view text, const LinesOptions& options,
                                      const std::function<bool(LineDocument&)>& callback);

// Appends `value` compact (options.indent is not looked at), then '\n'
// (a null value: "null\n"). On an exception `out` is left as it was.
KEL_JSON_API void EncodeLine(std::string& out, const Pyrm::Any* value,
                             const EncodeOptions& options = {});

}  // namespace Json
}  // namespace Kel

// The parts of the stream decoder (kel/json/Lines.h): the splitter that
// finds where documents start and end in the bytes fed (LinesSplit.cpp),
// and the batches of documents the pool decodes in order (LinesPool.cpp).
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kel/json/Json.h"

namespace Kel {
namespace Json {
namespace detail {

// Where the splitter sends what it finds. Each call returns false to stop
// the splitter for good (the rest of the stream is then not looked at).
class SplitSink {
 public:
  virtual ~SplitSink() = default;
  // A document: its text (valid during the call only), the line of the
  // stream it starts on and the column of its first byte.
  virtual bool Document(std::string_view text, std::size_t line, std::size_t column) = 0;
  // A document that grew past the limit before its end was found: it is
  // not kept, and the splitter passes over the rest of it.
  virtual bool Oversized(std::size_t line, std::size_t column) = 0;
};

// Finds the documents of a stream fed in pieces of any size. JSON Lines:
// a document per non-blank line (a CR before the newline dropped). Concatenated:
// documents found by their brackets and strings (see LinesOptions). Keeps
// only the bytes of the document not yet complete, never more than `limit`
// of them.
class LineSplitter {
 public:
  LineSplitter(bool concatenated, std::size_t limit, bool skip);
  void Feed(std::string_view bytes, SplitSink& sink);
  // The end of the stream: the last document, complete or not.
  void Close(SplitSink& sink);
  // The bytes held for the document not yet complete.
  std::size_t Capacity() const noexcept { return carry_.capacity(); }

 private:
  void FeedLines(std::string_view bytes, SplitSink& sink);
  void FeedConcatenated(std::string_view bytes, SplitSink& sink);
  bool EmitLine(std::string_view text, SplitSink& sink);
  bool EmitDocument(std::string_view text, SplitSink& sink);
  bool Oversized(SplitSink& sink);
  void Release();

  const bool concatenated_;
  const std::size_t limit_;
  const bool skip_;
  bool stopped_ = false;
  std::string carry_;     // the start of the document not yet complete
  std::size_t line_ = 1;  // the line of the next byte
  // JSON Lines: passing over the rest of a line too long to keep.
  bool skipLine_ = false;
  // Concatenated: the state of the scan between pieces.
  bool inDocument_ = false;
  bool scalar_ = false;    // a number or literal at the top level
  bool inString_ = false;  // inside a string
  bool escape_ = false;    // after a backslash in a string
  std::size_t depth_ = 0;
  std::size_t column_ = 1;       // the column of the next byte
  std::size_t startLine_ = 0;    // where the document being read starts
  std::size_t startColumn_ = 0;  //
  // After a document whose end cannot be found: waiting for a line that
  // starts with '{' or '[' in its first column.
  bool resync_ = false;
};

// One document of a batch, and what its decode gave.
struct LineEntry {
  std::size_t index = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t offset = 0;  // in the batch's text
  std::size_t length = 0;
  bool decoded = false;
  Strob::Ref<Pyrm::Any> value;
  std::vector<Warning> warnings;
  std::optional<DecodeError> error;
  std::exception_ptr failure;  // what the decode threw besides a DecodeError
};

// Documents decoded together by one thread: their texts one after another.
struct LineBatch {
  std::string text;
  std::vector<LineEntry> entries;
  std::size_t taken = 0;  // entries given to the caller
  bool done = false;      // decoded (by a pool thread)
};

// Decodes `entry` of `batch` as Decode does, then moves its errors' and
// warnings' places to the stream's. Never throws: what the decode throws
// is kept in the entry.
void DecodeEntry(const std::string& text, LineEntry& entry, const DecodeOptions& options,
                 const Pyrm::Type* type) noexcept;

}  // namespace detail
}  // namespace Json
}  // namespace Kel

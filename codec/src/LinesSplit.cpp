// The splitter of the stream decoder: where each document of a stream fed
// in pieces starts and ends. JSON Lines splits at newlines; concatenated
// JSON follows brackets and strings (escapes included), so that a
// document may span lines or share one with others. Only the start of the
// document not yet complete is kept between pieces, and never more than
// the limit of one document: the rest of a longer one is passed over.
#include <cstring>
#include <string>
#include <string_view>

#include "LinesImpl.h"

namespace Kel {
namespace Json {
namespace detail {

namespace {

// A carry buffer larger than this is given back once its document is done.
constexpr std::size_t kKeepCarryBytes = std::size_t{1} << 20;

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

LineSplitter::LineSplitter(bool concatenated, std::size_t limit, bool skip)
    : concatenated_(concatenated), limit_(limit), skip_(skip) {}

void LineSplitter::Feed(std::string_view bytes, SplitSink& sink) {
  if (stopped_ || bytes.empty()) return;
  if (concatenated_) {
    FeedConcatenated(bytes, sink);
  } else {
    FeedLines(bytes, sink);
  }
}

void LineSplitter::Release() {
  carry_.clear();
  if (carry_.capacity() > kKeepCarryBytes) std::string().swap(carry_);
}

bool LineSplitter::Oversized(SplitSink& sink) {
  Release();
  const std::size_t line = concatenated_ ? startLine_ : line_;
  const std::size_t column = concatenated_ ? startColumn_ : 1;
  // Without its end, a stop is the only way on in Stop mode.
  const bool go = sink.Oversized(line, column) && skip_;
  if (!go) stopped_ = true;
  return go;
}

// ---- JSON Lines ---------------------------------------------------------------

bool LineSplitter::EmitLine(std::string_view text, SplitSink& sink) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (IsBlank(text)) return true;
  if (text.size() > limit_) return Oversized(sink);
  if (!sink.Document(text, line_, 1)) {
    stopped_ = true;
    return false;
  }
  return true;
}

void LineSplitter::FeedLines(std::string_view bytes, SplitSink& sink) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const auto* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (skipLine_) {
      // The rest of a line too long to keep.
      if (newline == nullptr) return;
      skipLine_ = false;
      ++line_;
      p = newline + 1;
      continue;
    }
    const std::size_t length = (newline != nullptr ? newline : end) - p;
    // One byte more than the limit for a CR before the newline.
    if (carry_.size() + length > limit_ + 1) {
      if (!Oversized(sink)) return;
      if (newline == nullptr) {
        skipLine_ = true;
        return;
      }
      ++line_;
      p = newline + 1;
      continue;
    }
    if (newline == nullptr) {
      carry_.append(p, length);
      return;
    }
    bool go;
    if (carry_.empty()) {
      go = EmitLine(std::string_view(p, length), sink);
    } else {
      carry_.append(p, length);
      go = EmitLine(carry_, sink);
      Release();
    }
    if (!go) return;
    ++line_;
    p = newline + 1;
  }
}

// ---- Concatenated JSON -----------------------------------------------------------

bool LineSplitter::EmitDocument(std::string_view text, SplitSink& sink) {
  inDocument_ = false;
  if (text.size() > limit_) {
    if (!Oversized(sink)) return false;
    resync_ = true;
    return true;
  }
  const bool go = sink.Document(text, startLine_, startColumn_);
  Release();
  if (!go) stopped_ = true;
  return go;
}

void LineSplitter::FeedConcatenated(std::string_view bytes, SplitSink& sink) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  const char* start = p;  // where the document being read starts in this piece
  // The document that ends just before `at`: its text is the carried start
  // and this piece's part.
  const auto finish = [&](const char* at) {
    if (carry_.empty()) return EmitDocument(std::string_view(start, at - start), sink);
    if (carry_.size() + (at - start) > limit_) {
      inDocument_ = false;
      if (!Oversized(sink)) return false;
      resync_ = true;
      return true;
    }
    carry_.append(start, at - start);
    return EmitDocument(carry_, sink);
  };
  while (p < end) {
    const char c = *p;
    if (!inDocument_) {
      if (c == '\n') {
        ++line_;
        column_ = 1;
        ++p;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' ||
          (resync_ && (column_ != 1 || (c != '{' && c != '[')))) {
        ++column_;
        ++p;
        continue;
      }
      resync_ = false;
      inDocument_ = true;
      startLine_ = line_;
      startColumn_ = column_;
      start = p;
      depth_ = 0;
      inString_ = false;
      escape_ = false;
      scalar_ = false;
      ++p;
      ++column_;
      if (c == '{' || c == '[') {
        depth_ = 1;
      } else if (c == '"') {
        inString_ = true;
      } else if (c == '}' || c == ']') {
        // A closing bracket alone: a document of its own, which fails.
        if (!finish(p)) return;
      } else {
        scalar_ = true;
      }
      continue;
    }
    if (scalar_) {
      // A number or literal ends at whitespace or the start of anything else.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '[' || c == '}' ||
          c == ']' || c == '"') {
        if (!finish(p)) return;
        continue;  // `c` is looked at again, outside the document
      }
      ++p;
      ++column_;
      continue;
    }
    ++p;
    ++column_;
    if (c == '\n') {
      ++line_;
      column_ = 1;
    }
    if (inString_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (depth_ == 0 && !finish(p)) return;
      }
      continue;
    }
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      if (!finish(p)) return;
    }
  }
  if (!inDocument_) return;
  const std::size_t length = end - start;
  if (carry_.size() + length > limit_) {
    // Too long to keep: passed over up to the next line that starts a
    // document in its first column.
    inDocument_ = false;
    if (Oversized(sink)) resync_ = true;
    return;
  }
  carry_.append(start, length);
}

void LineSplitter::Close(SplitSink& sink) {
  while (!stopped_ && concatenated_ && inDocument_) {
    if (scalar_ || (depth_ == 0 && !inString_)) {
      EmitDocument(carry_, sink);
      break;
    }
    // Cut short: up to the next line that starts a document in its first
    // column, which is read after it.
    std::size_t cut = std::string::npos;
    for (std::size_t at = carry_.find('\n'); at != std::string::npos;
         at = carry_.find('\n', at + 1)) {
      if (at + 1 < carry_.size() && (carry_[at + 1] == '{' || carry_[at + 1] == '[')) {
        cut = at;
        break;
      }
    }
    if (cut == std::string::npos) {
      EmitDocument(carry_, sink);
      break;
    }
    std::string rest = carry_.substr(cut + 1);
    std::size_t lines = 1;
    for (std::size_t i = 0; i < cut; ++i) lines += carry_[i] == '\n' ? 1 : 0;
    carry_.resize(cut);
    if (!EmitDocument(carry_, sink)) break;
    line_ = startLine_ + lines;
    column_ = 1;
    FeedConcatenated(rest, sink);
  }
  if (!stopped_ && !concatenated_ && !skipLine_ && !carry_.empty()) {
    EmitLine(carry_, sink);
  }
  Release();
  stopped_ = true;
}

}  // namespace detail
}  // namespace Json
}  // namespace Kel

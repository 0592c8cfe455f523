// Streams of JSON documents (kel/json/Lines.h): JSON Lines and concatenated
// JSON, fed whole, a byte at a time and in blocks, through the pull decoder
// and both drivers, on one thread and on pools; errors and warnings at the
// stream's lines and columns, Stop and Skip, documents too large to hold,
// early stops, and what decoding throws. Uses the runtime's own classes
// only, so it runs on every schema (the thread-sanitizer build's included).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "kel/json/Json.h"
#include "kel/json/Lines.h"
#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"

namespace {

using Kel::Json::DecodeLines;
using Kel::Json::LineDecoder;
using Kel::Json::LineDocument;
using Kel::Json::LinesOptions;
using Kel::Json::LinesSummary;
using OnError = Kel::Json::LinesOptions::OnError;

// Three documents of different types; kPair carries a boxed int in its value.
const std::string kMessage = R"({"_type":"pyrm.LocalizableMessage","key":"k1","message":"hi"})";
const std::string kPair =
    R"({"_type":"pyrm.KeyAnyValue","key":"n","value":{"_type":"int","_value":5}})";
const std::string kFault =
    R"({"_type":"pyrm.fault.InvalidArgument","msg":"bad","invalidProperty":"x"})";
// A message whose key is a number: an error at column 46 of the document.
const std::string kBadKey = R"({"_type":"pyrm.LocalizableMessage","message":"m","key":1})";

// What the stream gave for one document, in a form to compare.
struct Seen {
  std::size_t index = 0;
  std::size_t line = 0;
  std::string text;
  std::string value;  // the value's compact JSON ("null" for none), "" when it failed
  std::string error;  // what(), "" when it did not fail
  std::vector<std::string> warnings;  // "line:column message"

  // Compares every field, so whole vectors of Seen can be compared with EXPECT_EQ.
  bool operator==(const Seen& other) const {
    return index == other.index && line == other.line && text == other.text &&
           value == other.value && error == other.error && warnings == other.warnings;
  }
};

// Lets gtest print a Seen when a comparison fails, showing the error in place of the value for a
// failed document.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  out << "#" << seen.index << " line " << seen.line << " [" << seen.text << "] -> "
      << (seen.error.empty() ? seen.value : "error " + seen.error);
  for (const std::string& warning : seen.warnings) out << " / " << warning;
  return out;
}

Seen See(const LineDocument& document) {
  Seen seen;
  seen.index = document.index;
  seen.line = document.line;
  // The text is copied so a Seen outlives the LineDocument, which ByPieces reuses for every Next.
  seen.text = std::string(document.text);
  if (document.error) {
    // A failed document must carry no value.
    EXPECT_FALSE(document.value) << seen.text;
    seen.error = document.error->what();
  } else {
    seen.value = Kel::Json::Encode(document.value.get());
  }
  for (const Kel::Json::Warning& warning : document.warnings) {
    // Warnings are kept as "line:column message", so tests can match their start with
    // rfind(prefix, 0).
    seen.warnings.push_back(std::to_string(warning.line) + ":" + std::to_string(warning.column) +
                            " " + warning.message);
  }
  return seen;
}

struct Outcome {
  std::vector<Seen> documents;
  LinesSummary summary;
};

Outcome ByText(const std::string& text, const LinesOptions& options) {
  Outcome outcome;
  // Returning true takes every document in the stream.
  outcome.summary = DecodeLines(std::string_view(text), options, [&](LineDocument& document) {
    outcome.documents.push_back(See(document));
    return true;
  });
  return outcome;
}

Outcome ByStream(const std::string& text, const LinesOptions& options) {
  Outcome outcome;
  std::istringstream in(text);
  // The same as ByText, through the istream overload.
  outcome.summary = DecodeLines(in, options, [&](LineDocument& document) {
    outcome.documents.push_back(See(document));
    return true;
  });
  return outcome;
}

// The pull decoder fed `chunk` bytes at a time, taking what it has after
// each piece.
std::vector<Seen> ByPieces(const std::string& text, const LinesOptions& options,
                           std::size_t chunk) {
  std::vector<Seen> seen;
  LineDecoder decoder(options);
  LineDocument document;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    // substr clamps the last piece, so it may be shorter than chunk.
    decoder.Feed(std::string_view(text).substr(at, chunk));
    while (decoder.Next(document)) seen.push_back(See(document));
  }
  // Close marks the end of input, so a last line without a newline can still be handed out. After
  // that the decoder must want no input, and Next must run dry.
  decoder.Close();
  EXPECT_FALSE(decoder.WantsInput());
  while (decoder.Next(document)) seen.push_back(See(document));
  EXPECT_FALSE(decoder.Next(document));
  return seen;
}

// Every way of feeding the text, on one thread and on pools, gives the
// same documents; returns them.
std::vector<Seen> Agreed(const std::string& text, LinesOptions options) {
  // The reference is one string_view pass with the options as given. Its summary must agree with
  // what was handed out: valid plus invalid documents make up the total.
  const Outcome reference = ByText(text, options);
  EXPECT_EQ(reference.summary.documents, reference.documents.size());
  std::size_t invalid = 0;
  for (const Seen& seen : reference.documents) invalid += seen.error.empty() ? 0 : 1;
  EXPECT_EQ(reference.summary.invalid, invalid);
  EXPECT_EQ(reference.summary.valid, reference.documents.size() - invalid);
  // Four thread counts times three block sizes times three drivers: 36 runs per call, each
  // compared with the reference. Blocks of 1 and 7 split tokens and CRLF pairs, and 1 << 20 is
  // larger than any text here.
  for (const unsigned threads : {1u, 2u, 3u, 8u}) {
    options.decode.threads = threads;
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      options.blockSize = block;
      const Outcome text_outcome = ByText(text, options);
      EXPECT_EQ(text_outcome.documents, reference.documents)
          << "string_view driver, threads " << threads << ", blocks of " << block;
      const Outcome stream_outcome = ByStream(text, options);
      EXPECT_EQ(stream_outcome.documents, reference.documents)
          << "istream driver, threads " << threads << ", blocks of " << block;
      EXPECT_EQ(stream_outcome.summary.valid, reference.summary.valid);
      // ByPieces uses block both as the option and as its piece size.
      EXPECT_EQ(ByPieces(text, options, block), reference.documents)
          << "LineDecoder, threads " << threads << ", pieces of " << block;
    }
  }
  return reference.documents;
}

// The error Decode gives for `document` alone, moved to `line`, `column`.
std::string ErrorAt(const std::string& document, std::size_t line, std::size_t column) {
  try {
    Kel::Json::Decode(document);
  } catch (const Kel::Json::DecodeError& error) {
    // Only the document's first line is offset by its starting column. An error at 1:10 of a
    // document that starts at 4:1 becomes 4:10, while an error on its second line keeps its
    // column.
    const std::size_t at_line = error.Line() + line - 1;
    const std::size_t at_column = error.Line() == 1 ? error.Column() + column - 1 : error.Column();
    // The place of an object left open, named in the message, moves too.
    std::string message = error.Message();
    const std::string opened = " opened at ";
    const std::size_t at = message.find(opened);
    if (at != std::string::npos) {
      std::size_t used = 0;
      const std::size_t start = at + opened.size();
      // used is the length of the line number, so colon is the index of the ':' that follows it.
      const std::size_t open_line = std::stoul(message.substr(start), &used);
      const std::size_t colon = start + used;
      const std::size_t open_column = std::stoul(message.substr(colon + 1), &used);
      const std::size_t end = colon + 1 + used;
      message.replace(start, end - start,
                      std::to_string(open_line + line - 1) + ":" +
                          std::to_string(open_column + (open_line == 1 ? column - 1 : 0)));
    }
    // Rebuilding the DecodeError gives what() the same form as the stream's own errors.
    return Kel::Json::DecodeError(message, error.Path(), at_line, at_column).what();
  }
  // The returned empty string never equals a real error, so the comparison fails as well.
  ADD_FAILURE() << "no error in " << document;
  return "";
}

std::string Compact(const std::string& document) {
  // A decode followed by an encode gives the compact form Seen keeps as a value.
  return Kel::Json::Encode(Kel::Json::Decode(document).get());
}

// A pretty-printed version of a document, used as input that spans several lines.
std::string Indented(const std::string& document) {
  Kel::Json::EncodeOptions options;
  options.indent = true;
  return Kel::Json::Encode(Kel::Json::Decode(document).get(), options);
}

// Expected: a document at `line` with `text` that decodes (or fails with
// ErrorAt(text, line, column)).
Seen Good(std::size_t index, std::size_t line, const std::string& text) {
  Seen seen;
  seen.index = index;
  seen.line = line;
  seen.text = text;
  // The document null is expected as the value "null" without being decoded.
  seen.value = text == "null" ? "null" : Compact(text);
  return seen;
}

// value stays "", as it does for a failed document.
Seen Bad(std::size_t index, std::size_t line, const std::string& text, std::string error) {
  Seen seen;
  seen.index = index;
  seen.line = line;
  seen.text = text;
  seen.error = std::move(error);
  return seen;
}

LinesOptions Options(OnError on_error, bool concatenated = false) {
  LinesOptions options;
  options.onError = on_error;
  options.concatenated = concatenated;
  return options;
}

TEST(JsonLines, LinesOfMixedTypesBlankLinesCrlfAndALastLineWithoutNewline) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      {"empty stream", "", {}},
      {"blank lines only", "\n \t\r\n\r\n\n", {}},
      {"mixed types",
       kMessage + "\n" + kPair + "\n" + kFault + "\n",
       {Good(0, 1, kMessage), Good(1, 2, kPair), Good(2, 3, kFault)}},
      {"blank lines skipped, not counted",
       "\n" + kMessage + "\n\n   \n" + kPair + "\n\t\n",
       {Good(0, 2, kMessage), Good(1, 5, kPair)}},
      {"CRLF", kMessage + "\r\n\r\n" + kFault + "\r\n", {Good(0, 1, kMessage), Good(1, 3, kFault)}},
      {"last line without a newline",
       kMessage + "\n" + kPair,
       {Good(0, 1, kMessage), Good(1, 2, kPair)}},
      {"last line CR without a newline",
       kMessage + "\n" + kPair + "\r",
       {Good(0, 1, kMessage), Good(1, 2, kPair)}},
      {"leading spaces kept in the text", "  " + kPair + "\n", {Good(0, 1, "  " + kPair)}},
      {"null document", "null\n" + kMessage, {Good(0, 1, "null"), Good(1, 2, kMessage)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no errors, Stop and Skip must give the same documents.
    EXPECT_EQ(Agreed(c.text, Options(OnError::Stop)), c.expected);
    EXPECT_EQ(Agreed(c.text, Options(OnError::Skip)), c.expected);
  }
}

TEST(JsonLines, ErrorsAtTheStreamsLinesAndColumnsInSkipAndStopModes) {
  // tru is not a JSON literal, so this line fails to parse.
  const std::string bad_json = R"({"_type":"pyrm.LocalizableMessage","key":tru})";
  struct Case {
    const char* name;
    LinesOptions options;
    std::string text;
    std::vector<Seen> expected;
  };
  const std::string first_and_last = bad_json + "\n" + kMessage + "\n\n" + kBadKey;
  const std::string middle = kMessage + "\r\n" + kBadKey + "\r\n" + kPair + "\r\n";
  // In Stop mode the failing document is still handed out, and nothing after it is.
  const Case cases[] = {
      {"first and last line, skip",
       Options(OnError::Skip),
       first_and_last,
       {Bad(0, 1, bad_json, ErrorAt(bad_json, 1, 1)), Good(1, 2, kMessage),
        Bad(2, 4, kBadKey, ErrorAt(kBadKey, 4, 1))}},
      {"first line, stop",
       Options(OnError::Stop),
       first_and_last,
       {Bad(0, 1, bad_json, ErrorAt(bad_json, 1, 1))}},
      {"last line, stop",
       Options(OnError::Stop),
       kMessage + "\n" + kPair + "\n" + kBadKey,
       {Good(0, 1, kMessage), Good(1, 2, kPair), Bad(2, 3, kBadKey, ErrorAt(kBadKey, 3, 1))}},
      {"middle, CRLF, skip",
       Options(OnError::Skip),
       middle,
       {Good(0, 1, kMessage), Bad(1, 2, kBadKey, ErrorAt(kBadKey, 2, 1)), Good(2, 3, kPair)}},
      {"middle, CRLF, stop",
       Options(OnError::Stop),
       middle,
       {Good(0, 1, kMessage), Bad(1, 2, kBadKey, ErrorAt(kBadKey, 2, 1))}},
      {"cut short",
       Options(OnError::Skip),
       kMessage + "\n{\"_type\":\"pyrm.KeyAnyValue\"\n" + kPair,
       {Good(0, 1, kMessage),
        Bad(1, 2, "{\"_type\":\"pyrm.KeyAnyValue\"",
            ErrorAt("{\"_type\":\"pyrm.KeyAnyValue\"", 2, 1)),
        Good(2, 3, kPair)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Agreed(c.text, c.options), c.expected);
  }
  EXPECT_NE(Agreed("\n  {\"_type\":\"pyrm.KeyAnyValue\"", Options(OnError::Stop))
                .at(0)
                .error.find("the object opened at 2:3 is closed"),
            std::string::npos);
  // The place is in what() and in the parts.
  LinesOptions options = Options(OnError::Skip);
  // With this setting both errors in the document are reported, as the size check below requires.
  options.decode.maxErrors = 0;
  const std::string two = R"({"_type":"pyrm.LocalizableMessage","key":1,"message":2})";
  std::vector<Kel::Json::DecodeError::Error> errors;
  DecodeLines("\n\n" + two, options, [&](LineDocument& document) {
    EXPECT_TRUE(document.error);
    if (document.error) errors = document.error->Errors();
    return true;
  });
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].line, 3u);
  // find gives the 0-based index of the colon, so +2 is the 1-based column of the 1 after it.
  EXPECT_EQ(errors[0].column, two.find(":1") + 2);
  EXPECT_EQ(errors[1].line, 3u);
  EXPECT_EQ(errors[1].column, two.find(":2") + 2);
}

TEST(JsonLines, WarningsAtTheStreamsLines) {
  LinesOptions options = Options(OnError::Skip);
  // The unknown member "colour" is expected to give one warning rather than stop the document.
  options.decode.strict = false;
  const std::string unknown = R"({"_type":"pyrm.LocalizableMessage","key":"k","colour":1})";
  const std::vector<Seen> seen = Agreed(kMessage + "\n\n" + unknown + "\n", options);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].warnings.empty());
  ASSERT_EQ(seen[1].warnings.size(), 1u);
  EXPECT_EQ(
      seen[1].warnings[0].rfind("3:" + std::to_string(unknown.find("\"colour\"") + 1) + " ", 0), 0u)
      << seen[1].warnings[0];
  // Concatenated: a document that starts inside a line, and one whose
  // warning is on its third line.
  options.concatenated = true;
  const std::string pretty =
      "{\n  \"_type\": \"pyrm.LocalizableMessage\",\n  \"colour\": 1,\n  \"key\": \"k\"\n}";
  const std::vector<Seen> more = Agreed("  " + kMessage + " " + unknown + "\n" + pretty, options);
  ASSERT_EQ(more.size(), 3u);
  ASSERT_EQ(more[1].warnings.size(), 1u);
  // Two spaces, then kMessage, then one space, then the offset of "colour" within unknown, plus 1
  // for a 1-based column.
  const std::size_t column = 2 + kMessage.size() + 1 + unknown.find("\"colour\"") + 1;
  EXPECT_EQ(more[1].warnings[0].rfind("1:" + std::to_string(column) + " ", 0), 0u)
      << more[1].warnings[0];
  ASSERT_EQ(more[2].warnings.size(), 1u);
  EXPECT_EQ(more[2].warnings[0].rfind("4:3 ", 0), 0u) << more[2].warnings[0];
}

TEST(JsonLines, ConcatenatedDocuments) {
  const std::string pretty_message = Indented(kMessage);
  const std::string pretty_pair = Indented(kPair);
  // Brackets and escaped quotes inside strings must not be taken for structure when documents are
  // split.
  const std::string tricky =
      R"({"_type":"pyrm.LocalizableMessage","key":"} ] { [ \" \\","message":"\\"})";
  // The number of lines pretty_message takes; the pair starts on the line after its last one.
  const std::size_t pair_lines =
      1 + static_cast<std::size_t>(std::count(pretty_message.begin(), pretty_message.end(), '\n'));
  struct Case {
    const char* name;
    LinesOptions options;
    std::string text;
    std::vector<Seen> expected;
  };
  // An object that is never closed. In Skip mode the stream takes up again at the next line that
  // starts a document.
  const std::string unbalanced = "{\"_type\": \"pyrm.LocalizableMessage\",\n  \"key\": \"k\"";
  const Case cases[] = {
      {"pretty-printed, one after another",
       Options(OnError::Stop, true),
       pretty_message + "\n" + pretty_pair + "\n",
       {Good(0, 1, pretty_message), Good(1, pair_lines + 1, pretty_pair)}},
      {"several on one line, no whitespace between",
       Options(OnError::Stop, true),
       kMessage + kPair + "  " + kFault,
       {Good(0, 1, kMessage), Good(1, 1, kPair), Good(2, 1, kFault)}},
      {"brackets and quotes in strings",
       Options(OnError::Stop, true),
       tricky + "\r\n" + tricky,
       {Good(0, 1, tricky), Good(1, 2, tricky)}},
      {"a scalar between objects",
       Options(OnError::Skip, true),
       kMessage + " 12 null" + kPair,
       {Good(0, 1, kMessage), Bad(1, 1, "12", ErrorAt("12", 1, kMessage.size() + 2)),
        Good(2, 1, "null"), Good(3, 1, kPair)}},
      {"an error on a later line of a document",
       Options(OnError::Skip, true),
       kPair + "\n{\n  \"_type\": \"pyrm.LocalizableMessage\",\n  \"key\": 1\n}\n" + kFault,
       {Good(0, 1, kPair),
        Bad(1, 2, "{\n  \"_type\": \"pyrm.LocalizableMessage\",\n  \"key\": 1\n}",
            ErrorAt("{\n  \"_type\": \"pyrm.LocalizableMessage\",\n  \"key\": 1\n}", 2, 1)),
        Good(2, 6, kFault)}},
      {"a stray closing bracket",
       Options(OnError::Skip, true),
       kMessage + "}\n" + kPair,
       {Good(0, 1, kMessage), Bad(1, 1, "}", ErrorAt("}", 1, kMessage.size() + 1)),
        Good(2, 2, kPair)}},
      {"unbalanced: goes on at the next line that starts a document",
       Options(OnError::Skip, true),
       unbalanced + "\n" + kPair + "\n" + kFault,
       {Bad(0, 1, unbalanced, ErrorAt(unbalanced, 1, 1)), Good(1, 3, kPair), Good(2, 4, kFault)}},
      {"unbalanced, stop",
       Options(OnError::Stop, true),
       unbalanced + "\n" + kPair,
       {Bad(0, 1, unbalanced, ErrorAt(unbalanced, 1, 1))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Agreed(c.text, c.options), c.expected);
  }
}

TEST(JsonLines, ExpectedTypeAndNull) {
  LinesOptions options = Options(OnError::Skip);
  // The expected type fills in the missing _type of an untyped document, a document of another
  // type fails, and null is let through.
  options.type = &Pyrm::Builtin::kLocalizableMessage;
  const std::string untyped = R"({"key":"a","message":"b"})";
  const std::vector<Seen> seen = Agreed(untyped + "\n" + kPair + "\nnull\n", options);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].value,
            Compact(R"({"_type":"pyrm.LocalizableMessage","key":"a","message":"b"})"));
  EXPECT_NE(seen[1].error, "");  // not a message
  EXPECT_EQ(seen[2].value, "null");
  // With null disallowed, the same null line becomes an error.
  options.decode.allowNull = false;
  EXPECT_NE(Agreed("null", options).at(0).error, "");
}

// A document beyond the limit is reported at its line, passed over without
// being held, and the next one is read.
TEST(JsonLines, OversizedDocumentsAreSkippedWithoutBeingHeld) {
  const std::size_t limit = 1000;
  std::string big = R"({"_type":"pyrm.LocalizableMessage","key":")";
  // Over 65 536 bytes, far beyond the limit of 1000.
  big.append(std::size_t{1} << 16, 'x');
  big += "\"}";
  const std::string message = "document on line 2 is larger than 1000 bytes";
  for (const bool concatenated : {false, true}) {
    SCOPED_TRACE(concatenated ? "concatenated" : "lines");
    LinesOptions options = Options(OnError::Skip, concatenated);
    options.decode.maxBytes = limit;
    const std::string text = kMessage + "\n" + big + "\n" + kPair + "\n";
    // The oversized document is not held, so its text is empty and its error is placed at 2:1.
    EXPECT_EQ(Agreed(text, options),
              (std::vector<Seen>{Good(0, 1, kMessage), Bad(1, 2, "", "2:1: " + message),
                                 Good(2, 3, kPair)}));
    options.onError = OnError::Stop;
    EXPECT_EQ(Agreed(text, options),
              (std::vector<Seen>{Good(0, 1, kMessage), Bad(1, 2, "", "2:1: " + message)}));
    // What the decoder holds stays within the limit, fed in small pieces or
    // in one.
    for (const std::size_t piece : {std::size_t{100}, std::size_t{4096}, text.size()}) {
      options.onError = OnError::Skip;
      LineDecoder decoder(options);
      LineDocument document;
      std::size_t most = 0;
      std::size_t documents = 0;
      for (std::size_t at = 0; at < text.size(); at += piece) {
        decoder.Feed(std::string_view(text).substr(at, piece));
        // Sampled after each Feed and before Next drains. Even when the whole text is fed in one
        // piece, what is held stays within 2064 bytes for a limit of 1000.
        most = std::max(most, decoder.BufferedCapacity());
        while (decoder.Next(document)) ++documents;
      }
      decoder.Close();
      while (decoder.Next(document)) ++documents;
      EXPECT_EQ(documents, 3u);
      EXPECT_LE(most, 2 * limit + 64) << "pieces of " << piece;
    }
  }
  // A document just within the limit (a CR before its newline is not
  // counted) is read.
  LinesOptions options = Options(OnError::Stop);
  // The limit equals kMessage's size, and the CR before the newline is not counted, so both lines
  // fit. One byte less fails the first line at 1:1.
  options.decode.maxBytes = kMessage.size();
  EXPECT_EQ(Agreed(kMessage + "\r\n" + kMessage, options),
            (std::vector<Seen>{Good(0, 1, kMessage), Good(1, 2, kMessage)}));
  options.decode.maxBytes = kMessage.size() - 1;
  EXPECT_EQ(
      Agreed(kMessage + "\r\n", options).at(0).error,
      "1:1: document on line 1 is larger than " + std::to_string(kMessage.size() - 1) + " bytes");
}

std::string ManyLines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // One document per line with its own key, k0 to k(count-1), so each document's line is its
    // index plus one.
    text += R"({"_type":"pyrm.LocalizableMessage","key":"k)" + std::to_string(i) + "\"}\n";
  }
  return text;
}

TEST(JsonLines, ThreadsMoreThanDocumentsAndAllCores) {
  for (const unsigned threads : {0u, 1u, 4u, 16u}) {
    LinesOptions options;
    options.decode.threads = threads;
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{2000}}) {
      std::vector<std::size_t> indexes;
      const std::string text = ManyLines(count);
      const LinesSummary summary = DecodeLines(text, options, [&](LineDocument& document) {
        indexes.push_back(document.index);
        EXPECT_EQ(document.line, document.index + 1);
        EXPECT_EQ(Compact(std::string(document.text)), Kel::Json::Encode(document.value.get()));
        return true;
      });
      EXPECT_EQ(summary.documents, count);
      EXPECT_EQ(summary.valid, count);
      ASSERT_EQ(indexes.size(), count);
      // Even on a pool, the callback sees the documents in stream order.
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(indexes[i], i);
    }
  }
}

TEST(JsonLines, EarlyStopAndExceptionsFromTheCallback) {
  const std::string text = ManyLines(5000);
  for (const unsigned threads : {1u, 2u, 4u}) {
    LinesOptions options;
    options.decode.threads = threads;
    options.blockSize = 4096;
    std::size_t calls = 0;
    const LinesSummary summary =
        DecodeLines(text, options, [&](LineDocument&) { return ++calls < 10; });
    EXPECT_EQ(calls, 10u);
    EXPECT_EQ(summary.documents, 10u);
    std::istringstream in(text);
    calls = 0;
    // An exception thrown on the hundredth call leaves DecodeLines, and no further call is made.
    EXPECT_THROW(DecodeLines(in, options,
                             [&](LineDocument&) -> bool {
                               if (++calls == 100) throw std::runtime_error("enough");
                               return true;
                             }),
                 std::runtime_error);
    EXPECT_EQ(calls, 100u);
    // A decoder dropped with documents in flight and not taken.
    LineDecoder decoder(options);
    decoder.Feed(text);
    LineDocument document;
    EXPECT_TRUE(decoder.Next(document));
  }
}

// A type whose instances cannot be made: its decodes throw what the
// factory throws, which is not a DecodeError.
std::atomic<int> gMade{0};
Pyrm::DataObject* Refuse() {
  ++gMade;
  throw std::length_error("no instance");
}
Pyrm::DataObjectType kRefused("test.Refused", &typeid(Pyrm::DataObject), nullptr, nullptr, nullptr,
                              0, sizeof(Pyrm::DataObject), &Refuse, false);

TEST(JsonLines, WhatDecodingThrowsReachesTheCallerInOrder) {
  for (const unsigned threads : {1u, 2u, 3u}) {
    for (const OnError on_error : {OnError::Skip, OnError::Stop}) {
      SCOPED_TRACE(threads);
      LinesOptions options = Options(on_error);
      options.decode.threads = threads;
      options.type = &kRefused;
      LineDecoder decoder(options);
      // Three empty objects that need an instance and so throw, and a null at index 2 that needs
      // none.
      decoder.Feed("{}\n{}\nnull\n{}\n");
      decoder.Close();
      LineDocument document;
      // The factory's exception comes out of Next in document order. In Stop mode the first one
      // ends the stream.
      EXPECT_THROW(decoder.Next(document), std::length_error);
      if (on_error == OnError::Stop) {
        EXPECT_FALSE(decoder.Next(document));
        continue;
      }
      // In Skip mode, document 1 throws too. The null at index 2 comes out with neither value nor
      // error, then document 3 throws and the stream ends.
      EXPECT_THROW(decoder.Next(document), std::length_error);
      ASSERT_TRUE(decoder.Next(document));
      EXPECT_EQ(document.index, 2u);
      EXPECT_FALSE(document.value);
      EXPECT_FALSE(document.error);
      EXPECT_THROW(decoder.Next(document), std::length_error);
      EXPECT_FALSE(decoder.Next(document));
    }
  }
  EXPECT_GT(gMade.load(), 0);
}

TEST(JsonLines, PullDecoderWantsInputAndStopsForGood) {
  LineDecoder decoder(Options(OnError::Stop));
  LineDocument document;
  // Before any input, the decoder wants input and has nothing to give.
  EXPECT_TRUE(decoder.WantsInput());
  EXPECT_FALSE(decoder.Next(document));
  decoder.Feed(kMessage.substr(0, 10));
  EXPECT_TRUE(decoder.WantsInput());
  EXPECT_FALSE(decoder.Next(document));
  decoder.Feed(kMessage.substr(10) + "\n" + kPair);  // the pair waits for its end
  // The message is whole now, so no input is wanted until it has been taken.
  EXPECT_FALSE(decoder.WantsInput());
  ASSERT_TRUE(decoder.Next(document));
  EXPECT_EQ(document.text, kMessage);
  EXPECT_TRUE(decoder.WantsInput());
  EXPECT_FALSE(decoder.Next(document));
  decoder.Feed("\nnot json\n" + kFault + "\n");
  ASSERT_TRUE(decoder.Next(document));
  EXPECT_EQ(document.text, kPair);
  ASSERT_TRUE(decoder.Next(document));
  EXPECT_TRUE(document.error);
  EXPECT_EQ(document.line, 3u);
  // Stop: nothing more, whatever is fed.
  EXPECT_FALSE(decoder.Next(document));
  decoder.Feed(kMessage + "\n");
  EXPECT_FALSE(decoder.Next(document));
  // Once stopped, fed input is ignored and none is wanted.
  EXPECT_FALSE(decoder.WantsInput());
}

TEST(JsonLines, EncodeLineWritesWhatDecodeLinesReads) {
  std::vector<Strob::Ref<Pyrm::Any>> values;
  for (const std::string& text : {kMessage, kPair, kFault})
    values.push_back(Kel::Json::Decode(text));
  values.emplace_back();  // null
  std::string out = "prefix\n";
  Kel::Json::EncodeOptions indented;
  indented.indent = true;
  // Each value is appended as one line ending in a newline. The expected text shows compact lines
  // even with indent set, and a null value gives "null".
  for (const auto& value : values) Kel::Json::EncodeLine(out, value.get(), indented);
  EXPECT_EQ(out, "prefix\n" + Compact(kMessage) + "\n" + Compact(kPair) + "\n" + Compact(kFault) +
                     "\nnull\n");
  std::vector<std::string> back;
  // substr(7) passes over "prefix\n", so only the appended lines are read back.
  DecodeLines(std::string_view(out).substr(7), LinesOptions(), [&](LineDocument& document) {
    back.push_back(Kel::Json::Encode(document.value.get()));
    return true;
  });
  EXPECT_EQ(back,
            (std::vector<std::string>{Compact(kMessage), Compact(kPair), Compact(kFault), "null"}));
}

}  // namespace

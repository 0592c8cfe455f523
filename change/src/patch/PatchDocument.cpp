// Reading a patch document into its operations.
#include "PatchDocument.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JsonReader.h"
#include "OperationFailure.h"
#include "kel/change/Patch.h"

namespace Kel {
namespace Change {
namespace detail {

namespace {

// Throws the PatchError of malformed JSON at its line and column (kept out
// of the reader's way).
[[noreturn, gnu::cold, gnu::noinline]] void Malformed(std::string_view text, const ReadError& error,
                                                      std::size_t index) {
  // The reader's position is a byte offset into the whole document, so line and column are counted
  // from the start of `text`, not from the start of the operation.
  std::size_t line = 0, column = 0;
  LineColumn(text, error.position, &line, &column);
  throw PatchError(
      "malformed JSON at byte " + std::to_string(error.position) + ": " + error.message, index,
      std::string(), std::string(), line, column);
}

}  // namespace

// Reads the whole array in one pass. Each member of an operation is matched by name. The operation
// is then checked for a known "op" and for the members its kind needs before it is kept. `index`
// counts the operations kept so far, so a PatchError names the operation being read.
Document ReadOperations(std::string_view text, std::size_t maxDepth) {
  Document document;
  std::vector<Operation>& ops = document.ops;
  std::string key;  // a member name that was escaped
  Reader reader(text, maxDepth);
  // Stays kDocument until the '[' is consumed, so an error before the first operation is about the
  // document.
  std::size_t index = PatchError::kDocument;
  try {
    // Peeking first gives a non-array a message about patches rather than the reader's bare
    // "expected [".
    if (reader.Peek() != '[') DocumentError("a patch is a JSON array of operations");
    reader.Expect('[', "[");
    bool more = !reader.Take(']');
    index = 0;
    while (more) {
      if (reader.Peek() != '{') DocumentError("an operation is a JSON object", index);
      Operation op;
      // Taken before the '{' is consumed, so it is the brace's own offset.
      op.start = reader.Position();
      reader.Expect('{', "{");
      bool hasOp = false;
      bool members = !reader.Take('}');
      while (members) {
        // `key` is reused for every name. The view points into `key` only when the name was
        // escaped, so it is valid only until the next name is read.
        const std::string_view name = reader.StringRef(key);
        reader.Expect(':', ":");
        auto stringMember = [&](const char* member, std::string_view& out) {
          if (reader.Peek() != '"') {
            DocumentError(std::string("\"") + member + "\" is not a string", index);
          }
          std::string escaped;
          // The view points into `text`, or into `escaped` when the string had escapes. `escaped`
          // dies with the lambda, so it is moved into the document's list, whose nodes never move.
          // The view is then taken again from the moved string, whose buffer may differ after the
          // move.
          out = reader.StringRef(escaped);
          if (out.data() == escaped.data()) {
            out = document.texts.emplace_front(std::move(escaped));
          }
        };
        // A member given twice is refused: readers that keep the first
        // and readers that keep the last would run different operations.
        auto once = [&](bool& seen, const char* member) {
          if (seen) DocumentError(std::string("duplicate member \"") + member + "\"", index);
          seen = true;
        };
        if (name == "op") {
          once(hasOp, "op");
          stringMember("op", op.name);
        } else if (name == "path") {
          once(op.hasPath, "path");
          stringMember("path", op.path);
        } else if (name == "from") {
          once(op.hasFrom, "from");
          stringMember("from", op.from);
        } else if (name == "value") {
          once(op.hasValue, "value");
          // The value stays raw JSON text and is not decoded here.
          op.value = reader.Value();
        } else {
          reader.Value();  // other members are ignored, as RFC 6902 wants
        }
        members = reader.Take(',');
        if (!members) reader.Expect('}', ", or }");
      }
      if (!hasOp) DocumentError("the operation has no \"op\"", index);
      static constexpr std::pair<std::string_view, OpKind> kOps[] = {
          {"add", OpKind::Add},   {"remove", OpKind::Remove}, {"replace", OpKind::Replace},
          {"move", OpKind::Move}, {"copy", OpKind::Copy},     {"test", OpKind::Test}};
      bool known = false;
      for (const auto& [opName, kind] : kOps) {
        if (op.name == opName) {
          op.kind = kind;
          op.name = opName;
          known = true;
          break;
        }
      }
      if (!known) DocumentError("unknown operation \"" + std::string(op.name) + "\"", index);
      if (!op.hasPath) DocumentError("the operation has no \"path\"", index);
      // "remove" needs only "path". Members a kind does not need, such as "from" on "add", are
      // kept but never required.
      const bool wantsValue =
          op.kind == OpKind::Add || op.kind == OpKind::Replace || op.kind == OpKind::Test;
      const bool wantsFrom = op.kind == OpKind::Move || op.kind == OpKind::Copy;
      if (wantsValue && !op.hasValue)
        DocumentError(std::string(op.name) + " needs a \"value\"", index);
      if (wantsFrom && !op.hasFrom)
        DocumentError(std::string(op.name) + " needs a \"from\"", index);
      ops.push_back(std::move(op));
      // Advanced before the separator is read, so a malformed ',' or ']' is reported against the
      // next operation's index.
      ++index;
      more = reader.Take(',');
      if (!more) reader.Expect(']', ", or ]");
    }
    if (!reader.AtEnd()) DocumentError("malformed JSON: content after the patch");
  } catch (const ReadError& error) {
    // Only reader errors are caught here. PatchErrors from DocumentError pass through unchanged.
    Malformed(text, error, index);
  }
  return document;
}

void LineColumn(std::string_view text, std::size_t offset, std::size_t* line, std::size_t* column) {
  // Clamping lets a position at the end of the text report the column just past the last byte.
  if (offset > text.size()) offset = text.size();
  std::size_t lines = 1, lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++lines;
      lineStart = i + 1;
    }
  }
  *line = lines;
  *column = offset - lineStart + 1;
}

}  // namespace detail
}  // namespace Change
}  // namespace Kel

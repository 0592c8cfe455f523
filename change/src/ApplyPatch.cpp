// Applying RFC 6902 patches to objects in place.
//
// The document is read whole first (a malformed one changes nothing). Then
// the operations run in order against the live graph, and every change
// records how to take it back in an undo log; when an operation fails (or
// memory runs out) the log is played backwards and the error is thrown.
//
// Every change is made so that taking it back cannot fail: whatever needs
// memory (the decoded value, a scratch object, a copy of a plain array,
// room in the log and in a data array) is obtained before the graph is
// touched, and the change itself and its undo only swap members, move
// counted pointers or shift items within capacity that is already there.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "kel/change/Patch.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"
#include "strob/DateTime.h"
#include "strob/Exception.h"

namespace Kel {
namespace Change {

namespace {

// Builds the text that what() returns. A document-level error (operation equal to
// PatchError::kDocument) reads "patch: message". Otherwise the operation's index comes first, and
// then its op and path in parentheses when an op is known, with an empty path shown as "". For
// example, operation 2, op "remove", path "" and message "the root cannot be removed" give
// `operation 2 (remove ""): the root cannot be removed`.
std::string PatchWhat(const std::string& message, std::size_t operation, const std::string& op,
                      const std::string& path) {
  if (operation == PatchError::kDocument) return "patch: " + message;
  std::string what = "operation " + std::to_string(operation);
  if (!op.empty()) {
    what += " (";
    what += op;
    what += ' ';
    what += path.empty() ? std::string("\"\"") : path;
    what += ')';
  }
  what += ": ";
  what += message;
  return what;
}

}  // namespace

// Keeps the message, the operation index, the op and the path separately for callers, and composes
// what() from them once, here.
PatchError::PatchError(std::string message, std::size_t operation, std::string op, std::string path)
    : Strob::Exception(PatchWhat(message, operation, op, path)),
      message_(std::move(message)),
      operation_(operation),
      op_(std::move(op)),
      path_(std::move(path)) {}

namespace {

using Pyrm::Any;
using Pyrm::ArrayType;
using Pyrm::DataArrayBase;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::Type;
using Pyrm::TypeKind;
using Strob::Ref;

// ---------------------------------------------------------------------------
// Failures of one operation; the driver adds the operation to the message.

struct Failure {
  // The bare message of one operation's failure. Run prefixes it with the operation's index, op
  // and pointer when it turns the failure into a PatchError.
  std::string message;
  // Whether the failure concerns the operation's "from" pointer rather than its "path". Run
  // reports op.from in place of op.path when this is set.
  bool atFrom;
};

// Every failure inside an operation goes through here with atFrom false. ResolveFrom and the copy
// and move cases set atFrom on the way out when the failure came from resolving or checking
// "from".
[[noreturn]] void Fail(std::string message) { throw Failure{std::move(message), false}; }

// ---------------------------------------------------------------------------
// The operations of the document.

enum class OpKind { Add, Remove, Replace, Move, Copy, Test };

// One operation as read from the document, before anything in the graph is touched. ReadOperations
// checks its members against its kind, so Apply can rely on the members that kind needs.
struct Operation {
  OpKind kind = OpKind::Add;
  std::string name;
  std::string path;
  std::string from;
  // A view into the patch text, so that text must outlive the operations; ApplyPatch keeps it
  // alive across both reading and applying.
  std::string_view value;  // raw JSON text, in the document's buffer
  // The has-flags tell a missing member from a present empty one: the path "" is the root and is
  // present.
  bool hasPath = false;
  bool hasFrom = false;
  bool hasValue = false;
};

// Strips trailing JSON whitespace, so a scalar or "null" compares as its bare token.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// ---------------------------------------------------------------------------
// A small reader of JSON text: the structure of the patch document, its
// strings, and the extent of each value (whose content the codec reads and
// checks when the value is decoded). Iterative, so nesting costs no stack.

struct ReadError {
  // The byte offset in the text being read at which reading stopped, which ReadOperations puts
  // into its message.
  std::string message;
  std::size_t position;
};

// A cursor (pos_) over one JSON text. Every public call skips whitespace first. Errors are thrown
// as ReadError: ReadOperations turns them into document errors, and Member turns them into
// operation failures. The reader only checks structure and string escapes; numbers are left for
// the codec to check.
class Reader {
 public:
  Reader(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

  // True only when nothing but whitespace remains, which lets callers refuse trailing content.
  bool AtEnd() {
    Space();
    return pos_ == text_.size();
  }
  // Whether the next character is `c` (consumed then).
  bool Take(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() {
    Space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void Expect(char c, const char* what) {
    if (!Take(c)) Error(std::string("expected ") + what);
  }
  // A string, unescaped.
  std::string String() {
    Expect('"', "a string");
    std::string out;
    for (;;) {
      const std::size_t run = PlainRun();
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= text_.size()) Error("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // PlainRun stops only at a quote, a backslash or a control byte. Once the closing quote is
      // ruled out here and the control byte refused, what was consumed is a backslash, and the
      // next byte names the escape.
      if (static_cast<unsigned char>(c) < 0x20) Error("control character in a string");
      if (pos_ >= text_.size()) Error("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = Hex4();
          // A high surrogate must be paired. A low surrogate that arrives without one is refused
          // in the else branch.
          if (code >= 0xd800 && code < 0xdc00) {
            if (text_.substr(pos_, 2) != "\\u") Error("lone surrogate in a string");
            pos_ += 2;
            const unsigned low = Hex4();
            if (low < 0xdc00 || low >= 0xe000) Error("lone surrogate in a string");
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          } else if (code >= 0xdc00 && code < 0xe000) {
            Error("lone surrogate in a string");
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          Error("bad escape in a string");
      }
    }
  }
  // Skips one value and returns its text.
  std::string_view Value() {
    Space();
    const std::size_t start = pos_;
    std::string nest;  // the closers of the open objects and arrays
    for (;;) {
      // A value starts here.
      const char c = Peek();
      if (c == '{' || c == '[') {
        ++pos_;
        // Checked before a level is opened. A maxDepth_ of 1 allows one level of container, and 0
        // refuses any container at all.
        if (nest.size() >= maxDepth_) Error("nested too deeply");
        const char close = c == '{' ? '}' : ']';
        // An empty container ends at once and falls through to the closing loop like a scalar.
        if (!Take(close)) {
          nest += close;
          if (close == '}') Key();
          continue;
        }
      } else if (c == '"') {
        SkipString();
      } else {
        Scalar();
      }
      // A value ended here: close what ends with it.
      for (;;) {
        // After each value, either the whole value is done, or a comma leads to the next item
        // (after a key, inside an object), or the innermost closer must follow.
        if (nest.empty()) return text_.substr(start, pos_ - start);
        if (Take(',')) {
          if (nest.back() == '}') Key();
          break;
        }
        if (!Take(nest.back())) Error(nest.back() == '}' ? "expected , or }" : "expected , or ]");
        nest.pop_back();
      }
    }
  }

 private:
  // Records the current position, which ReadOperations reports as the byte where reading failed.
  [[noreturn]] void Error(std::string message) const { throw ReadError{std::move(message), pos_}; }
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // The end of the run of characters from pos_ that stand for themselves
  // in a string.
  std::size_t PlainRun() const noexcept {
    std::size_t end = pos_;
    while (end < text_.size()) {
      const char c = text_[end];
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) break;
      ++end;
    }
    return end;
  }
  void Key() {
    SkipString();
    Expect(':', ":");
  }
  // A string, checked as String() checks it, without building it.
  void SkipString() {
    Expect('"', "a string");
    for (;;) {
      pos_ = PlainRun();
      if (pos_ >= text_.size()) Error("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return;
      if (static_cast<unsigned char>(c) < 0x20) Error("control character in a string");
      if (pos_ >= text_.size()) Error("unterminated string");
      const char e = text_[pos_++];
      if (e == 'u') {
        Hex4();
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        Error("bad escape in a string");
      }
    }
  }
  // Takes a run of word characters and checks only its shape: true, false and null exactly, or
  // anything starting with '-' or a digit. So "1x" passes here and is refused by the codec when
  // the value is decoded. On a bad token the position goes back to where the token began, so the
  // error points there.
  void Scalar() {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '.';
      if (!word) break;
      ++pos_;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (token == "true" || token == "false" || token == "null") return;
    if (!token.empty() && (token[0] == '-' || (token[0] >= '0' && token[0] <= '9'))) return;
    pos_ = start;
    Error("expected a value");
  }
  // Reads exactly four hexadecimal digits, in either case, into a value from 0 to 0xffff, and
  // fails when fewer than four bytes remain.
  unsigned Hex4() {
    if (pos_ + 4 > text_.size()) Error("bad \\u escape in a string");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        Error("bad \\u escape in a string");
      }
    }
    return code;
  }
  // Standard UTF-8 encoding, one to four bytes by range. For example, 0xe9 falls in the two-byte
  // range and becomes 0xc0|3 = 0xc3 followed by 0x80|0x29 = 0xa9.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // The text is borrowed, not owned; pos_ is the next unread byte.
  std::string_view text_;
  std::size_t maxDepth_;
  std::size_t pos_ = 0;
};

// With op and path empty, PatchWhat leaves out the parentheses. Passing an index names the
// operation; the default names the document.
[[noreturn]] void DocumentError(std::string message, std::size_t index = PatchError::kDocument) {
  throw PatchError(std::move(message), index, std::string(), std::string());
}

// Reads the whole document into operations before any change, so a malformed patch changes
// nothing. `index` is kDocument until the opening '[' has been read, and afterwards it is the
// operation being read. A reader error thrown midway is therefore reported with the operation it
// occurred in and the byte offset.
std::vector<Operation> ReadOperations(std::string_view text, std::size_t maxDepth) {
  std::vector<Operation> ops;
  Reader reader(text, maxDepth);
  std::size_t index = PatchError::kDocument;
  try {
    if (reader.Peek() != '[') DocumentError("a patch is a JSON array of operations");
    reader.Expect('[', "[");
    bool more = !reader.Take(']');
    index = 0;
    while (more) {
      // Peeking first gives a clearer message than Expect's generic "expected {".
      if (reader.Peek() != '{') DocumentError("an operation is a JSON object", index);
      reader.Expect('{', "{");
      Operation op;
      bool hasOp = false;
      bool members = !reader.Take('}');
      while (members) {
        const std::string key = reader.String();
        reader.Expect(':', ":");
        // The members op, path and from must be JSON strings, and each is stored unescaped. A
        // repeated member overwrites the earlier one.
        auto text = [&](const char* member, std::string& out) {
          if (reader.Peek() != '"') {
            DocumentError(std::string("\"") + member + "\" is not a string", index);
          }
          out = reader.String();
        };
        if (key == "op") {
          text("op", op.name);
          hasOp = true;
        } else if (key == "path") {
          text("path", op.path);
          op.hasPath = true;
        } else if (key == "from") {
          text("from", op.from);
          op.hasFrom = true;
        } else if (key == "value") {
          op.value = reader.Value();
          op.hasValue = true;
        } else {
          // Skipped members are still read through the reader, so malformed JSON inside them is
          // refused all the same.
          reader.Value();  // other members are ignored, as RFC 6902 wants
        }
        members = reader.Take(',');
        if (!members) reader.Expect('}', ", or }");
      }
      if (!hasOp) DocumentError("the operation has no \"op\"", index);
      // Operation names match exactly and are case-sensitive. A name not in the table leaves
      // `known` false.
      static const std::pair<const char*, OpKind> kOps[] = {
          {"add", OpKind::Add},   {"remove", OpKind::Remove}, {"replace", OpKind::Replace},
          {"move", OpKind::Move}, {"copy", OpKind::Copy},     {"test", OpKind::Test}};
      bool known = false;
      for (const auto& [name, kind] : kOps) {
        if (op.name == name) {
          op.kind = kind;
          known = true;
        }
      }
      if (!known) DocumentError("unknown operation \"" + op.name + "\"", index);
      // Every operation needs "path". "value" is needed only by add, replace and test, and "from"
      // only by move and copy; other members an operation does not use are accepted and ignored.
      if (!op.hasPath) DocumentError("the operation has no \"path\"", index);
      const bool wantsValue =
          op.kind == OpKind::Add || op.kind == OpKind::Replace || op.kind == OpKind::Test;
      const bool wantsFrom = op.kind == OpKind::Move || op.kind == OpKind::Copy;
      if (wantsValue && !op.hasValue) DocumentError(op.name + " needs a \"value\"", index);
      if (wantsFrom && !op.hasFrom) DocumentError(op.name + " needs a \"from\"", index);
      ops.push_back(std::move(op));
      ++index;
      more = reader.Take(',');
      if (!more) reader.Expect(']', ", or ]");
    }
    // Only whitespace may follow the closing ']'.
    if (!reader.AtEnd()) DocumentError("malformed JSON: content after the patch");
  } catch (const ReadError& error) {
    // PatchErrors thrown by DocumentError inside the try are not ReadErrors, so they pass through
    // unchanged. Only reader failures are rewrapped here.
    DocumentError("malformed JSON at byte " + std::to_string(error.position) + ": " + error.message,
                  index);
  }
  return ops;
}

// ---------------------------------------------------------------------------
// JSON Pointer

std::vector<std::string> SplitPointer(const std::string& pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  if (pointer[0] != '/') Fail("a JSON Pointer starts with \"/\" (or is \"\" for the root)");
  std::size_t start = 1;
  for (;;) {
    std::size_t end = pointer.find('/', start);
    if (end == std::string::npos) end = pointer.size();
    std::string& token = tokens.emplace_back(pointer, start, end - start);
    if (token.find('~') != std::string::npos) {
      std::string plain;
      for (std::size_t i = 0; i < token.size(); ++i) {
        const char next = i + 1 < token.size() ? token[i + 1] : '\0';
        if (token[i] != '~') {
          plain += token[i];
        } else if (next == '0' || next == '1') {
          plain += next == '0' ? '~' : '/';
          ++i;
        } else {
          Fail("\"~\" is followed by \"0\" or \"1\" in a JSON Pointer");
        }
      }
      token = std::move(plain);
    }
    if (end == pointer.size()) return tokens;
    start = end + 1;
  }
}

// The first `count` tokens of `pointer`, for messages ("the root" for none).
std::string Prefix(const std::string& pointer, std::size_t count) {
  if (count == 0) return "the root";
  std::size_t end = 0;
  for (std::size_t n = 0; n <= count && end != std::string::npos; ++n) {
    end = pointer.find('/', end + (n == 0 ? 0 : 1));
  }
  return pointer.substr(0, end);
}

// An array index: "0" or digits without a leading zero; false otherwise.
bool ParseIndex(const std::string& token, std::size_t* index) {
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return false;
  std::size_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  *index = value;
  return true;
}

// ---------------------------------------------------------------------------
// Places in the graph

enum class Where { Root, Field, Item, MoRefPart };

// The place a pointer names, which is enough to read, set or remove what is there. For an item in
// a null array field, parent is null, and holder and field identify where ArrayFor must create the
// array.
struct Location {
  Where where = Where::Root;
  // Root: the root. Field: the object. Item: the array (null when the array
  // field holding it is null). MoRefPart: the managed-object reference.
  Any* parent = nullptr;
  const FieldInfo* field = nullptr;      // Field; Item: the array field, if any
  DataObject* holder = nullptr;          // Item: the object whose field holds the array
  const ArrayType* arrayType = nullptr;  // Item
  std::size_t index = 0;                 // Item
  bool append = false;                   // Item: "-"
  bool moRefValue = false;               // MoRefPart: "value" (else "type")
};

// Items that are neither primitives nor enumerations are held as objects in a DataArrayBase. The
// other arrays keep a vector of plain elements, reached through WithPlain.
bool IsDataArray(const ArrayType* type) {
  const TypeKind kind = type->GetItemType()->GetKind();
  return kind != TypeKind::Primitive && kind != TypeKind::Enumeration;
}

// A null array counts as empty, matching the JSON form, which has no member for it.
std::size_t LengthOf(const Any* array) {
  return array == nullptr ? 0 : static_cast<const Pyrm::Collection*>(array)->GetCollectionLength();
}

const char* TypeNameOf(const Any* value) { return value->_GetType()->GetName(); }

// Walks the tokens from the root. Every token before the last must step into an object's reference
// or array field, or into an item of a data array. The last token names the place: a field, an
// item (its index may equal the length for "-"), or a part of a managed-object reference. The
// place itself need not exist yet; IsPresent and Put decide about that.
Location Resolve(Any* root, const std::string& pointer) {
  const std::vector<std::string> tokens = SplitPointer(pointer);
  Location loc;
  loc.parent = root;
  if (tokens.empty()) return loc;
  Any* current = root;
  DataObject* holder = nullptr;
  const FieldInfo* heldBy = nullptr;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    const bool last = i + 1 == tokens.size();
    auto here = [&] { return Prefix(pointer, i); };
    const Type* type = current != nullptr ? current->_GetType() : nullptr;
    // Only an array field may be null here and still be addressed, through its declared type. This
    // lets "/device/-" resolve on a null field so that add can create the array.
    if (current == nullptr && heldBy != nullptr && IsArrayKind(heldBy->kind)) {
      type = heldBy->type;  // a null array field reads as an empty array
    }
    if (type == nullptr) Fail("nothing is at " + here() + " (it is null)");
    if (type->GetKind() == TypeKind::Array) {
      const auto* arrayType = static_cast<const ArrayType*>(type);
      std::size_t index = 0;
      const bool append = token == "-";
      if (!append && !ParseIndex(token, &index)) {
        Fail("\"" + token + "\" is not an index of the array at " + here());
      }
      if (last) {
        loc.where = Where::Item;
        loc.parent = current;
        loc.field = heldBy;
        loc.holder = holder;
        loc.arrayType = arrayType;
        // "-" is resolved to the current length, so on an array of 3 items an append goes in at
        // index 3.
        loc.index = append ? LengthOf(current) : index;
        loc.append = append;
        return loc;
      }
      // Elements of a plain array hold no fields, so they can only be the last step.
      if (!IsDataArray(arrayType)) Fail("the items of the array at " + here() + " are values");
      const std::size_t length = LengthOf(current);
      if (append || index >= length) {
        Fail("index " + token + " is out of range for the array at " + here() + " of length " +
             std::to_string(length));
      }
      // An item is not held by a field, so a null item has no declared type and the next step
      // fails at the null check.
      current = static_cast<DataArrayBase*>(current)->GetAnyAt(index);
      holder = nullptr;
      heldBy = nullptr;
    } else if (type == &Pyrm::Builtin::kMoRef) {
      if (token != "type" && token != "value") {
        Fail("a managed-object reference (at " + here() + ") has no member \"" + token +
             "\", only \"type\" and \"value\"");
      }
      if (!last) Fail("\"" + token + "\" of the reference at " + here() + " is a string");
      loc.where = Where::MoRefPart;
      loc.parent = current;
      loc.moRefValue = token == "value";
      return loc;
    } else if (type->GetKind() == TypeKind::DataObject) {
      auto* object = static_cast<DataObject*>(current);
      const FieldInfo* field = object->_GetDataType()->FindField(token.c_str());
      if (field == nullptr) Fail(std::string(type->GetName()) + " has no field \"" + token + "\"");
      if (last) {
        loc.where = Where::Field;
        loc.parent = object;
        loc.field = field;
        return loc;
      }
      if (IsArrayKind(field->kind)) {
        current = field->GetArray(object);
        holder = object;
        heldBy = field;
      } else if (IsReferenceKind(field->kind)) {
        current = field->GetReference(object);
        holder = nullptr;
        heldBy = field;
      } else {
        Fail("field \"" + token + "\" of " + type->GetName() + " holds a value: nothing is in it");
      }
    } else {
      Fail("the inside of a " + std::string(type->GetName()) + " (at " + here() +
           ") is not addressable: replace it whole");
    }
  }
  return loc;  // not reached
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<Strob::Optional<T>> : std::true_type {};

// Whether a field holds something the JSON form writes.
bool ValueIsSet(const FieldInfo& field, const DataObject* object) {
  return Pyrm::VisitField(field, object, [](const FieldInfo&, const auto& member) -> bool {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
      return member.IsSet();
    } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
      const Any* held = member.Get();
      return held != nullptr && (!member.IsArray() || LengthOf(held) != 0);
    } else if constexpr (IsOptional<M>::value) {
      return member.has_value();
    } else {
      return true;
    }
  });
}

// Whether the place holds a value (the JSON form has a member there).
bool IsPresent(const Location& loc) {
  switch (loc.where) {
    case Where::Root:
    case Where::MoRefPart:
      return true;
    case Where::Field:
      return ValueIsSet(*loc.field, static_cast<DataObject*>(loc.parent));
    case Where::Item:
      // An item is present only at an index below the length, so "-" never names an existing item.
      return !loc.append && loc.index < LengthOf(loc.parent);
  }
  return false;
}

// Used by replace, remove, test, and by copy and move on "from", which RFC 6902 requires to name
// an existing value. Add skips this check.
void RequirePresent(const Location& loc, const std::string& pointer) {
  if (IsPresent(loc)) return;
  if (loc.where == Where::Item) {
    if (loc.append) Fail("\"-\" names no item (it is past the end of the array)");
    Fail("index " + std::to_string(loc.index) + " is out of range for an array of length " +
         std::to_string(LengthOf(loc.parent)));
  }
  Fail("no member at " + pointer + " (the field is unset, null or empty)");
}

// ---------------------------------------------------------------------------
// Plain arrays, by element type

template <class F>
void WithPlain(const Type* itemType, F&& f) {
  using namespace Pyrm::Builtin;
  // Calls `f` with a null pointer whose pointee type is the element type of the plain array, so
  // one generic lambda can handle every element type. Enumerations go through their 32-bit values.
  // Any other item type fails before `f` runs.
  if (itemType->GetKind() == TypeKind::Enumeration) {
    f(static_cast<std::int32_t*>(nullptr));
  } else if (itemType == &kInt) {
    f(static_cast<int*>(nullptr));
  } else if (itemType == &kLong) {
    f(static_cast<long*>(nullptr));
  } else if (itemType == &kShort) {
    f(static_cast<short*>(nullptr));
  } else if (itemType == &kByte) {
    f(static_cast<signed char*>(nullptr));
  } else if (itemType == &kDouble) {
    f(static_cast<double*>(nullptr));
  } else if (itemType == &kString) {
    f(static_cast<std::string*>(nullptr));
  } else if (itemType == &kTypeName) {
    f(static_cast<Pyrm::TypeName*>(nullptr));
  } else if (itemType == &kPropertyPath) {
    f(static_cast<Pyrm::PropertyPath*>(nullptr));
  } else if (itemType == &kUri) {
    f(static_cast<Pyrm::Uri*>(nullptr));
  } else {
    Fail(std::string("arrays of ") + itemType->GetName() + " cannot be changed");
  }
}

// Arrays of enumerations are reached as arrays of their 32-bit values, as
// the runtime reaches enumeration fields.
template <class P>
std::vector<P>& Elements(Any* array) {
  // Assumes `array` holds elements of P, as WithPlain chooses from the item type.
  return static_cast<Pyrm::Array<P>*>(array)->GetElements();
}

// Swapping two vectors exchanges their buffers without allocating, so it can serve as both a
// change and its own undo.
template <class P>
void SwapElements(Any* a, Any* b) noexcept {
  Elements<P>(a).swap(Elements<P>(b));
}

// Equal as the patch's "test" sees values: floating point by value, with
// a NaN equal to a NaN (the JSON form has one NaN).
template <class V>
bool Same(const V& a, const V& b) {
  // A NaN equals a NaN, as the header's comment says. A NaN and a number are still different.
  if constexpr (std::is_floating_point_v<V>) {
    return a == b || (std::isnan(a) && std::isnan(b));
  } else {
    return a == b;
  }
}
// Two unset optionals are the same. A set one and an unset one differ, and two set ones compare
// their values.
template <class V>
bool Same(const Strob::Optional<V>& a, const Strob::Optional<V>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || Same(*a, *b);
}

// ---------------------------------------------------------------------------
// The undo log

// Swaps the member of `field` between two instances of its class.
void SwapMember(const FieldInfo& field, DataObject* a, DataObject* b) noexcept {
  // Exchanges one member of two instances of the same class, by kind, without allocating. The
  // change and its undo are then the same call, which is why it can be noexcept.
  switch (field.kind) {
#define KEL_CHANGE_SWAP_VALUE(Kind, V)          \
  case FieldKind::Kind: {                       \
    using std::swap;                            \
    swap(field.Value<V>(a), field.Value<V>(b)); \
    return;                                     \
  }
    // Expands to one swap case for each value-field kind the macro lists, comparing through
    // Value<V>.
    PYRM_FOR_EACH_VALUE_FIELD_KIND(KEL_CHANGE_SWAP_VALUE)
#undef KEL_CHANGE_SWAP_VALUE
    case FieldKind::Enum: {
      const std::int32_t value = field.GetEnum(a);
      field.SetEnum(a, field.GetEnum(b));
      field.SetEnum(b, value);
      return;
    }
    case FieldKind::OptionalEnum: {
      const bool set = field.IsOptionalEnumSet(a);
      const std::int32_t value = field.GetEnum(a);
      field.SetOptionalEnum(a, field.IsOptionalEnumSet(b), field.GetEnum(b));
      field.SetOptionalEnum(b, set, value);
      return;
    }
    case FieldKind::Data:
    case FieldKind::MoRef:
    case FieldKind::AnyRef: {
      // x and y keep both objects counted across the two sets, so neither is left without a holder
      // between them.
      Ref<Any> x(field.GetReference(a));
      Ref<Any> y(field.GetReference(b));
      field.SetReference(a, y.get());
      field.SetReference(b, x.get());
      return;
    }
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray: {
      Ref<Any> x(field.GetArray(a));
      Ref<Any> y(field.GetArray(b));
      field.SetArray(a, y.get());
      field.SetArray(b, x.get());
      return;
    }
  }
}

// Swaps every field, inherited ones included (GetAllField), so `a` and `b` must be instances of
// one class. PutRoot uses this to give the root a decoded value's members while it keeps its
// identity.
void SwapAllMembers(DataObject* a, DataObject* b) noexcept {
  const DataObjectType* type = a->_GetDataType();
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    SwapMember(type->GetAllField(i), a, b);
  }
}

// Puts `item` (held by the caller; null allowed) at `index` of `array`,
// which has room for one more item and accepts it.
void InsertWithinCapacity(DataArrayBase* array, std::size_t index, Any* item) noexcept {
  const std::size_t length = array->GetLength();
  array->AppendAny(item);
  for (std::size_t k = length; k > index; --k) array->SetAnyAt(k, array->GetAnyAt(k - 1));
  array->SetAnyAt(index, item);
}

// One entry of the undo log. `kind` picks the restoring action in Run, and the other members carry
// what that action needs. The Ref members keep the target and the old value alive until the patch
// ends or is rolled back.
struct Undo {
  enum Kind {
    kSwapMember,
    kSwapAll,
    kRestoreHeld,
    kRemoveItem,
    kInsertItem,
    kSetItem,
    kSwapPlain,
    kMoRefText,
    kRestoreBytes,
    kSwapText,
    kSwapOptionalText
  };
  Kind kind;
  Ref<Any> target;  // kept alive until the patch is done
  Ref<Any> other;   // the scratch object, old value, removed item or old elements
  const FieldInfo* field = nullptr;
  std::size_t index = 0;
  void (*swapPlain)(Any*, Any*) noexcept = nullptr;
  std::string text;  // kMoRefText: the old text, which fits the member's capacity;
                     // kSwapText: the old string
  bool moRefValue = false;
  Strob::Optional<std::string> optionalText{};  // kSwapOptionalText: the old value
  std::size_t size = 0;                         // kRestoreBytes: the old member's bytes
  // Holds the old member's bytes for kRestoreBytes; the static_assert below checks that every kind
  // restored this way fits.
  unsigned char bytes[32] = {};

  // Each case is the inverse of one kind of change, made only of swaps, counted-pointer moves,
  // byte copies or shifts within capacity already there, so rollback cannot throw.
  void Run() noexcept {
    switch (kind) {
      case kSwapMember:
        SwapMember(*field, static_cast<DataObject*>(target.get()),
                   static_cast<DataObject*>(other.get()));
        return;
      case kSwapAll:
        SwapAllMembers(static_cast<DataObject*>(target.get()),
                       static_cast<DataObject*>(other.get()));
        return;
      case kRestoreHeld:
        if (IsArrayKind(field->kind)) {
          field->SetArray(static_cast<DataObject*>(target.get()), other.get());
        } else {
          field->SetReference(static_cast<DataObject*>(target.get()), other.get());
        }
        return;
      // Undoes an insertion: the inserted item leaves at the index it was put at.
      case kRemoveItem:
        static_cast<DataArrayBase*>(target.get())->RemoveAt(index);
        return;
      // Undoes a removal: `other` holds the removed item, which goes back at its old index.
      case kInsertItem:
        InsertWithinCapacity(static_cast<DataArrayBase*>(target.get()), index, other.get());
        return;
      case kSetItem:
        static_cast<DataArrayBase*>(target.get())->SetAnyAt(index, other.get());
        return;
      // The swap function stored with the entry is the element-type instantiation chosen when the
      // change was made. Swapping again returns the old elements.
      case kSwapPlain:
        swapPlain(target.get(), other.get());
        return;
      case kMoRefText: {
        auto* moRef = static_cast<Pyrm::MoRef*>(target.get());
        if (moRefValue) {
          moRef->SetId(text);
        } else {
          moRef->SetTypeName(text);
        }
        return;
      }
      // Copies the saved bytes over the member. This is only used for kinds PlainMemberSize
      // accepts, which hold no heap blocks.
      case kRestoreBytes:
        std::memcpy(field->Address(static_cast<DataObject*>(target.get())), bytes, size);
        return;
      case kSwapText:
        field->Value<std::string>(static_cast<DataObject*>(target.get())).swap(text);
        return;
      case kSwapOptionalText:
        std::swap(
            field->Value<Strob::Optional<std::string>>(static_cast<DataObject*>(target.get())),
            optionalText);
        return;
    }
  }
};

// The size of a member that is restored by its bytes, or 0 for kinds that
// are not (those holding heap blocks).
std::size_t PlainMemberSize(FieldKind kind) noexcept {
  // A size is given only for members whose bytes can be copied back as they are. Strings and held
  // objects get 0 and are restored by swapping instead.
  switch (kind) {
    case FieldKind::Bool:
      return sizeof(bool);
    case FieldKind::Byte:
      return sizeof(signed char);
    case FieldKind::Short:
      return sizeof(short);
    case FieldKind::Int:
      return sizeof(int);
    case FieldKind::Long:
      return sizeof(long);
    case FieldKind::Enum:
      return sizeof(std::int32_t);
    case FieldKind::OptionalBool:
      return sizeof(Strob::Optional<bool>);
    case FieldKind::OptionalShort:
      return sizeof(Strob::Optional<short>);
    case FieldKind::OptionalInt:
      return sizeof(Strob::Optional<int>);
    case FieldKind::OptionalLong:
      return sizeof(Strob::Optional<long>);
    case FieldKind::OptionalEnum:
      return sizeof(Strob::Optional<std::int32_t>);
    case FieldKind::Float:
      return sizeof(float);
    case FieldKind::Double:
      return sizeof(double);
    case FieldKind::OptionalFloat:
      return sizeof(Strob::Optional<float>);
    case FieldKind::DateTime:
      return sizeof(Strob::System::DateTime);
    case FieldKind::OptionalDateTime:
      return sizeof(Strob::Optional<Strob::System::DateTime>);
    default:
      return 0;
  }
}
template <class... V>
constexpr bool RestorableByBytes() {
  // True when every listed type is trivially copyable and fits the 32 bytes of Undo::bytes.
  return ((std::is_trivially_copyable_v<V> && sizeof(V) <= 32) && ...);
}
// Checked at compile time, so a member kind larger than the undo entry cannot be restored by bytes
// without notice.
static_assert(
    RestorableByBytes<bool, signed char, short, int, long, float, double, std::int32_t,
                      Strob::System::DateTime, Strob::Optional<bool>, Strob::Optional<short>,
                      Strob::Optional<int>, Strob::Optional<long>, Strob::Optional<float>,
                      Strob::Optional<std::int32_t>, Strob::Optional<Strob::System::DateTime>>(),
    "an undo entry holds the bytes of the plain members");

// A JSON integer (no fraction, exponent or leading zero) within [min, max].
bool ReadInteger(std::string_view text, long long min, long long max, long long* out) {
  // Takes only what the codec would read as an integer of the range. Anything else, such as "-0",
  // "007", "1.0", "1e3" or an out-of-range value like 200 for a byte, returns false and is left to
  // the codec, which gives its own message.
  if (text.empty()) return false;
  const std::size_t digits = text[0] == '-' ? 1 : 0;
  // "-0" is left to the codec, as a leading zero is.
  if (digits >= text.size() || (text[digits] == '0' && text.size() > 1)) return false;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

// A JSON number (the grammar of RFC 8259) read as F, correctly rounded;
// false for other text and for numbers out of F's range.
template <class F>
bool ReadNumber(std::string_view text, F* out) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t first = i;
  const std::size_t whole = digits();
  if (whole == 0 || (whole > 1 && text[first] == '0')) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != text.size()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

// The content of a JSON string of printable ASCII without escapes, which
// is its value; false for any other text.
bool ReadPlainString(std::string_view text, std::string_view* out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  *out = text;
  return true;
}

// ---------------------------------------------------------------------------
// The applier

struct Value {
  std::string_view json;  // used when `held` is not
  Ref<Any> held;          // an object, array or boxed value to store as it is
  bool isHeld = false;
};

// The JSON literal null, ignoring trailing whitespace.
bool IsNullText(std::string_view text) { return TrimRight(text) == "null"; }

// Applies the operations to one root and keeps the undo log. Every write path follows the same
// order: decode, copy or reserve what is needed, Record an entry, then make the change with no
// allocation. A failure at any point then leaves only finished changes in the log, and Rollback
// can reverse them.
class Applier {
 public:
  Applier(Any& root, const PatchOptions& options) : root_(&root) {
    // The patch's depth limit also bounds every value the codec decodes.
    decode_.maxDepth = options.maxDepth;
  }

  // `index` stays on the failing operation when an exception escapes, so the PatchError names it.
  // Failures, decode errors and encode errors become PatchErrors. Anything else, such as
  // std::bad_alloc, is rethrown as it is, after the rollback.
  void Run(const std::vector<Operation>& ops) {
    std::size_t index = 0;
    try {
      for (; index < ops.size(); ++index) Apply(ops[index]);
    } catch (const Failure& failure) {
      Rollback();
      const Operation& op = ops[index];
      throw PatchError(failure.message, index, op.name, failure.atFrom ? op.from : op.path);
    } catch (const Json::DecodeError& error) {
      Rollback();
      const Operation& op = ops[index];
      throw PatchError("bad value: " + std::string(error.what()), index, op.name, op.path);
    } catch (const Json::EncodeError& error) {
      Rollback();
      const Operation& op = ops[index];
      throw PatchError("value cannot be read: " + std::string(error.what()), index, op.name,
                       op.path);
    } catch (...) {
      Rollback();
      throw;
    }
  }

 private:
  // Runs from the last entry to the first, because each entry restores the state that came just
  // before its change. The log is cleared, so a later rollback cannot undo twice.
  void Rollback() noexcept {
    for (std::size_t i = log_.size(); i-- > 0;) log_[i].Run();
    log_.clear();
  }
  // Room for one more entry, before the change it records.
  Undo& Record(Undo::Kind kind, Any* target) {
    log_.reserve(log_.size() + 1 > log_.capacity() ? log_.capacity() * 2 + 8 : log_.capacity());
    return NewEntry(kind, target);
  }
  Undo& NewEntry(Undo::Kind kind, Any* target) noexcept {
    log_.push_back(Undo{kind, Ref<Any>(target), Ref<Any>(), nullptr, 0, nullptr, {}, false});
    return log_.back();
  }

  // Failures while resolving "from" are marked, so the error names that pointer.
  Location ResolveFrom(const std::string& pointer) {
    try {
      return Resolve(root_, pointer);
    } catch (Failure& failure) {
      failure.atFrom = true;
      throw;
    }
  }

  // RFC 6902 semantics. Add inserts into arrays and sets fields. Replace, remove and test first
  // require the place to exist. Copy and move read "from" before "path" is resolved. For move, the
  // value is removed before "path" is resolved, so an array index in "path" counts the items after
  // the removal.
  void Apply(const Operation& op) {
    switch (op.kind) {
      case OpKind::Add: {
        const Location loc = Resolve(root_, op.path);
        Put(loc, Value{op.value, Ref<Any>(), false}, true);
        return;
      }
      case OpKind::Replace: {
        const Location loc = Resolve(root_, op.path);
        RequirePresent(loc, op.path);
        Put(loc, Value{op.value, Ref<Any>(), false}, false);
        return;
      }
      case OpKind::Remove: {
        const Location loc = Resolve(root_, op.path);
        RequirePresent(loc, op.path);
        Remove(loc);
        return;
      }
      case OpKind::Test: {
        const Location loc = Resolve(root_, op.path);
        RequirePresent(loc, op.path);
        if (!Matches(loc, op.value)) Fail("test failed: the value differs");
        return;
      }
      case OpKind::Copy: {
        const Location from = ResolveFrom(op.from);
        try {
          RequirePresent(from, op.from);
        } catch (Failure& failure) {
          failure.atFrom = true;
          throw;
        }
        Value value = ValueAt(from, true);
        Put(Resolve(root_, op.path), std::move(value), true);
        return;
      }
      case OpKind::Move: {
        const Location from = ResolveFrom(op.from);
        try {
          RequirePresent(from, op.from);
        } catch (Failure& failure) {
          failure.atFrom = true;
          throw;
        }
        // Moving a value onto itself changes nothing.
        if (op.path == op.from) return;
        // Appending "/" keeps "/ab" from counting as inside "/a": with from "/a", "/a/b" is
        // refused and "/ab" is allowed.
        if (op.path.compare(0, op.from.size() + 1, op.from + "/") == 0) {
          Fail("a value cannot be moved into itself (from " + op.from + ")");
        }
        // Move takes the held object itself, not a copy. The Ref in `value` keeps it alive once
        // Remove has dropped it from its old place.
        Value value = ValueAt(from, false);
        Remove(from);
        Put(Resolve(root_, op.path), std::move(value), true);
        return;
      }
    }
  }

  // -- reading ----------------------------------------------------------------

  // The value at a present place: the held object itself (a copy when
  // `copy`), or its JSON text.
  Value ValueAt(const Location& loc, bool copy) {
    Value value;
    Any* held = nullptr;
    bool isHeld = false;
    if (loc.where == Where::Field &&
        (IsReferenceKind(loc.field->kind) || IsArrayKind(loc.field->kind))) {
      auto* object = static_cast<DataObject*>(loc.parent);
      held = IsArrayKind(loc.field->kind) ? loc.field->GetArray(object)
                                          : loc.field->GetReference(object);
      isHeld = true;
    } else if (loc.where == Where::Item && IsDataArray(loc.arrayType)) {
      held = static_cast<DataArrayBase*>(loc.parent)->GetAnyAt(loc.index);
      isHeld = true;
    } else if (loc.where == Where::Root) {
      held = loc.parent;
      isHeld = true;
    }
    if (isHeld) {
      value.isHeld = true;
      if (held != nullptr && (copy || loc.where == Where::Root)) {
        value.held.reset(held->_Clone());
      } else {
        value.held.reset(held);
      }
      return value;
    }
    // scratch_ is a deque, so adding a text never moves the earlier ones, and the views into them
    // stay valid.
    scratch_.push_back(JsonAt(loc));
    value.json = scratch_.back();
    return value;
  }

  // The JSON text of what a value place (a value field, a plain item, a
  // part of a reference) holds.
  std::string JsonAt(const Location& loc) {
    if (loc.where == Where::MoRefPart) {
      auto* moRef = static_cast<Pyrm::MoRef*>(loc.parent);
      return Quote(loc.moRefValue ? moRef->GetId() : moRef->GetTypeName());
    }
    if (loc.where == Where::Field) {
      auto* object = static_cast<DataObject*>(loc.parent);
      Ref<DataObject> scratch(NewInstance(object));
      SwapMember(*loc.field, object, scratch.get());
      // CopyBack swaps the member back even when Encode or Member throws, so the graph is left as
      // it was.
      CopyBack copyBack{*loc.field, object, scratch.get()};
      std::string text = Json::Encode(scratch.get());
      return Member(text, loc.field->name, false);
    }
    // A plain item: written as a one-item array.
    Ref<Any> one(loc.arrayType->CreateInstance());
    if (!one) Fail(std::string("arrays of type ") + loc.arrayType->GetName() + " cannot be made");
    WithPlain(loc.arrayType->GetItemType(), [&](auto* tag) {
      using P = std::remove_pointer_t<decltype(tag)>;
      Elements<P>(one.get()).push_back(Elements<P>(loc.parent)[loc.index]);
    });
    return Member(Json::Encode(one.get()), "_value", true);
  }

  // Puts a member swapped into a scratch object back, however the scope is
  // left.
  struct CopyBack {
    // CopyBack swaps the same member again in its destructor, which puts back what JsonAt took
    // out.
    const FieldInfo& field;
    DataObject* object;
    DataObject* scratch;
    ~CopyBack() { SwapMember(field, object, scratch); }
  };

  // The raw text of member `name` of the JSON object `text`; with
  // `firstItem`, of the first item of the array there.
  static std::string Member(const std::string& text, const char* name, bool firstItem) {
    try {
      Reader reader(text, Json::kDefaultMaxDepth * 2);
      reader.Expect('{', "{");
      bool more = !reader.Take('}');
      while (more) {
        const std::string key = reader.String();
        reader.Expect(':', ":");
        const std::string_view value = reader.Value();
        if (key == name) {
          if (!firstItem) return std::string(value);
          Reader items(value, Json::kDefaultMaxDepth * 2);
          items.Expect('[', "[");
          return std::string(items.Value());
        }
        more = reader.Take(',');
      }
    } catch (const ReadError& error) {
      Fail("the codec's text cannot be read back: " + error.message);
    }
    Fail(std::string("the codec wrote no \"") + name + "\"");
  }

  // The JSON string `json`, unescaped; false when it is not one.
  static bool ReadString(std::string_view json, std::string* out) {
    try {
      Reader reader(json, 1);
      if (reader.Peek() != '"') return false;
      *out = reader.String();
      return reader.AtEnd();
    } catch (const ReadError&) {
      return false;
    }
  }

  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (u < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 15];
      } else {
        out += c;
      }
    }
    out += '"';
    return out;
  }

  // Fails the operation rather than returning null when the class cannot be instantiated.
  static DataObject* NewInstance(const DataObject* like) {
    DataObject* object = like->_GetDataType()->CreateInstance();
    if (object == nullptr) {
      Fail(std::string(like->_GetDataType()->GetName()) + " cannot be instantiated");
    }
    return object;
  }

  // -- decoding ---------------------------------------------------------------

  Ref<Any> DecodeHeld(std::string_view text, const Type& declared) {
    if (IsNullText(text)) return Ref<Any>();
    return Json::Decode(text, declared, decode_);
  }

  // A new instance of `object`'s class whose member `field` is read from
  // `text` (the codec's JSON of that field); the other members are left
  // at their defaults.
  Ref<DataObject> DecodeMember(const FieldInfo& field, const DataObject* object,
                               std::string_view text) {
    if (IsNullText(text) && !IsOptionalKind(field.kind)) {
      Fail(std::string("field \"") + field.name + "\" is required: null is not a value for it");
    }
    std::string wrapped = "{\"";
    wrapped += field.name;
    wrapped += "\":";
    wrapped += text;
    wrapped += '}';
    Json::DecodeOptions options = decode_;
    options.strict = false;  // the other required fields are absent
    std::vector<Json::Warning> warnings;
    Ref<Any> decoded = Json::Decode(wrapped, *object->_GetDataType(), options, &warnings);
    if (!warnings.empty()) Fail("bad value: " + warnings.front().message);
    if (!decoded || decoded->_GetType() != object->_GetType()) Fail("bad value");
    return Ref<DataObject>(static_cast<DataObject*>(decoded.get()));
  }

  // A one-item plain array read from the item's JSON.
  Ref<Any> DecodePlainItem(const ArrayType& type, std::string_view text) {
    std::string wrapped = "[";
    wrapped += text;
    wrapped += ']';
    Ref<Any> one = Json::Decode(wrapped, type, decode_);
    if (LengthOf(one.get()) != 1) Fail("bad value: not one item");
    return one;
  }

  // The JSON for any value. A held array is encoded by the codec as an object, so its own text is
  // taken from that object's "_value" member.
  std::string TextOf(const Value& value) {
    if (!value.isHeld) return std::string(value.json);
    if (!value.held) return "null";
    std::string text = Json::Encode(value.held.get());
    if (value.held->_GetType()->GetKind() == TypeKind::Array) return Member(text, "_value", false);
    return text;
  }

  // -- writing ----------------------------------------------------------------

  // add (`insert`: an item goes in before `index`) or replace.
  void Put(const Location& loc, Value value, bool insert) {
    switch (loc.where) {
      case Where::Root:
        PutRoot(value);
        return;
      case Where::MoRefPart:
        PutMoRefPart(loc, TextOf(value));
        return;
      case Where::Field:
        PutField(loc, value);
        return;
      case Where::Item:
        if (insert) {
          const std::size_t length = LengthOf(loc.parent);
          // Insertion allows index == length (an append) but nothing past it.
          if (loc.index > length) {
            Fail("index " + std::to_string(loc.index) + " is out of range for an array of length " +
                 std::to_string(length) + " (an item is added at most at the end)");
          }
        }
        if (IsDataArray(loc.arrayType)) {
          PutDataItem(loc, value, insert);
        } else {
          PutPlainItem(loc, TextOf(value), insert);
        }
        return;
    }
  }

  // The root keeps its identity and its class. A data object swaps in all the members of the new
  // value. A reference sets its type and value parts. A data array is emptied and refilled one
  // logged item at a time. A plain array swaps elements.
  void PutRoot(Value& value) {
    Type* type = root_->_GetType();
    Ref<Any> next;
    if (value.isHeld) {
      // The root keeps its identity and takes a copy of the value's data.
      if (value.held) next.reset(value.held->_Clone());
    } else {
      next = DecodeHeld(value.json, *type);
    }
    if (!next) Fail("the root cannot be null");
    if (next->_GetType() != type) {
      Fail(std::string("the root is a ") + type->GetName() + " and stays one: a " +
           next->_GetType()->GetName() + " cannot replace it");
    }
    if (type == &Pyrm::Builtin::kMoRef) {
      auto* moRef = static_cast<Pyrm::MoRef*>(next.get());
      const std::string id = moRef->GetId();
      SetMoRefText(root_, false, moRef->GetTypeName());
      SetMoRefText(root_, true, id);
    } else if (type->GetKind() == TypeKind::DataObject) {
      // The undo entry keeps `next`, which after the swap holds the root's old members, ready to
      // be swapped back.
      Record(Undo::kSwapAll, root_).other = next;
      SwapAllMembers(static_cast<DataObject*>(root_), static_cast<DataObject*>(next.get()));
    } else if (type->GetKind() == TypeKind::Array) {
      const auto* arrayType = static_cast<const ArrayType*>(type);
      if (IsDataArray(arrayType)) {
        auto* array = static_cast<DataArrayBase*>(root_);
        auto* items = static_cast<DataArrayBase*>(next.get());
        while (array->GetLength() != 0) RemoveDataItem(array, array->GetLength() - 1);
        for (std::size_t i = 0; i < items->GetLength(); ++i) {
          InsertDataItem(array, i, items->GetAnyAt(i));
        }
      } else {
        SwapPlainWith(root_, arrayType, next);
      }
    } else {
      Fail(std::string("a ") + type->GetName() + " at the root cannot be changed");
    }
  }

  // The new text must be a JSON string; its unescaped content becomes the part.
  void PutMoRefPart(const Location& loc, const std::string& json) {
    std::string text;
    if (!ReadString(json, &text)) {
      Fail(std::string("the ") + (loc.moRefValue ? "value" : "type") +
           " of a managed-object reference is a string");
    }
    SetMoRefText(loc.parent, loc.moRefValue, text);
  }

  // Sets a part of a reference so that setting it back cannot allocate:
  // the member first grows to fit both texts (the only step that may fail,
  // changing nothing), then takes the new one.
  void SetMoRefText(Any* target, bool value, const std::string& text) {
    auto* moRef = static_cast<Pyrm::MoRef*>(target);
    const std::string& current = value ? moRef->GetId() : moRef->GetTypeName();
    Undo& undo = Record(Undo::kMoRefText, target);
    undo.moRefValue = value;
    try {
      undo.text = current;
      const std::string room(std::max(current.size(), text.size()), ' ');
      if (value) {
        moRef->SetId(room);
        moRef->SetId(text);
      } else {
        moRef->SetTypeName(room);
        moRef->SetTypeName(text);
      }
    } catch (...) {
      log_.pop_back();
      throw;
    }
  }

  // A value field is first tried through PutScalar. Failing that, it is decoded into a scratch
  // instance, and the member is swapped in; the scratch then holds the old member for the undo. A
  // reference or array field takes the held object when the field accepts it, and otherwise a
  // value decoded from the JSON, which the field must accept.
  void PutField(const Location& loc, Value& value) {
    auto* object = static_cast<DataObject*>(loc.parent);
    const FieldInfo& field = *loc.field;
    if (!IsReferenceKind(field.kind) && !IsArrayKind(field.kind)) {
      if (!value.isHeld && PutScalar(object, field, TrimRight(value.json))) return;
      Ref<DataObject> scratch = DecodeMember(field, object, TextOf(value));
      Record(Undo::kSwapMember, object).other = scratch;
      log_.back().field = &field;
      SwapMember(field, object, scratch.get());
      return;
    }
    Ref<Any> next;
    // A held null is accepted and simply clears the field.
    if (value.isHeld && (value.held == nullptr || field.Accepts(value.held.get()))) {
      next = value.held;
    } else {
      next = DecodeHeld(TextOf(value), *field.type);
      if (next && !field.Accepts(next.get())) {
        Fail(std::string("a ") + TypeNameOf(next.get()) + " does not fit field \"" + field.name +
             "\" of type " + field.type->GetName());
      }
    }
    SetHeld(object, field, next.get());
  }

  // Sets a value field of a common kind (booleans, numbers, enumerations,
  // date-times, plain strings) from its JSON directly, as the codec would read it;
  // false, changing nothing, when the codec is to read the text (other
  // kinds, escapes, text that is not a value of the kind).
  bool PutScalar(DataObject* object, const FieldInfo& field, std::string_view json) {
    // null goes to the codec path, which unsets an optional member and refuses a required one.
    if (json == "null") return false;
    switch (field.kind) {
      case FieldKind::String:
      case FieldKind::OptionalString: {
        std::string_view plain;
        if (!ReadPlainString(json, &plain)) return false;
        if (field.kind == FieldKind::String) {
          std::string next(plain);
          // `next` is built before Record and swapped into place after it, so the entry ends up
          // holding the old string for kSwapText.
          Undo& undo = Record(Undo::kSwapText, object);
          undo.field = &field;
          undo.text = std::move(next);
          field.Value<std::string>(object).swap(undo.text);
        } else {
          Strob::Optional<std::string> next(std::string{plain});
          Undo& undo = Record(Undo::kSwapOptionalText, object);
          undo.field = &field;
          undo.optionalText = std::move(next);
          std::swap(field.Value<Strob::Optional<std::string>>(object), undo.optionalText);
        }
        return true;
      }
      default:
        break;
    }
    const std::size_t size = PlainMemberSize(field.kind);
    if (size == 0) return false;
    long long number = 0;
    double real = 0;
    float single = 0;
    Strob::System::DateTime when;
    std::string_view name;
    switch (field.kind) {
      case FieldKind::Float:
      case FieldKind::OptionalFloat:
        if (!ReadNumber(json, &single)) return false;
        break;
      case FieldKind::Double:
        if (!ReadNumber(json, &real)) return false;
        break;
      case FieldKind::DateTime:
      case FieldKind::OptionalDateTime:
        if (!ReadPlainString(json, &name)) return false;
        try {
          when = Strob::System::DateTime::Parse(name);
        } catch (const Strob::Exception&) {
          return false;  // the codec says what is wrong
        }
        break;
      case FieldKind::Bool:
      case FieldKind::OptionalBool:
        if (json != "true" && json != "false") return false;
        number = json == "true" ? 1 : 0;
        break;
      case FieldKind::Byte:
        if (!ReadInteger(json, -128, 127, &number)) return false;
        break;
      case FieldKind::Short:
      case FieldKind::OptionalShort:
        if (!ReadInteger(json, -32768, 32767, &number)) return false;
        break;
      case FieldKind::Int:
      case FieldKind::OptionalInt:
        if (!ReadInteger(json, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                         &number)) {
          return false;
        }
        break;
      case FieldKind::Long:
      case FieldKind::OptionalLong:
        if (!ReadInteger(json, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
                         &number)) {
          return false;
        }
        break;
      // An enumeration name becomes its position in the type's value list. For example, in a list
      // ("off", "on"), "on" gives 1. An unknown name leaves -1, and the text goes to the codec.
      default: {  // Enum, OptionalEnum
        const auto* type = dynamic_cast<const Pyrm::EnumType*>(field.type);
        if (type == nullptr || !ReadPlainString(json, &name)) return false;
        number = -1;
        for (std::size_t i = 0; i < type->GetValueCount(); ++i) {
          if (name == type->GetValue(i)) number = static_cast<long long>(i);
        }
        if (number < 0) return false;
        break;
      }
    }
    // The old bytes are saved before any assignment below, so kRestoreBytes can copy them back.
    Undo& undo = Record(Undo::kRestoreBytes, object);
    undo.field = &field;
    undo.size = size;
    std::memcpy(undo.bytes, field.Address(object), size);
    switch (field.kind) {
      case FieldKind::Bool:
        field.Value<bool>(object) = number != 0;
        break;
      case FieldKind::OptionalBool:
        field.Value<Strob::Optional<bool>>(object) = number != 0;
        break;
      case FieldKind::Byte:
        field.Value<signed char>(object) = static_cast<signed char>(number);
        break;
      case FieldKind::Short:
        field.Value<short>(object) = static_cast<short>(number);
        break;
      case FieldKind::OptionalShort:
        field.Value<Strob::Optional<short>>(object) = static_cast<short>(number);
        break;
      case FieldKind::Int:
        field.Value<int>(object) = static_cast<int>(number);
        break;
      case FieldKind::OptionalInt:
        field.Value<Strob::Optional<int>>(object) = static_cast<int>(number);
        break;
      case FieldKind::Long:
        field.Value<long>(object) = static_cast<long>(number);
        break;
      case FieldKind::OptionalLong:
        field.Value<Strob::Optional<long>>(object) = static_cast<long>(number);
        break;
      case FieldKind::Enum:
        field.SetEnum(object, static_cast<std::int32_t>(number));
        break;
      case FieldKind::Float:
        field.Value<float>(object) = single;
        break;
      case FieldKind::OptionalFloat:
        field.Value<Strob::Optional<float>>(object) = single;
        break;
      case FieldKind::Double:
        field.Value<double>(object) = real;
        break;
      case FieldKind::DateTime:
        field.Value<Strob::System::DateTime>(object) = when;
        break;
      case FieldKind::OptionalDateTime:
        field.Value<Strob::Optional<Strob::System::DateTime>>(object) = when;
        break;
      default:  // OptionalEnum
        field.SetOptionalEnum(object, true, static_cast<std::int32_t>(number));
        break;
    }
    return true;
  }

  // Keeps the object or array the field held in the undo entry, then points the field at `next`,
  // which may be null. Rollback sets the old one back.
  void SetHeld(DataObject* object, const FieldInfo& field, Any* next) {
    const bool array = IsArrayKind(field.kind);
    Undo& undo = Record(Undo::kRestoreHeld, object);
    undo.field = &field;
    undo.other.reset(array ? field.GetArray(object) : field.GetReference(object));
    if (array) {
      field.SetArray(object, next);
    } else {
      field.SetReference(object, next);
    }
  }

  // The array an item goes into, created (and set into its field) when the
  // field is null.
  Any* ArrayFor(const Location& loc) {
    if (loc.parent != nullptr) return loc.parent;
    Ref<Any> array(loc.arrayType->CreateInstance());
    if (!array) Fail(std::string("arrays of type ") + loc.arrayType->GetName() + " cannot be made");
    SetHeld(loc.holder, *loc.field, array.get());
    return array.get();
  }

  // A decoded item must be of the array's item type. A held object of another type, such as one
  // copied from elsewhere, is re-read from its JSON as the item type and then checked again.
  void PutDataItem(const Location& loc, Value& value, bool insert) {
    Ref<Any> item;
    if (value.isHeld) {
      item = value.held;
    } else {
      item = DecodeHeld(value.json, *loc.arrayType->GetItemType());
    }
    auto* array = static_cast<DataArrayBase*>(ArrayFor(loc));
    if (item && !array->HasItemType(item.get())) {
      if (!value.isHeld) {
        Fail(std::string("a ") + TypeNameOf(item.get()) + " does not fit an array of " +
             loc.arrayType->GetItemType()->GetName());
      }
      // A held value of another type: through its JSON, as a value of
      // the item type.
      item = DecodeHeld(TextOf(value), *loc.arrayType->GetItemType());
      if (item && !array->HasItemType(item.get())) {
        Fail(std::string("a ") + TypeNameOf(item.get()) + " does not fit an array of " +
             loc.arrayType->GetItemType()->GetName());
      }
    }
    if (insert) {
      InsertDataItem(array, loc.index, item.get());
    } else {
      // Replace keeps the old item in the entry, so kSetItem can put it back.
      Undo& undo = Record(Undo::kSetItem, array);
      undo.index = loc.index;
      undo.other.reset(array->GetAnyAt(loc.index));
      array->SetAnyAt(loc.index, item.get());
    }
  }

  // Reserves a power of two at least 8 and at least length + 1 (length 8 gives 16, length 20 gives
  // 32) before recording. InsertWithinCapacity then has room and cannot fail. `keep` holds the
  // item until it is in the array.
  void InsertDataItem(DataArrayBase* array, std::size_t index, Any* item) {
    Ref<Any> keep(item);
    std::size_t room = 8;
    while (room < array->GetLength() + 1) room *= 2;
    array->Reserve(room);
    Undo& undo = Record(Undo::kRemoveItem, array);
    undo.index = index;
    InsertWithinCapacity(array, index, item);
  }

  // The entry takes the item before RemoveAt, so the item stays alive for kInsertItem.
  void RemoveDataItem(DataArrayBase* array, std::size_t index) {
    Undo& undo = Record(Undo::kInsertItem, array);
    undo.index = index;
    undo.other.reset(array->GetAnyAt(index));
    array->RemoveAt(index);
  }

  // Edits a copy of the plain array (or a new, empty one for a null field) and installs it in one
  // step. The change and its undo are then a swap or a SetHeld. The index was checked by Put or
  // RequirePresent.
  void PutPlainItem(const Location& loc, const std::string& json, bool insert) {
    Ref<Any> one = DecodePlainItem(*loc.arrayType, json);
    Ref<Any> next(loc.parent != nullptr ? loc.parent->_Clone() : loc.arrayType->CreateInstance());
    if (!next) Fail(std::string("arrays of type ") + loc.arrayType->GetName() + " cannot be made");
    WithPlain(loc.arrayType->GetItemType(), [&](auto* tag) {
      using P = std::remove_pointer_t<decltype(tag)>;
      std::vector<P>& elements = Elements<P>(next.get());
      P& item = Elements<P>(one.get())[0];
      if (insert) {
        elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(loc.index), std::move(item));
      } else {
        elements[loc.index] = std::move(item);
      }
    });
    InstallPlain(loc, next);
  }

  // Makes the elements of `next` those of the plain array at `loc`.
  void InstallPlain(const Location& loc, const Ref<Any>& next) {
    if (loc.parent == nullptr) {
      SetHeld(loc.holder, *loc.field, next.get());
    } else {
      SwapPlainWith(loc.parent, loc.arrayType, next);
    }
  }

  // Chooses the SwapElements instantiation for the item type. The entry keeps `next`, which after
  // the swap holds the old elements, and it keeps the same swap function to exchange them back.
  void SwapPlainWith(Any* array, const ArrayType* type, const Ref<Any>& next) {
    void (*swap)(Any*, Any*) noexcept = nullptr;
    WithPlain(type->GetItemType(), [&](auto* tag) {
      using P = std::remove_pointer_t<decltype(tag)>;
      swap = &SwapElements<P>;
    });
    Undo& undo = Record(Undo::kSwapPlain, array);
    undo.other = next;
    undo.swapPlain = swap;
    swap(array, next.get());
  }

  // The root and the parts of a reference cannot be removed. Reference and array fields become
  // null. An optional value field takes the member of a fresh instance. A required value field is
  // refused. A data item is removed with a logged entry, and a plain item is erased from a copy
  // that is then swapped in.
  void Remove(const Location& loc) {
    switch (loc.where) {
      case Where::Root:
        Fail("the root cannot be removed");
      case Where::MoRefPart:
        Fail("the type and value of a managed-object reference are required");
      case Where::Field: {
        auto* object = static_cast<DataObject*>(loc.parent);
        const FieldInfo& field = *loc.field;
        if (IsReferenceKind(field.kind) || IsArrayKind(field.kind)) {
          SetHeld(object, field, nullptr);
        } else if (IsOptionalKind(field.kind)) {
          Ref<DataObject> scratch(NewInstance(object));
          Record(Undo::kSwapMember, object).other = scratch;
          log_.back().field = &field;
          SwapMember(field, object, scratch.get());
        } else {
          Fail(std::string("field \"") + field.name + "\" is required and cannot be removed");
        }
        return;
      }
      case Where::Item:
        if (IsDataArray(loc.arrayType)) {
          RemoveDataItem(static_cast<DataArrayBase*>(loc.parent), loc.index);
        } else {
          Ref<Any> next(loc.parent->_Clone());
          WithPlain(loc.arrayType->GetItemType(), [&](auto* tag) {
            using P = std::remove_pointer_t<decltype(tag)>;
            std::vector<P>& elements = Elements<P>(next.get());
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(loc.index));
          });
          SwapPlainWith(loc.parent, loc.arrayType, next);
        }
        return;
    }
  }

  // -- test -------------------------------------------------------------------

  bool Matches(const Location& loc, std::string_view json) {
    switch (loc.where) {
      case Where::Root: {
        Ref<Any> value = DecodeHeld(json, *root_->_GetType());
        return value && root_->_IsEqual(value.get(), false);
      }
      case Where::MoRefPart: {
        auto* moRef = static_cast<Pyrm::MoRef*>(loc.parent);
        std::string text;
        if (!ReadString(json, &text)) return false;
        return text == (loc.moRefValue ? moRef->GetId() : moRef->GetTypeName());
      }
      case Where::Field: {
        auto* object = static_cast<DataObject*>(loc.parent);
        const FieldInfo& field = *loc.field;
        if (IsReferenceKind(field.kind) || IsArrayKind(field.kind)) {
          Any* current =
              IsArrayKind(field.kind) ? field.GetArray(object) : field.GetReference(object);
          Ref<Any> value = DecodeHeld(json, *field.type);
          return value && current->_IsEqual(value.get(), false);
        }
        Ref<DataObject> scratch = DecodeMember(field, object, json);
        return SameMember(field, object, scratch.get());
      }
      case Where::Item: {
        if (IsDataArray(loc.arrayType)) {
          Any* current = static_cast<DataArrayBase*>(loc.parent)->GetAnyAt(loc.index);
          Ref<Any> value = DecodeHeld(json, *loc.arrayType->GetItemType());
          if (current == nullptr || !value) return current == nullptr && !value;
          return current->_IsEqual(value.get(), false);
        }
        Ref<Any> one = DecodePlainItem(*loc.arrayType, json);
        bool same = false;
        WithPlain(loc.arrayType->GetItemType(), [&](auto* tag) {
          using P = std::remove_pointer_t<decltype(tag)>;
          same = Same(Elements<P>(loc.parent)[loc.index], Elements<P>(one.get())[0]);
        });
        return same;
      }
    }
    return false;
  }

  // Compares one value member of two instances of the same class. An enumeration compares its set
  // flag and value, and other value kinds compare through Same. A held member is never compared
  // here, since Matches handles those fields itself.
  static bool SameMember(const FieldInfo& field, const DataObject* a, const DataObject* b) {
    return Pyrm::VisitField(field, a, [&](const FieldInfo&, const auto& member) -> bool {
      using M = std::decay_t<decltype(member)>;
      if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
        const Pyrm::ConstEnumField other(field, b);
        return member.IsSet() == other.IsSet() && member.Get() == other.Get();
      } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
        return false;  // not a value field
      } else {
        return Same(member, field.template Value<M>(b));
      }
    });
  }

  // The graph being patched. It is not owned; the Applier only changes it in place.
  Any* root_;
  Json::DecodeOptions decode_;
  // Entries in the order their changes were made; Rollback replays them backwards.
  std::vector<Undo> log_;
  std::deque<std::string> scratch_;  // JSON texts of values being moved or copied (stay put)
};

}  // namespace

// Refuses an oversized document before reading it, with a maxBytes of 0 meaning no limit. Then it
// reads every operation, so a malformed document changes nothing, and applies them in order. A
// failing operation undoes all earlier ones before the error is thrown.
void ApplyPatch(Pyrm::Any& target, std::string_view patch, const PatchOptions& options) {
  if (options.maxBytes != 0 && patch.size() > options.maxBytes) {
    DocumentError("a document of " + std::to_string(patch.size()) + " bytes exceeds the limit of " +
                  std::to_string(options.maxBytes) + " bytes");
  }
  const std::vector<Operation> ops = ReadOperations(patch, options.maxDepth);
  Applier(target, options).Run(ops);
}

}  // namespace Change
}  // namespace Kel

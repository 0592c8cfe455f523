// The decoder's errors and warnings: where they are (line, column, path),
// and their words (malformed text described by the scanner of Syntax.h,
// unknown fields and types with the closest names, missing fields).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Syntax.h"
#include "decode/Decoder.h"
#include "pyrm/NameMatch.h"
#include "strob/Exception.h"
namespace Kel {
namespace Json {
namespace detail {
namespace {
const char* JsonTypeName(od::json_type type) noexcept {
  switch (type) {
    case od::json_type::array:
      return "an array";
    case od::json_type::object:
      return "an object";
    case od::json_type::number:
      return "a number";
    case od::json_type::string:
      return "a string";
    case od::json_type::boolean:
      return "a boolean";
    case od::json_type::null:
      return "null";
  }
  return "a value";
}

// The line and column (1-based, the column in bytes) of `offset` in `text`.
void LineColumnOf(const char* text, std::size_t offset, std::size_t* line, std::size_t* column) {
  std::size_t l = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++l;
      lineStart = i + 1;
    }
  }
  *line = l;
  *column = offset - lineStart + 1;
}

// The parser's error codes in plain words, for text the scanner of
// Syntax.h finds no fault in (which should not happen).
const char* PlainWords(simdjson::error_code error) noexcept {
  switch (error) {
    case simdjson::EMPTY:
      return "the document is empty";
    case simdjson::UNCLOSED_STRING:
      return "a string is not closed";
    case simdjson::STRING_ERROR:
      return "a string holds an invalid escape";
    case simdjson::UNESCAPED_CHARS:
      return "a string holds a control character that must be escaped";
    case simdjson::UTF8_ERROR:
      return "the text is not UTF-8";
    case simdjson::NUMBER_ERROR:
      return "a number that cannot be read";
    case simdjson::T_ATOM_ERROR:
      return "a misspelt true";
    case simdjson::F_ATOM_ERROR:
      return "a misspelt false";
    case simdjson::N_ATOM_ERROR:
      return "a misspelt null";
    case simdjson::DEPTH_ERROR:
      return "nesting deeper than the parser allows";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "an object or array is not closed";
    case simdjson::TAPE_ERROR:
      return "a comma, colon, brace or bracket is missing or out of place";
    default:
      return "the text is not JSON";
  }
}
}  // namespace
// Raises the DecodeError for malformed `text`: what the scanner finds (its
// path after `prefix`, the path of the text's value), else the parser's
// `error` at `fallback` (an offset) with `path`.
void ThrowMalformed(const char* text, std::size_t length, std::size_t maxDepth,
                    simdjson::error_code error, std::size_t fallback, std::string path,
                    std::string_view prefix) {
  detail::SyntaxError found = detail::FindSyntaxError(text, length, maxDepth);
  std::size_t line = 0;
  std::size_t column = 0;
  if (found.found) {
    LineColumnOf(text, found.offset, &line, &column);
    found.path.insert(0, prefix);
    throw DecodeError(std::move(found.message), std::move(found.path), line, column);
  }
  LineColumnOf(text, std::min(fallback, length), &line, &column);
  throw DecodeError(std::string("malformed JSON: ") + PlainWords(error), std::move(path), line,
                    column);
}

// " did you mean "a", "b" or "c"?" for what `matcher` kept, or "".
std::string Suggestion(const NameMatcher& matcher, const char* separator) {
  const std::vector<std::string> best = matcher.Best();
  if (best.empty()) return std::string();
  std::string text = separator;
  text += "did you mean ";
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (i != 0) text += i + 1 == best.size() ? " or " : ", ";
    text += '"';
    text += best[i];
    text += '"';
  }
  text += '?';
  return text;
}
void Decoder::LineColumn(const char* at, std::size_t* line, std::size_t* column) const {
  at = text_ + Offset(at);
  std::size_t l = 1;
  const char* lineStart = text_;
  for (const char* p = text_; p < at; ++p) {
    if (*p == '\n') {
      ++l;
      lineStart = p + 1;
    }
  }
  *line = l;
  *column = static_cast<std::size_t>(at - lineStart) + 1;
}
std::string PathOf(const PathFrame* frames, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    const PathFrame& frame = frames[i];
    if (frame.name != nullptr) {
      path += '.';
      path.append(frame.name, frame.length);
    } else {
      path += '[';
      path += std::to_string(frame.index);
      path += ']';
    }
  }
  return path;
}
std::string Decoder::Path() const {
  std::string path = PathOf(frames_.data(), frameCount_);
  if (leaf_.name != nullptr) path += PathOf(&leaf_, 1);
  return path;
}
void Decoder::Fail(const char* at, std::string message) const {
  std::size_t line = 0;
  std::size_t column = 0;
  LineColumn(at, &line, &column);
  failedAt_ = at;
  throw DecodeError(std::move(message), Path(), line, column);
}
void Decoder::Duplicate(const char* at, const char* what, std::string_view name) const {
  failure_ = Failure::Duplicate;
  std::string message = "duplicate ";
  message.append(what).append(" \"").append(name).append("\"");
  Fail(at, std::move(message));
}
void Decoder::CheckUnknownOnce(const char* objectAt, const char* keyAt, std::string_view name) {
  std::string key(reinterpret_cast<const char*>(&objectAt), sizeof objectAt);
  key.append(name);
  if (!unknownKeys_.insert(std::move(key)).second) Duplicate(keyAt, "key", name);
}
void Decoder::Recover(const Mark& mark, const DecodeError& error, bool item) {
  if (stopping_) throw;  // the decode is ending: on to its entry
  const Failure failure = failure_;
  failure_ = Failure::Value;
  if (!options_.strict && failure == Failure::Value) {
    // Lenient: the value is left unset, and said so.
    if (Warning* warning = NewWarning(failedAt_, Warning::Kind::Dropped)) {
      warning->path = error.Path();
      warning->message = error.Message();
      warning->message += item ? "; the item is left out" : "; the field is left unset";
    }
  } else {
    errors_.push_back(
        DecodeError::Error{error.Message(), error.Path(), error.Line(), error.Column()});
    if (failure == Failure::Fatal ||
        (options_.maxErrors != 0 && errors_.size() >= options_.maxErrors)) {
      ThrowErrors();
    }
  }
  frameCount_ = mark.frames;
  ClearLeaf();
  depth_ = mark.depth;
  state_.seen.resize(mark.seen);
  state_.deferred.resize(mark.deferred);
  state_.nulls.resize(mark.nulls);
  for (std::size_t i = mark.items; i < state_.items.size(); ++i) {
    if (state_.items[i] != nullptr) state_.items[i]->DecRef();
  }
  state_.items.resize(mark.items);
}
void Decoder::ThrowErrors() {
  stopping_ = true;
  throw DecodeError(errors_);
}
void Decoder::FinishAfterError() {
  if (added_ != 0 || omitted_ != 0) FinishWarnings();
}
void Decoder::Malformed(simdjson::error_code error) const {
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  const char* at = nullptr;
  if (doc_ != nullptr) {
    const char* where = nullptr;
    if (!doc_->current_location().get(where)) at = where;
  }
  MalformedAt(at, error);
}
void Decoder::MalformedAt(const char* at, simdjson::error_code error) const {
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  failure_ = Failure::Fatal;
  ThrowMalformed(text_, length_, options_.maxDepth, error, Offset(at), Path(), prefix_);
}
void Decoder::TooDeep(const char* at) const {
  failure_ = Failure::Fatal;
  Fail(at, "nesting deeper than the limit of " + std::to_string(options_.maxDepth) + " levels");
}
void Decoder::CheckStackLeft(const char* at) const {
  try {
    Strob::CheckStack();
  } catch (const Strob::StackExhaustedException&) {
    failure_ = Failure::Fatal;
    Fail(at, "nesting too deep for the thread's stack");
  }
}
void Decoder::WrongKind(const char* at, const char* expected, od::json_type found) const {
  // The parser types a token by its first character: "tru" is a boolean
  // to it until it is read. Say what is wrong with such a token first.
  if (found == od::json_type::boolean || found == od::json_type::null ||
      found == od::json_type::number) {
    std::string problem = detail::DescribeBadScalar(at, text_ + length_);
    if (!problem.empty()) {
      failure_ = Failure::Fatal;  // malformed: nothing after it is read
      Fail(at, std::move(problem));
    }
  }
  Fail(at, WrongKindText(expected, JsonTypeName(found)));
}
Warning* Decoder::NewWarning(const char* at, Warning::Kind kind) {
  if (warnings_ == nullptr) return nullptr;
  if (options_.maxWarnings != 0 && added_ >= options_.maxWarnings) {
    if (omitted_++ == 0) firstOmitted_ = Offset(at);
    return nullptr;
  }
  // A failed decode keeps its warnings: each is pending (to get its line
  // and column) once it is in the list, or not at all.
  Warning warning;
  warning.kind = kind;
  warning.path = Path();
  pending_.reserve(pending_.size() + 1);
  warnings_->push_back(std::move(warning));
  pending_.emplace_back(Offset(at), warnings_->size() - 1);  // reserved: does not throw
  ++added_;
  return &warnings_->back();
}
void Decoder::FinishWarnings() {
  if (omitted_ != 0) {
    Warning last;
    last.kind = Warning::Kind::Omitted;
    last.message = std::to_string(omitted_) + (omitted_ == 1 ? " more warning" : " more warnings") +
                   " left out (at most " + std::to_string(options_.maxWarnings) + " are kept)";
    pending_.reserve(pending_.size() + 1);
    warnings_->push_back(std::move(last));
    pending_.emplace_back(firstOmitted_, warnings_->size() - 1);
    omitted_ = 0;  // once, should a failed decode finish again
  }
  // Mostly in order already; a missing field is reported at the start of
  // its object when the object ends.
  if (!std::is_sorted(pending_.begin(), pending_.end())) {
    std::sort(pending_.begin(), pending_.end());
  }
  std::size_t line = 1;
  std::size_t lineStart = 0;
  std::size_t p = 0;
  for (const auto& [offset, index] : pending_) {
    for (; p < offset; ++p) {
      if (text_[p] == '\n') {
        ++line;
        lineStart = p + 1;
      }
    }
    Warning& warning = (*warnings_)[index];
    warning.line = line;
    warning.column = offset - lineStart + 1;
  }
}
std::string_view Decoder::KeyText(od::raw_json_string key) {
  const std::string_view raw = RawKeyText(key.raw());
  if (raw.find('\\') == std::string_view::npos) return raw;
  return UnescapeKey(key, raw.size());
}
std::string_view Decoder::UnescapeKey(od::raw_json_string key, std::size_t rawLength) {
  // The unescaped text is never longer than the raw one; the parser writes
  // in blocks, up to its padding past the end.
  const std::size_t needed = rawLength + simdjson::SIMDJSON_PADDING;
  if (state_.keyTextCapacity < needed) {
    state_.keyText.reset(new std::uint8_t[needed]);
    state_.keyTextCapacity = needed;
  }
  std::uint8_t* end = state_.keyText.get();
  std::string_view text;
  if (state_.parser.unescape(key, end).get(text))
    MalformedAt(key.raw() - 1, simdjson::STRING_ERROR);
  return text;
}
std::size_t Decoder::EscapedName(od::raw_json_string key, const char* const* names,
                                 std::size_t count) {
  const std::string_view raw = RawKeyText(key.raw());
  if (raw.find('\\') == std::string_view::npos) return count;
  const std::string_view text = UnescapeKey(key, raw.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (SpellsExactly(names[i], text)) return i;
  }
  return count;
}

// The key's text stays in the key buffer while its value is skipped (Skip
// unescapes nothing there), so the path can name it.
std::string UnknownFieldText(std::string_view name, const char* owner, const char* article,
                             const Plan* plan, const char* const* names, std::size_t count,
                             bool suggest) {
  std::string message = "unknown field \"";
  message.append(name).append("\" of ").append(article).append(owner);
  // Errors, and the first warnings: the cost stays bounded however many
  // unknown keys a document holds.
  if (!suggest) return message;
  if (plan != nullptr && plan->type != nullptr && name.find('\0') == std::string_view::npos) {
    // A field of types derived from the object's: "_type" makes it one.
    struct Having {
      const DataObjectType* base;
      std::string name;
      std::vector<const char*> types;
    } having{plan->type, std::string(name), {}};
    Pyrm::TypeRegistry::ForEach(
        [](Type* type, void* context) {
          auto& h = *static_cast<Having*>(context);
          if (type == h.base || type->GetKind() != TypeKind::DataObject) return;
          const auto* data = static_cast<const DataObjectType*>(type);
          if (data->IsSubtypeOf(h.base) && data->FindField(h.name.c_str()) != nullptr) {
            h.types.push_back(data->GetName());
          }
        },
        &having);
    if (!having.types.empty()) {
      std::sort(having.types.begin(), having.types.end(),
                [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
      const std::size_t shown = std::min<std::size_t>(having.types.size(), 3);
      message += having.types.size() == 1 ? "; the derived type " : "; the derived types ";
      for (std::size_t i = 0; i < shown; ++i) {
        message.append(i == 0                         ? ""
                       : i + 1 == having.types.size() ? " and "
                                                      : ", ")
            .append(having.types[i]);
      }
      if (having.types.size() > shown) {
        message += " and " + std::to_string(having.types.size() - shown) + " more";
      }
      message += having.types.size() == 1 ? " has it: name it with \"_type\""
                                          : " have it: name one with \"_type\"";
      return message;
    }
  }
  NameMatcher matcher(name, kSuggestions);
  if (plan != nullptr) {
    for (const FieldInfo* field : plan->fields) matcher.Offer(field->name);
    matcher.Offer("_type");
  }
  for (std::size_t i = 0; i < count; ++i) matcher.Offer(names[i]);
  message += Suggestion(matcher, "; ");
  return message;
}
std::string Decoder::UnknownFieldMessage(std::string_view name, const char* owner,
                                         const char* article, const Plan* plan,
                                         const char* const* names, std::size_t count) {
  const bool suggest = options_.strict || suggested_++ < kSuggestedWarnings;
  return UnknownFieldText(name, owner, article, plan, names, count, suggest);
}
std::string MissingFieldWarning(const char* field, const char* owner, bool value) {
  std::string message = "missing required field \"";
  message.append(field).append("\" of ").append(owner);
  message.append(value ? " (keeps its default)" : " (left null)");
  return message;
}
std::string WrongKindText(const char* expected, const char* found) {
  return std::string("expected ") + expected + ", found " + found;
}
void Decoder::UnknownField(od::raw_json_string key, const char* objectAt, const char* owner,
                           const char* article, od::value value, const Plan* plan,
                           const char* const* names, std::size_t count) {
  const char* keyAt = key.raw() - 1;
  const std::string_view name = KeyText(key);
  PushName(name.data(), name.size());
  if (options_.strict) {
    Fail(keyAt, UnknownFieldMessage(name, owner, article, plan, names, count));
  }
  if (objectAt != nullptr) CheckUnknownOnce(objectAt, keyAt, name);
  if (Warning* warning = NewWarning(keyAt, Warning::Kind::UnknownField)) {
    warning->message = UnknownFieldMessage(name, owner, article, plan, names, count);
  }
  Skip(value);
  Pop();
}

// Scalars
std::string UnknownTypeText(std::string_view name, const Type* declared) {
  // The names are offered in order, so that a suggestion does not depend on
  // the registry's.
  struct Fitting {
    const Type* declared;
    std::vector<const char*> names;
  } fitting{declared, {}};
  Pyrm::TypeRegistry::ForEach(
      [](Type* type, void* context) {
        auto& f = *static_cast<Fitting*>(context);
        const bool open = f.declared == nullptr || f.declared->GetKind() == TypeKind::AnyValue;
        switch (type->GetKind()) {
          case TypeKind::DataObject:
            if (open || (f.declared->GetKind() == TypeKind::DataObject &&
                         static_cast<const DataObjectType*>(type)->IsSubtypeOf(f.declared))) {
              f.names.push_back(type->GetName());
            }
            break;
          case TypeKind::Primitive:
          case TypeKind::Array:
            if (open || f.declared == type) f.names.push_back(type->GetName());
            break;
          default:
            break;
        }
      },
      &fitting);
  std::sort(fitting.names.begin(), fitting.names.end(),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  // A C++ name ("Kel::Vm::ConfigSpec") is compared in the schema's form
  // (case is ignored).
  std::string wanted;
  wanted.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool scope = name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':';
    wanted += scope ? '.' : name[i];
    i += scope;
  }
  NameMatcher matcher(wanted, kSuggestions);
  for (const char* candidate : fitting.names) matcher.Offer(candidate);
  return "unknown type \"" + std::string(name) + "\"" + Suggestion(matcher, "; ");
}
void Decoder::UnknownType(std::string_view name, const char* at, const Type* declared) const {
  Fail(at, UnknownTypeText(name, declared));
}
std::string MissingRequiredText(const Plan& plan, const std::uint64_t* seen, std::size_t* first) {
  *first = plan.fields.size();
  std::size_t missing = 0;
  std::string names;
  for (std::size_t i = 0, n = plan.fields.size(); i < n; ++i) {
    if ((seen[i / 64] & (std::uint64_t{1} << (i % 64))) != 0) continue;
    if (!IsRequiredValueKind(plan.fields[i]->kind)) continue;
    if (missing == 0) *first = i;
    if (missing < kNamedMissing) {
      if (missing != 0) names += ", ";
      names += '"';
      names += plan.fields[i]->name;
      names += '"';
    }
    ++missing;
  }
  if (missing > kNamedMissing) {
    names += " and " + std::to_string(missing - kNamedMissing) + " more";
  } else if (missing > 1) {
    // "a", "b", "c" -> "a", "b" and "c"
    const std::size_t last = names.rfind(", ");
    names.replace(last, 2, " and ");
  }
  return std::string(missing == 1 ? "missing required field " : "missing required fields ") +
         names + " of " + plan.type->GetName();
}
void Decoder::MissingRequired(const Plan& plan, std::size_t seenBase, const char* at) {
  std::size_t first = 0;
  std::string message = MissingRequiredText(plan, state_.seen.data() + seenBase, &first);
  // The error's path names the first missing field, as a warning's does.
  PushName(plan.fields[first]->name, plan.nameLengths[first]);
  Fail(at, std::move(message));
}
}  // namespace detail
}  // namespace Json
}  // namespace Kel

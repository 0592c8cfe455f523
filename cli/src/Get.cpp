// kel get: the value at a property path or JSON Pointer of a document, in
// the JSON form of the type the path declares.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CatalogueTypes.h"
#include "Common.h"
#include "Decoding.h"
#include "Files.h"
#include "Lines.h"
#include "kel/change/Path.h"
#include "pyrm/Builtins.h"
#include "pyrm/NameMatch.h"

namespace KelTool {
namespace {

struct GetArgs {
  std::string file;
  std::string path;
  bool compact = false;
  bool raw = false;
  LinesArgs lines;
};

// The first `count` steps as a path.
std::string PathText(const std::vector<Kel::Change::PathStep>& steps, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (steps[i].IsItem()) {
      text += '[' + std::to_string(steps[i].index) + ']';
    } else {
      text += '.' + steps[i].name;
    }
  }
  return text;
}

// What a step below an absent value leads to, known from the types alone:
// a type, the name of a plain value (which has no steps below it), or
// nothing known (an `any` field may hold anything).
struct Declared {
  const Pyrm::Type* type = nullptr;
  std::string plain;
};

Declared FieldDeclared(const Pyrm::FieldInfo& field) {
  const bool held = Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind);
  if (held) return {field.type, {}};
  if (field.type != nullptr) return {nullptr, field.type->GetName()};
  const std::string kind = Pyrm::FieldKindName(field.kind);  // "optional int"
  return {nullptr, kind.substr(kind.rfind(' ') + 1)};
}

// "; did you mean "a", "b"?" naming the fields of `types` closest to
// `name`, or "" when none is close.
std::string FieldHints(const std::vector<const Pyrm::DataObjectType*>& types,
                       const std::string& name) {
  Pyrm::NameMatcher matcher(name);
  for (const Pyrm::DataObjectType* type : types) {
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      matcher.Offer(type->GetAllField(i).name);
    }
  }
  std::string hints;
  for (const std::string& hint : matcher.Best()) {
    if (hints.find('"' + hint + '"') == std::string::npos) {
      hints += (hints.empty() ? "\"" : ", \"") + hint + '"';
    }
  }
  return hints.empty() ? hints : "; did you mean " + hints + "?";
}

// The field `name` of `type` or, failing that, of a type derived from it
// (a field declared so may hold one). Throws ToolError with the closest
// names when none has it.
Declared FindFieldBelow(const Pyrm::DataObjectType& type, const std::string& name,
                        const std::string& at) {
  if (const Pyrm::FieldInfo* field = type.FindField(name.c_str())) return FieldDeclared(*field);
  static const std::vector<Pyrm::Type*> types = CatalogueTypes();  // sorted once
  std::vector<const Pyrm::DataObjectType*> derived;
  for (Pyrm::Type* other : types) {
    if (other->GetKind() != Pyrm::TypeKind::DataObject || other == &type) continue;
    const auto& data = static_cast<const Pyrm::DataObjectType&>(*other);
    if (!data.IsSubtypeOf(&type)) continue;
    if (const Pyrm::FieldInfo* field = data.FindField(name.c_str())) return FieldDeclared(*field);
    derived.push_back(&data);
  }
  derived.insert(derived.begin(), &type);
  std::string message = std::string(type.GetName()) + " has no field \"" + name + "\"";
  if (derived.size() > 1) message += ", nor has any type derived from it";
  message += FieldHints(derived, name);
  throw ToolError(message + " (at " + at + ")");
}

// The steps of `path` from `first` on, checked against the types that
// `declared` leads to. Throws ToolError at the first step that no value
// of those types could have.
void CheckSteps(const std::vector<Kel::Change::PathStep>& steps, std::size_t first,
                Declared declared) {
  std::string at = PathText(steps, first);
  for (std::size_t i = first; i < steps.size(); ++i) {
    const Kel::Change::PathStep& step = steps[i];
    at += step.IsItem() ? '[' + std::to_string(step.index) + ']' : '.' + step.name;
    const char* what = step.IsItem() ? "items" : "fields";
    if (!declared.plain.empty()) {
      throw ToolError("a value of type " + declared.plain + " has no " + what + " (at " + at + ")");
    }
    const Pyrm::Type* type = declared.type;
    if (type == nullptr || type->GetKind() == Pyrm::TypeKind::AnyValue) return;  // anything
    if (step.IsItem()) {
      if (type->GetKind() != Pyrm::TypeKind::Array) {
        throw ToolError(std::string("an object of type ") + type->GetName() + " has no items (at " +
                        at + ")");
      }
      const Pyrm::Type* item = static_cast<const Pyrm::ArrayType*>(type)->GetItemType();
      const bool held = item == nullptr || item->GetKind() == Pyrm::TypeKind::DataObject ||
                        item->GetKind() == Pyrm::TypeKind::AnyValue;
      declared = held ? Declared{item, {}} : Declared{nullptr, item->GetName()};
    } else if (type == &Pyrm::Builtin::kMoRef) {
      // A reference's two parts, as Resolve reads them.
      if (step.name != "type" && step.name != "value") {
        throw ToolError(std::string(type->GetName()) + " has no field \"" + step.name +
                        "\": a managed-object reference has only \"type\" and \"value\" (at " + at +
                        ")");
      }
      declared = Declared{nullptr, Pyrm::Builtin::kString.GetName()};
    } else if (type->GetKind() == Pyrm::TypeKind::DataObject) {
      declared = FindFieldBelow(static_cast<const Pyrm::DataObjectType&>(*type), step.name, at);
    } else {
      throw ToolError(
          std::string(type->GetKind() == Pyrm::TypeKind::Array ? "an array" : "a value") +
          " of type " + type->GetName() + " has no fields (at " + at + ")");
    }
  }
}

// For a path that leads to nothing in `root`: throws ToolError when the
// path names no field its types declare (exit 2), returns when it is
// valid and only absent here (exit 1). Absence only grows along a path,
// so the first absent step is found by halving, in O(n log n) steps.
void CheckAbsentPath(const Pyrm::Any* root, const std::string& path) {
  const std::vector<Kel::Change::PathStep> steps = Kel::Change::ParsePath(path);
  std::size_t present = 0, absent = steps.size();
  while (absent - present > 1) {
    const std::size_t middle = present + (absent - present) / 2;
    if (Kel::Change::Resolve(root, PathText(steps, middle)).kind ==
        Kel::Change::PlaceKind::absent) {
      absent = middle;
    } else {
      present = middle;
    }
  }
  const Kel::Change::Place first = Kel::Change::Resolve(root, PathText(steps, absent));
  Declared declared;
  if (first.field != nullptr) {
    declared = FieldDeclared(*first.field);
  } else if (first.type != nullptr && first.type->GetKind() != Pyrm::TypeKind::DataObject &&
             first.type->GetKind() != Pyrm::TypeKind::AnyValue &&
             first.type->GetKind() != Pyrm::TypeKind::Array) {
    declared.plain = first.type->GetName();
  } else {
    declared.type = first.type;
  }
  CheckSteps(steps, absent, declared);
}

// Resolve, naming the closest fields when the object met has no field so
// named.
Kel::Change::Place ResolveOrSuggest(const Pyrm::Any* root, const std::string& path) {
  try {
    return Kel::Change::Resolve(root, path);
  } catch (const Kel::Change::PathError& e) {
    const std::vector<Kel::Change::PathStep> steps = Kel::Change::ParsePath(e.FailedAt());
    if (steps.empty() || steps.back().IsItem()) throw;
    const Kel::Change::Place owner = Kel::Change::Resolve(root, PathText(steps, steps.size() - 1));
    const auto* object = dynamic_cast<const Pyrm::DataObject*>(owner.value.get());
    if (object == nullptr || object->_GetDataType() == nullptr) throw;
    const std::string hints = FieldHints({object->_GetDataType()}, steps.back().name);
    if (hints.empty()) throw;
    throw ToolError(e.Message() + hints + " (at " + e.FailedAt() + ")");
  }
}

// The text of the value at `place` (found at `path`; `unboxed` when a
// pointer's last "_value" named a box's content).
std::string ValueText(const Kel::Change::Place& place, const std::string& path, bool unboxed,
                      bool compact, bool raw) {
  Kel::Json::EncodeOptions encode;
  encode.indent = !compact;
  // The root is written as a document; a value below it in its field's
  // form: plain values and arrays without the box a root needs, objects
  // (references included) with "_type", so that the output is a document
  // too, and whatever an `any` field holds boxed, as it is written there;
  // what a pointer's last "_value" names, the box's content, as its own
  // type writes it.
  const bool any = place.type == nullptr || place.type->GetKind() == Pyrm::TypeKind::AnyValue;
  const bool object = dynamic_cast<const Pyrm::DataObject*>(place.value.get()) != nullptr;
  std::string text =
      unboxed ? Kel::Json::EncodeValue(place.value.get(), *place.value->_GetType(), encode)
      : path.empty() || any || object
          ? Kel::Json::Encode(place.value.get(), encode)
          : Kel::Json::EncodeValue(place.value.get(), *place.type, encode);
  if (raw && !text.empty() && text[0] == '"') text = Kel::Json::Unquote(text);
  return text;
}

void Misfit(std::pair<std::size_t, std::string>& first, std::size_t line, const char* why) {
  if (first.second.empty()) first = {line, why};
}

// get --lines: the value at the path in each document, one line each;
// "null" where it is absent (or where the document's type has no such
// field). Exit 0 when some document has a value there, 1 when none has, 2
// when the path fits no document's type.
void GetLines(const GetArgs& args, bool pointer, const std::string& parsed) {
  const Kel::Json::LinesOptions options = StreamOptions(args.lines, args.lines.keepGoing);
  DocumentStream stream(args.file, options);
  StreamOutput out;
  bool found = false, fits = false;
  std::pair<std::size_t, std::string> misfit;  // the first document the path does not fit: why
  Kel::Json::LineDocument doc;
  while (stream.NextDecoded(doc)) {
    const Pyrm::Any* root = doc.value.get();
    std::string text = "null";
    try {
      bool unboxed = false;
      const std::string path =
          pointer ? Kel::Change::PointerPath(root, args.path, &unboxed) : parsed;
      const Kel::Change::Place place = ResolveOrSuggest(root, path);
      if (place.kind == Kel::Change::PlaceKind::absent) {
        CheckAbsentPath(root, path);
      } else {
        text = ValueText(place, path, unboxed, /*compact=*/true, args.raw);
        found = true;
      }
      fits = true;
    } catch (const ToolError& e) {
      Misfit(misfit, doc.line, e.what());
    } catch (const Kel::Change::PathError& e) {
      Misfit(misfit, doc.line, e.what());
    }
    out.Text() += text + '\n';
    out.Spill();
  }
  out.Flush();
  if (stream.Failed()) throw ToolError("", "");  // reported
  if (!fits && !misfit.second.empty()) {
    throw ToolError(misfit.second, ShownName(args.file) + ':' + std::to_string(misfit.first));
  }
  ExitStatus() = found ? kExitOk : kExitDifferent;
}

void Get(const GetArgs& args) {
  // "." and "" are the root; a leading "/" (or nothing) a JSON Pointer.
  const bool pointer = args.path.empty() || args.path[0] == '/';
  // A malformed path or pointer before any input is read.
  std::string path = pointer            ? Kel::Change::PointerPath(nullptr, args.path)
                     : args.path == "." ? std::string()
                                        : args.path;
  if (!pointer) Kel::Change::ParsePath(path);
  if (args.lines.lines) return GetLines(args, pointer, path);
  Strob::Ref<Pyrm::Any> root = LoadDocument(args.file);
  // A pointer's "_value" is a step only where the document has a box.
  bool unboxed = false;
  if (pointer) path = Kel::Change::PointerPath(root.get(), args.path, &unboxed);
  const Kel::Change::Place place = ResolveOrSuggest(root.get(), path);
  if (place.kind == Kel::Change::PlaceKind::absent) {
    CheckAbsentPath(root.get(), path);
    std::cerr << "kel: nothing at " << args.path << " (unset, null, or past the end of an array)\n";
    ExitStatus() = kExitDifferent;
    return;
  }
  WriteOutput("", ValueText(place, path, unboxed, args.compact, args.raw) + '\n');
}

}  // namespace

void AddGetCommand(CLI::App& app) {
  auto get = std::make_shared<GetArgs>();
  CLI::App* g = app.add_subcommand(
      "get",
      "Print the value at a path (.hardware.memoryMB) or JSON Pointer (/hardware/memoryMB) as "
      "its field holds it; exit 1 when it is absent, 2 when no such field exists");
  g->add_option("FILE", get->file,
                "The document (- for standard input); with --lines, a stream of them: one "
                "value per line, null where it is absent (exit 0 when some document has it, 1 "
                "when none has, 2 when the path fits no document's type)")
      ->required();
  g->add_option("PATH", get->path, "A property path, . for the whole document, or a JSON Pointer")
      ->required();
  g->add_flag("--compact", get->compact, "One line, no indentation (always, with --lines)");
  g->add_flag("-r,--raw", get->raw, "A string without its quotes and escapes");
  AddReadOptions(*g);
  AddLinesOptions(*g, get->lines,
                  "With --lines, report a document that does not decode and go on (exit 2 at "
                  "the end)");
  g->callback([get] { Get(*get); });
}

}  // namespace KelTool

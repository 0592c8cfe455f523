// kel diff, kel patch, kel match: the change library from the shell.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "Common.h"
#include "Decoding.h"
#include "Files.h"
#include "Lines.h"
#include "kel/Catalogue.h"
#include "kel/change/Change.h"

namespace KelTool {
namespace {

struct DiffArgs {
  std::string a, b;
  std::vector<std::string> keys;
  std::vector<std::string> ignores;
  double tolerance = 0;
  bool nanStrict = false;
  std::string format = "text";
  std::string pairBy;
  LinesArgs lines;
};

const char* Colour(Kel::Change::ChangeKind kind) {
  switch (kind) {
    case Kel::Change::ChangeKind::added:
      return "\033[32m";
    case Kel::Change::ChangeKind::removed:
      return "\033[31m";
    case Kel::Change::ChangeKind::moved:
      return "\033[36m";
    default:
      return "\033[33m";
  }
}

// The report options the flags ask for.
Kel::Change::ReportOptions DiffOptions(const DiffArgs& args) {
  Kel::Change::ReportOptions options;
  // Types are named by any name the lookup takes: the catalogue first.
  Kel::LoadCatalogue();
  try {
    for (const std::string& key : args.keys) Kel::Change::AddKeyRule(options, key);
    for (const std::string& pattern : args.ignores) Kel::Change::AddIgnoreRule(options, pattern);
  } catch (const Kel::Change::ChangeError& e) {
    throw ToolError(e.Message());
  }
  if (args.tolerance < 0) throw ToolError("--tolerance must not be negative");
  options.tolerance = args.tolerance;
  options.nanEqualsNaN = !args.nanStrict;
  return options;
}

void PrintHint(const Kel::Change::KeyHint& hint) {
  // After the report, on standard error: the output stays the report.
  std::cerr << "kel: hint: items of " << (hint.path.empty() ? "the root" : hint.path)
            << " moved and were compared by position; --key " << hint.itemType->GetName() << '='
            << hint.field << " would pair them\n";
}

// The key of a document (--pair-by): a string or a number, and its JSON
// text as messages and the output show it.
struct PairKey {
  bool number = false;
  long double value = 0;  // a number's
  std::string text;       // a string's content, or a number's JSON text
  std::string shown;      // as JSON
};

// Numbers before strings; numbers by value, strings by their bytes.
int Compare(const PairKey& a, const PairKey& b) {
  if (a.number != b.number) return a.number ? -1 : 1;
  if (a.number) return a.value < b.value ? -1 : b.value < a.value ? 1 : 0;
  return a.text.compare(b.text) < 0 ? -1 : a.text == b.text ? 0 : 1;
}

// One side of diff --lines: its stream, and the document it is at.
class DiffSide {
 public:
  DiffSide(const std::string& file, const Kel::Json::LinesOptions& options, const DiffArgs& args)
      : stream_(file, options), args_(args) {}
  // Moves to the next document that decoded (the others reported, which
  // stop the stream unless --keep-going); false at the end. With
  // --pair-by, the documents must come in increasing order of their keys.
  bool Advance() {
    Kel::Json::LineDocument doc;
    while (stream_.NextDecoded(doc)) {
      value_ = std::move(doc.value);
      line_ = doc.line;
      if (!args_.pairBy.empty()) {
        PairKey key = KeyOf();
        if (has_ && Compare(key_, key) >= 0) {
          const std::string first = " (line " + std::to_string(keyLine_) + ")";
          throw ToolError(
              "the key " + key.shown +
                  (Compare(key_, key) == 0 ? " again" + first : " after " + key_.shown + first) +
                  ": with --pair-by, each input must be sorted by the key, each key "
                  "once",
              Where());
        }
        key_ = std::move(key);
        keyLine_ = line_;
      }
      has_ = true;
      return true;
    }
    has_ = false;
    return false;
  }
  bool Has() const { return has_; }
  bool Failed() const { return stream_.Failed(); }
  const Pyrm::Any* Value() const { return value_.get(); }
  std::size_t Line() const { return line_; }
  const PairKey& Key() const { return key_; }
  const std::string& File() const { return stream_.File(); }

 private:
  // "file:line", as the tool names the place of an error.
  std::string Where() const { return ShownName(stream_.File()) + ':' + std::to_string(line_); }

  PairKey KeyOf() const {
    const bool pointer = args_.pairBy[0] == '/';
    Kel::Change::Place place;
    try {
      const std::string path =
          pointer ? Kel::Change::PointerPath(value_.get(), args_.pairBy) : args_.pairBy;
      place = Kel::Change::Resolve(value_.get(), path);
    } catch (const Kel::Change::PathError& e) {
      throw ToolError(std::string("no key at ") + args_.pairBy + ": " + e.what(), Where());
    }
    if (place.kind == Kel::Change::PlaceKind::absent) {
      throw ToolError("no key at " + args_.pairBy + " (unset or null)", Where());
    }
    PairKey key;
    key.shown = place.type != nullptr && place.type->GetKind() != Pyrm::TypeKind::AnyValue
                    ? Kel::Json::EncodeValue(place.value.get(), *place.type)
                    : Kel::Json::EncodeValue(place.value.get(), *place.value->_GetType());
    const char first = key.shown.empty() ? '\0' : key.shown[0];
    if (first == '"') {
      key.text = Kel::Json::Unquote(key.shown);
    } else if (first == '-' || (first >= '0' && first <= '9')) {
      key.number = true;
      key.text = key.shown;
      key.value = std::strtold(key.shown.c_str(), nullptr);
    } else {
      throw ToolError(
          "the key at " + args_.pairBy + " is " + key.shown + ": a key is a string or a number",
          Where());
    }
    return key;
  }

  DocumentStream stream_;
  const DiffArgs& args_;
  Strob::Ref<Pyrm::Any> value_;
  std::size_t line_ = 0;
  PairKey key_;
  std::size_t keyLine_ = 0;
  bool has_ = false;
};

// diff --lines: the documents of A and B paired by position, or by their
// keys (--pair-by) in inputs sorted by them, read in step: one document
// of each side at a time (plus those the decoders have in flight).
void DiffLines(const DiffArgs& args, const Kel::Change::ReportOptions& options) {
  if (args.format == "patch") throw ToolError("--format patch is not available with --lines");
  if (!args.pairBy.empty()) {
    // A malformed path or pointer before any input is read.
    if (args.pairBy[0] == '/') {
      Kel::Change::PointerPath(nullptr, args.pairBy);
    } else {
      Kel::Change::ParsePath(args.pairBy);
    }
  }
  const Kel::Json::LinesOptions streamOptions = StreamOptions(args.lines, args.lines.keepGoing);
  DiffSide a(args.a, streamOptions, args);
  DiffSide b(args.b, streamOptions, args);
  const bool keyed = !args.pairBy.empty();
  const bool json = args.format == "json";
  const bool colour = !json && isatty(STDOUT_FILENO) != 0;
  StreamOutput out;
  bool different = false;
  Kel::Change::KeyHint hint;
  // The rules that matched no pair of types yet (null: no pair seen).
  std::optional<std::set<std::string>> unmatched;
  std::set<std::pair<const Pyrm::Type*, const Pyrm::Type*>> typePairs;
  // "A:3 B:4 " or "\"vm-1\" A:3 B:4 " in text; {"a": 3, "b": 4, "key": ..., in JSON.
  auto head = [&](const DiffSide* left, const DiffSide* right) {
    const DiffSide& side = left != nullptr ? *left : *right;
    std::string text;
    if (json) {
      text = "{";
      if (left != nullptr) text += "\"a\": " + std::to_string(left->Line()) + ", ";
      if (right != nullptr) text += "\"b\": " + std::to_string(right->Line()) + ", ";
      if (keyed) text += "\"key\": " + side.Key().shown + ", ";
    } else {
      if (keyed) text += side.Key().shown + ' ';
      if (left != nullptr) text += "A:" + std::to_string(left->Line()) + ' ';
      if (right != nullptr) text += "B:" + std::to_string(right->Line()) + ' ';
    }
    return text;
  };
  auto alone = [&](const DiffSide& side, bool added) {
    different = true;
    std::string text = head(added ? nullptr : &side, added ? &side : nullptr);
    const std::string value = Kel::Json::Encode(side.Value());
    if (json) {
      text += std::string(added ? "\"added\": " : "\"removed\": ") + value + "}\n";
    } else {
      if (colour)
        text += Colour(added ? Kel::Change::ChangeKind::added : Kel::Change::ChangeKind::removed);
      text += std::string(added ? "added " : "removed ") + value;
      if (colour) text += "\033[0m";
      text += '\n';
    }
    out.Text() += text;
  };
  auto pair = [&]() {
    const auto types = std::make_pair(a.Value()->_GetType(), b.Value()->_GetType());
    if (typePairs.insert(types).second) {
      std::vector<std::string> rules;
      try {
        rules = Kel::Change::UnmatchedRules(a.Value(), b.Value(), options);
      } catch (const Kel::Change::ChangeError& e) {
        throw ToolError(e.Message());
      }
      std::set<std::string> now(rules.begin(), rules.end());
      if (!unmatched) {
        unmatched = std::move(now);
      } else {
        for (auto i = unmatched->begin(); i != unmatched->end();) {
          i = now.count(*i) != 0 ? std::next(i) : unmatched->erase(i);
        }
      }
    }
    const Kel::Change::Report report = Kel::Change::MakeReport(a.Value(), b.Value(), options);
    if (!hint) hint = report.keyHint;
    if (report.empty()) return;
    different = true;
    const std::string prefix = head(&a, &b);
    if (json) {
      // {"format": 2, "changes": [...]} on one line, the pair's places before the changes.
      std::string reportJson = Kel::Change::ToJson(report, a.Value(), b.Value());
      std::string changes = reportJson.substr(reportJson.find("\"changes\""));
      std::string line;
      bool indent = false;  // a line's indentation, after the newline left out
      for (char c : changes) {
        if (c == '\n') {
          indent = true;
        } else if (!indent || c != ' ') {
          indent = false;
          line += c;
        }
      }
      out.Text() += prefix + line + '\n';
    } else {
      for (const Kel::Change::Change& c : report) {
        out.Text() += prefix;
        if (colour) out.Text() += Colour(c.kind);
        out.Text() += Kel::Change::ToString(c);
        if (colour) out.Text() += "\033[0m";
        out.Text() += '\n';
      }
    }
  };
  a.Advance();
  b.Advance();
  while (a.Has() || b.Has()) {
    // A side that stopped at a bad document ends the comparison.
    if ((a.Failed() || b.Failed()) && !args.lines.keepGoing) break;
    const int order = !b.Has() ? -1 : !a.Has() ? 1 : keyed ? Compare(a.Key(), b.Key()) : 0;
    if (order == 0) {
      pair();
      a.Advance();
      b.Advance();
    } else if (order < 0) {
      alone(a, /*added=*/false);
      a.Advance();
    } else {
      alone(b, /*added=*/true);
      b.Advance();
    }
    out.Spill();
  }
  out.Flush();
  if (a.Failed() || b.Failed()) throw ToolError("", "");  // reported
  if (hint) PrintHint(hint);
  if (unmatched && !unmatched->empty()) {
    for (const std::string& rule : *unmatched) {
      std::cerr << "kel: " << (Reading().lenient ? "warning: " : "error: ") << rule
                << " (in every pair of documents)\n";
    }
    if (!Reading().lenient) throw ToolError("", "");
  }
  ExitStatus() = different ? kExitDifferent : kExitOk;
}

void Diff(const DiffArgs& args) {
  const Kel::Change::ReportOptions options = DiffOptions(args);
  if (args.lines.lines) return DiffLines(args, options);
  if (!args.pairBy.empty()) throw ToolError("--pair-by is for --lines");
  Strob::Ref<Pyrm::Any> before = LoadDocument(args.a);
  Strob::Ref<Pyrm::Any> after = LoadDocument(args.b);
  // A rule that can match nothing the documents' types hold (a misspelt
  // name) is an error, a warning with --lenient.
  std::vector<std::string> unmatched;
  try {
    unmatched = Kel::Change::UnmatchedRules(before.get(), after.get(), options);
  } catch (const Kel::Change::ChangeError& e) {
    throw ToolError(e.Message());
  }
  for (const std::string& rule : unmatched) {
    std::cerr << "kel: " << (Reading().lenient ? "warning: " : "error: ") << rule << '\n';
  }
  if (!unmatched.empty() && !Reading().lenient) throw ToolError("", "");
  std::string out;
  bool different;
  Kel::Change::KeyHint hint;
  if (args.format == "patch") {
    std::string patch = Kel::Change::MakePatch(before.get(), after.get(), options);
    different = patch != "[]";
    out = patch + '\n';
  } else {
    Kel::Change::Report report = Kel::Change::MakeReport(before.get(), after.get(), options);
    different = !report.empty();
    hint = report.keyHint;
    if (args.format == "json") {
      out = Kel::Change::ToJson(report, before.get(), after.get());
    } else {
      bool colour = isatty(STDOUT_FILENO) != 0;
      for (const Kel::Change::Change& c : report) {
        if (colour) out += Colour(c.kind);
        out += Kel::Change::ToString(c);
        if (colour) out += "\033[0m";
        out += '\n';
      }
    }
  }
  WriteOutput("", out);
  if (hint) PrintHint(hint);
  ExitStatus() = different ? kExitDifferent : kExitOk;
}

struct PatchArgs {
  std::string target, patch, output;
  bool drop = false;  // kDropOption
};

void Patch(const PatchArgs& args) {
  Strob::Ref<Pyrm::Any> target;
  {
    std::vector<Kel::Json::Warning> warnings;
    std::string text;
    target = LoadDocument(args.target, &warnings, &text);
    // A result written to a file keeps what the lenient decode skipped, or
    // is refused; standard output may lose it, as the warnings said.
    if (!args.output.empty() && args.output != "-") {
      RefuseToDrop(args.output, args.target, text, warnings, args.drop);
    }
  }
  std::string patch = ReadInput(args.patch);
  try {
    Kel::Change::PatchOptions patchOptions;
    patchOptions.maxBytes = MaxBytes();
    // The Ref form: a patch may replace the root by a value of another class.
    Kel::Change::ApplyPatch(target, patch, patchOptions);
  } catch (const Kel::Change::PatchError& e) {
    std::cerr << (args.patch == "-" ? "<stdin>" : args.patch);
    if (e.Line() != 0) std::cerr << ':' << e.Line() << ':' << e.Column();
    std::cerr << ": error: ";
    if (e.Operation() != Kel::Change::PatchError::kDocument) {
      std::cerr << "operation " << e.Operation();
      // An operation too malformed to be read has neither.
      if (!e.Op().empty() || !e.Path().empty()) {
        std::cerr << " (" << e.Op() << ' ' << e.Path() << ')';
      }
      std::cerr << ": ";
    }
    std::cerr << e.Message() << '\n';
    throw ToolError("", "");
  }
  WriteOutput(args.output, Kel::Json::Encode(target.get(), {/*indent=*/true}) + '\n');
}

struct MatchArgs {
  std::string pattern, object;
  bool objectModel = false;
  std::string print = "numbered";
  LinesArgs lines;
};

// A template decoded for the documents of one type.
struct Decoded {
  Strob::Ref<Pyrm::Any> pattern;  // null when the template is not of that type
  std::vector<std::string> leftOut;
};

// match --lines: the documents of the stream that match the template, as
// --print asks. The template is read as each document's type (once per
// type); a document of a type it is no template of (another "_type", a
// field that type lacks) does not match. Exit 0 when some document
// matches, 1 when none does, 2 when it is no template of any document's.
void MatchLines(const MatchArgs& args) {
  const Kel::Json::LinesOptions options = StreamOptions(args.lines, args.lines.keepGoing);
  const std::string text = ReadInput(args.pattern);
  Kel::Json::DecodeOptions decode;
  decode.strict = !Reading().lenient;  // unknown fields are errors unless --lenient
  decode.maxBytes = MaxBytes();
  decode.allowMissingRequired = true;
  decode.maxWarnings = 0;
  decode.allowNull = false;
  // A template naming its own type decodes without one.
  const Pyrm::Type* named = nullptr;
  try {
    Strob::Ref<Pyrm::Any> own = Kel::Json::Decode(text, decode);
    if (own) named = own->_GetType();
  } catch (const Kel::Json::DecodeError&) {
    // Without "_type", or not a template at all: each document's type says.
  }
  std::map<const Pyrm::Type*, Decoded> templates;  // by the documents' types
  DocumentStream stream(args.object, options);
  StreamOutput out;
  bool matched = false, warned = false, fits = false;
  std::optional<Kel::Json::DecodeError> misfit;
  Kel::Json::LineDocument doc;
  while (stream.NextDecoded(doc)) {
    const Pyrm::Type* type = doc.value->_GetType();
    auto found = templates.find(type);
    if (found == templates.end()) {
      Decoded decoded;
      std::vector<Kel::Json::Warning> warnings;
      try {
        decoded.pattern = Kel::Json::Decode(text, *type, decode, &warnings);
      } catch (const Kel::Json::DecodeError& e) {
        // Not a template of this type: no document of it matches. When it
        // is no template of any document's type, the first error says why.
        if (named == nullptr && !misfit) misfit.emplace(e);
      }
      if (decoded.pattern && !warned) {  // its warnings once
        warned = true;
        for (const Kel::Json::Warning& warning : warnings) {
          if (warning.kind != Kel::Json::Warning::Kind::MissingRequired) {
            PrintWarning(args.pattern, warning);
          }
        }
      }
      for (Kel::Json::Warning& warning : warnings) {
        if (warning.kind == Kel::Json::Warning::Kind::MissingRequired) {
          decoded.leftOut.push_back(std::move(warning.path));
        }
      }
      found = templates.emplace(type, std::move(decoded)).first;
    }
    const Decoded& decoded = found->second;
    fits = fits || decoded.pattern;
    if (!decoded.pattern ||
        !Kel::Change::Explain(*doc.value, *decoded.pattern, decoded.leftOut, args.objectModel)
             .Matches()) {
      continue;
    }
    matched = true;
    std::string& line = out.Text();
    if (args.print != "documents") line += std::to_string(doc.line);
    if (args.print == "numbered") line += ':';
    if (args.print != "lines") {
      Kel::Json::EncodeLine(line, doc.value.get());
    } else {
      line += '\n';
    }
    out.Spill();
  }
  out.Flush();
  if (stream.Failed()) throw ToolError("", "");  // reported
  if (!fits && misfit) {
    PrintDecodeError(args.pattern, *misfit);
    throw ToolError("", "");
  }
  ExitStatus() = matched ? kExitOk : kExitDifferent;
}

void Match(const MatchArgs& args) {
  if (args.lines.lines) return MatchLines(args);
  Strob::Ref<Pyrm::Any> object = LoadDocument(args.object);
  // The template is of the object's type unless it names its own; the
  // required fields it leaves out match anything.
  Kel::Change::TemplateOptions options;
  options.decode.strict = !Reading().lenient;  // unknown fields are errors unless --lenient
  options.decode.maxBytes = MaxBytes();
  options.objectModelRule = args.objectModel;
  std::string text = ReadInput(args.pattern);
  Kel::Change::TemplateMatch match;
  std::vector<Kel::Json::Warning> warnings;
  try {
    match = Kel::Change::MatchTemplate(*object, text, options, &warnings);
  } catch (const Kel::Json::DecodeError& e) {
    PrintDecodeError(args.pattern, e);
    throw ToolError("", "");
  }
  for (const Kel::Json::Warning& warning : warnings) PrintWarning(args.pattern, warning);
  std::string out;
  for (const std::string& path : match.paths) out += (path.empty() ? "." : path) + '\n';
  WriteOutput("", out);
  for (const std::string& path : match.defaulted) {
    std::cerr << "kel: note: " << path
              << " is required and left out of the template: compared with its default\n";
  }
  ExitStatus() = match.Matches() ? kExitOk : kExitDifferent;
}

}  // namespace

void AddChangeCommands(CLI::App& app) {
  auto diff = std::make_shared<DiffArgs>();
  CLI::App* d = app.add_subcommand(
      "diff", "Report what changed from A to B; exit 0 when equal, 1 when different, 2 on error");
  d->add_option("A", diff->a,
                "The old document (- for standard input); with --lines, a stream of them")
      ->required();
  d->add_option("B", diff->b,
                "The new document (- for standard input); with --lines, a stream of them, "
                "paired with A's by position (or --pair-by) and read in step, one document of "
                "each held at a time: each change is prefixed with the documents' lines (A:3 B:3 "
                "modified ...), a "
                "document without a counterpart is \"removed\" (A:N) or \"added\" (B:N); "
                "--format json gives one object per line ({\"a\": 3, \"b\": 3, \"changes\": "
                "[...]}, {\"a\": 4, \"removed\": {...}})")
      ->required();
  d->add_option("--key", diff->keys,
                "Pair array items by a key field: .path.pattern=FIELD, or TYPE=FIELD for items of "
                "a data type or one derived from it, by schema name, C++ name or unique short "
                "name (kel.vm.device.VirtualDevice=key, Kel::Vm::Device::VirtualDevice=key, "
                "VirtualDevice=key); without it arrays are compared by position, the longer "
                "one's tail added or removed");
  d->add_option("--ignore", diff->ignores,
                "Leave out the paths matching a pattern (.a[*].b). A pattern or key rule that "
                "matches no path of the documents' types is an error (a warning with --lenient)");
  d->add_option("--tolerance", diff->tolerance, "Floating-point fields closer than this are equal");
  d->add_flag("--nan-strict", diff->nanStrict,
              "A NaN differs from every value, a NaN too (by default two NaNs are equal)");
  d->add_option("--format", diff->format,
                "text, json ({\"format\": 2, \"changes\": [...]}: kind, path, JSON pointer, old "
                "and new values as the fields declare them) or patch (a JSON Patch from A to B; "
                "not with --lines)")
      ->check(CLI::IsMember({"text", "json", "patch"}));
  d->add_option("--pair-by", diff->pairBy,
                "With --lines, pair the documents by the key at this path (.config.uuid) or "
                "JSON Pointer, a string or a number, instead of by position. Both inputs must "
                "be sorted by it (numbers by value before strings by their bytes), each key "
                "once, so that they are read in step: one document of each at a time");
  AddReadOptions(*d);
  AddLinesOptions(*d, diff->lines,
                  "With --lines, report a document that does not decode and go on, as if it "
                  "were not there (exit 2 at the end)");
  d->callback([diff] { Diff(*diff); });

  auto patch = std::make_shared<PatchArgs>();
  CLI::App* p = app.add_subcommand("patch", "Apply a JSON Patch to a document, all or nothing");
  p->add_option("A", patch->target, "The document (- for standard input)")->required();
  p->add_option("PATCH", patch->patch, "The JSON Patch (- for standard input)")->required();
  p->add_option("-o,--output", patch->output, "Where to write the result (standard output)");
  p->add_flag(kDropOption, patch->drop,
              "With --lenient and -o, write the result even though what the decode skipped "
              "(unknown fields, values it could not read) is lost; without it nothing is "
              "written (exit 2)");
  AddReadOptions(*p);
  p->callback([patch] { Patch(*patch); });

  auto match = std::make_shared<MatchArgs>();
  CLI::App* m = app.add_subcommand(
      "match", "Check an object against a partial template; prints the departing paths");
  m->add_option("TEMPLATE", match->pattern,
                "The template (- for standard input): a document of the object's type whose "
                "fields left out (required ones too) match anything")
      ->required();
  m->add_option("OBJECT", match->object,
                "The object (- for standard input); with --lines, a stream of objects, of which "
                "those that match are printed (exit 0 when some match, 1 when none does)")
      ->required();
  m->add_flag("--object-model", match->objectModel,
              "Compare the required fields the template left out with their defaults, as "
              "_IsEqual's partial flag does (each is named on standard error)");
  m->add_option("--print", match->print,
                "With --lines, what is printed of each document that matches: numbered "
                "(LINE:DOCUMENT, the document compact), lines (its line number) or documents "
                "(the document alone, a stream of those that match)")
      ->check(CLI::IsMember({"numbered", "lines", "documents"}))
      ->capture_default_str();
  AddReadOptions(*m);
  AddLinesOptions(*m, match->lines,
                  "With --lines, report a document that does not decode and go on (exit 2 at "
                  "the end)");
  m->callback([match] { Match(*match); });
}

}  // namespace KelTool

// kel diff, kel patch, kel match: the change library from the shell.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "Common.h"
#include "Decoding.h"
#include "Files.h"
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

void Diff(const DiffArgs& args) {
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
  if (hint) {
    // After the report, on standard error: the output stays the report.
    std::cerr << "kel: hint: items of " << (hint.path.empty() ? "the root" : hint.path)
              << " moved and were compared by position; --key " << hint.itemType->GetName() << '='
              << hint.field << " would pair them\n";
  }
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
};

void Match(const MatchArgs& args) {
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
  d->add_option("A", diff->a, "The old document (- for standard input)")->required();
  d->add_option("B", diff->b, "The new document (- for standard input)")->required();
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
                "and new values as the fields declare them) or patch (a JSON Patch from A to B)")
      ->check(CLI::IsMember({"text", "json", "patch"}));
  AddReadOptions(*d);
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
  m->add_option("OBJECT", match->object, "The object (- for standard input)")->required();
  m->add_flag("--object-model", match->objectModel,
              "Compare the required fields the template left out with their defaults, as "
              "_IsEqual's partial flag does (each is named on standard error)");
  AddReadOptions(*m);
  m->callback([match] { Match(*match); });
}

}  // namespace KelTool

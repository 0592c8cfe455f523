// kel diff, kel patch, kel match: the change library from the shell.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "Common.h"
#include "kel/change/Change.h"

namespace KelTool {
namespace {

// Read by Diff when the subcommand's callback runs; format is held to text, json or patch at parse
// time.
struct DiffArgs {
  std::string a, b;
  std::vector<std::string> keys;
  std::vector<std::string> ignores;
  // Diff rejects a negative value before it reaches the report options.
  double tolerance = 0;
  // Inverted into nanEqualsNaN, so by default two NaNs compare equal.
  bool nanStrict = false;
  std::string format = "text";
};

// ANSI foreground colours per change kind: green for added, red for removed, cyan for moved and
// yellow for every other kind; used only when standard output is a terminal.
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

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

// Builds the report options from the arguments, loads A and B, prints a JSON Patch or a text or
// JSON report, and sets the exit status to 1 when anything changed, 0 otherwise.
void Diff(const DiffArgs& args) {
  Kel::Change::ReportOptions options;
  for (const std::string& key : args.keys) {
    // The last '=' splits, so a path containing '=' keeps it: "[*].x=a=b" gives path "[*].x=a" and
    // field "b"; an empty side at either end is refused.
    std::size_t eq = key.rfind('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == key.size()) {
      throw ToolError("--key wants PATH=FIELD or TYPE=FIELD, got \"" + key + "\"");
    }
    std::string where = key.substr(0, eq), field = key.substr(eq + 1);
    // A leading dot marks a path pattern; anything else is a type name, checked by FindType so an
    // unknown name fails with suggestions before the rule is kept with the text as given.
    if (where[0] == '.') {
      options.KeyBy(where, field);
    } else {
      FindType(where);  // a type of the catalogue, or an error with suggestions
      options.KeyByType(where, field);
    }
  }
  for (const std::string& pattern : args.ignores) options.Ignore(pattern);
  if (args.tolerance < 0) throw ToolError("--tolerance must not be negative");
  options.tolerance = args.tolerance;
  options.nanEqualsNaN = !args.nanStrict;
  Strob::Ref<Pyrm::Any> before = LoadDocument(args.a);
  Strob::Ref<Pyrm::Any> after = LoadDocument(args.b);
  std::string out;
  bool different;
  if (args.format == "patch") {
    std::string patch = Kel::Change::MakePatch(before.get(), after.get(), options);
    // Any patch text other than the empty array counts as a difference.
    different = patch != "[]";
    out = patch + '\n';
  } else {
    Kel::Change::Report report = Kel::Change::MakeReport(before.get(), after.get(), options);
    different = !report.empty();
    if (args.format == "json") {
      out = "[";
      for (std::size_t i = 0; i < report.size(); ++i) {
        const Kel::Change::Change& c = report[i];
        // One object per indented line, with commas before all but the first; an empty report
        // prints "[]".
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"kind\":" + JsonString(Kel::Change::ToString(c.kind)) +
               ",\"path\":" + JsonString(c.path);
        if (!c.oldPath.empty() && c.oldPath != c.path)
          out += ",\"oldPath\":" + JsonString(c.oldPath);
        // Values are encoded only when present, so a change lacking one side has no such key.
        if (c.oldValue) out += ",\"old\":" + Kel::Json::Encode(c.oldValue.get());
        if (c.newValue) out += ",\"new\":" + Kel::Json::Encode(c.newValue.get());
        out += "}";
      }
      out += report.empty() ? "]\n" : "\n]\n";
    } else {
      // Escape codes only when standard output is a terminal, so piped or redirected output stays
      // plain; each line resets the colour.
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
  ExitStatus() = different ? kExitDifferent : kExitOk;
}

struct PatchArgs {
  std::string target, patch, output;
};

// Applies the patch to the loaded document and writes the indented result to -o or standard
// output; when the patch fails, the error is printed and nothing is written.
void Patch(const PatchArgs& args) {
  Strob::Ref<Pyrm::Any> target = LoadDocument(args.target);
  std::string patch = ReadInput(args.patch);
  try {
    Kel::Change::PatchOptions patchOptions;
    patchOptions.maxBytes = MaxBytes();
    // The Ref form: a patch may replace the root by a value of another class.
    Kel::Change::ApplyPatch(target, patch, patchOptions);
  } catch (const Kel::Change::PatchError& e) {
    // The error reads "file: error: operation N (op path): message", with the operation part left
    // out when the error concerns the document as a whole.
    std::cerr << (args.patch == "-" ? "<stdin>" : args.patch) << ": error: ";
    if (e.Operation() != Kel::Change::PatchError::kDocument) {
      std::cerr << "operation " << e.Operation();
      // An operation too malformed to be read has neither.
      if (!e.Op().empty() || !e.Path().empty()) {
        std::cerr << " (" << e.Op() << ' ' << e.Path() << ')';
      }
      std::cerr << ": ";
    }
    std::cerr << e.Message() << '\n';
    // The details are already on standard error, so the ToolError carries no message and no file.
    throw ToolError("", "");
  }
  // target is encoded after ApplyPatch, which may have made it refer to a new root.
  WriteOutput(args.output, Kel::Json::Encode(target.get(), {/*indent=*/true}) + '\n');
}

struct MatchArgs {
  std::string pattern, object;
};

// Decodes the object first, because its type guides the template's decode; prints each path where
// the object departs from the template, the root as ".", and exits 1 when any departs.
void Match(const MatchArgs& args) {
  Strob::Ref<Pyrm::Any> object = LoadDocument(args.object);
  // The template is of the object's type unless it names its own.
  Kel::Json::DecodeOptions templateOptions;
  templateOptions.allowMissingRequired = true;
  templateOptions.strict = !Reading().lenient;  // unknown fields are errors unless --lenient
  templateOptions.maxBytes = MaxBytes();
  std::string text = ReadInput(args.pattern);
  Strob::Ref<Pyrm::Any> pattern;
  try {
    // Required fields left out of a template are expected: not reported.
    std::vector<Kel::Json::Warning> missing;
    // Warnings go into a local list and are dropped, so none are printed, unlike in
    // DecodeDocument.
    pattern = Kel::Json::Decode(text, *object->_GetType(), templateOptions, &missing);
  } catch (const Kel::Json::DecodeError& e) {
    PrintDecodeError(args.pattern, e);
    throw ToolError("", "");
  }
  if (!pattern) throw ToolError("the document is null", args.pattern);
  std::vector<std::string> departing = Kel::Change::Explain(*object, *pattern);
  std::string out;
  for (const std::string& path : departing) out += (path.empty() ? "." : path) + '\n';
  WriteOutput("", out);
  ExitStatus() = departing.empty() ? kExitOk : kExitDifferent;
}

}  // namespace

// Each subcommand's arguments live in a shared_ptr that its callback captures, so the storage
// CLI11 writes into outlives this function and is read once parsing is done.
void AddChangeCommands(CLI::App& app) {
  auto diff = std::make_shared<DiffArgs>();
  CLI::App* d = app.add_subcommand(
      "diff", "Report what changed from A to B; exit 0 when equal, 1 when different, 2 on error");
  d->add_option("A", diff->a, "The old document (- for standard input)")->required();
  d->add_option("B", diff->b, "The new document (- for standard input)")->required();
  d->add_option("--key", diff->keys,
                "Pair array items by a key field: .path.pattern=FIELD, or TYPE=FIELD for items of "
                "a type (kel.vm.device.VirtualDevice=key)");
  d->add_option("--ignore", diff->ignores, "Leave out the paths matching a pattern (.a[*].b)");
  d->add_option("--tolerance", diff->tolerance, "Floating-point fields closer than this are equal");
  d->add_flag("--nan-strict", diff->nanStrict,
              "A NaN differs from every value, a NaN too (by default two NaNs are equal)");
  d->add_option("--format", diff->format, "text, json or patch (a JSON Patch from A to B)")
      ->check(CLI::IsMember({"text", "json", "patch"}));
  AddReadOptions(*d);
  d->callback([diff] { Diff(*diff); });

  auto patch = std::make_shared<PatchArgs>();
  CLI::App* p = app.add_subcommand("patch", "Apply a JSON Patch to a document, all or nothing");
  p->add_option("A", patch->target, "The document (- for standard input)")->required();
  p->add_option("PATCH", patch->patch, "The JSON Patch (- for standard input)")->required();
  p->add_option("-o,--output", patch->output, "Where to write the result (standard output)");
  AddReadOptions(*p);
  p->callback([patch] { Patch(*patch); });

  auto match = std::make_shared<MatchArgs>();
  CLI::App* m = app.add_subcommand(
      "match", "Check an object against a partial template; prints the departing paths");
  m->add_option("TEMPLATE", match->pattern, "The template (required fields may be left out)")
      ->required();
  m->add_option("OBJECT", match->object, "The object (- for standard input)")->required();
  AddReadOptions(*m);
  m->callback([match] { Match(*match); });
}

}  // namespace KelTool

// Reading documents: the options that say how (--type, --lenient,
// --strict), decoding with the errors and warnings printed as
// file:line:column, and refusing to write over a file what a lenient
// decode skipped.
#include "Decoding.h"

#include <iostream>
#include <utility>

#include "CatalogueTypes.h"
#include "Files.h"
#include "kel/Catalogue.h"

namespace KelTool {

ReadOptions& Reading() {
  static ReadOptions options;
  return options;
}

void AddStrictnessOptions(CLI::App& command) {
  command.add_flag("--lenient", Reading().lenient,
                   "Unknown fields and missing required fields are warnings, not errors");
  command.add_flag_callback(
      "--strict", [] {}, "Unknown fields and missing required fields are errors (the default)");
}

void AddReadOptions(CLI::App& command) {
  command.add_option("--type", Reading().type,
                     "The root's type (schema or C++ name), for documents without \"_type\"");
  AddStrictnessOptions(command);
  AddMaxBytesOption(command);
}

Kel::Json::DecodeOptions DocumentOptions() {
  Kel::Json::DecodeOptions options;
  options.strict = !Reading().lenient;  // lenient: missing value fields are warnings
  options.maxBytes = MaxBytes();
  options.allowNull = false;  // the document "null" is an error at its line and column
  return options;
}

const Pyrm::Type* DocumentType() {
  return Reading().type.empty() ? nullptr : &FindType(Reading().type);
}

static std::string DisplayName(const std::string& file) { return file == "-" ? "<stdin>" : file; }

void PrintDecodeError(const std::string& file, const Kel::Json::DecodeError& error,
                      const char* severity) {
  for (const Kel::Json::DecodeError::Error& e : error.Errors()) {
    std::cerr << DisplayName(file) << ':' << e.line << ':' << e.column << ": " << severity << ": "
              << Kel::Json::ShownText(e.message);
    if (!e.path.empty()) std::cerr << " (at " << Kel::Json::ShownText(e.path) << ')';
    std::cerr << '\n';
  }
}

void PrintWarning(const std::string& file, const Kel::Json::Warning& warning) {
  std::cerr << DisplayName(file) << ':' << warning.line << ':' << warning.column
            << ": warning: " << Kel::Json::ShownText(warning.message);
  if (!warning.path.empty()) std::cerr << " (at " << Kel::Json::ShownText(warning.path) << ')';
  std::cerr << '\n';
}

Strob::Ref<Pyrm::Any> DecodeDocument(const std::string& file, const std::string& text,
                                     const Pyrm::Type* type,
                                     const Kel::Json::DecodeOptions& options,
                                     std::vector<Kel::Json::Warning>* kept) {
  Kel::LoadCatalogue();
  Kel::Json::DecodeOptions limited = options;
  limited.maxBytes = MaxBytes();
  std::vector<Kel::Json::Warning> warnings;
  Strob::Ref<Pyrm::Any> value;
  try {
    value = type != nullptr ? Kel::Json::Decode(text, *type, limited, &warnings)
                            : Kel::Json::Decode(text, limited, &warnings);
  } catch (const Kel::Json::DecodeError&) {
    for (const auto& w : warnings) PrintWarning(file, w);  // found before the errors
    throw;
  }
  for (const auto& w : warnings) PrintWarning(file, w);
  if (!value) throw ToolError("the document is null", file);
  if (kept != nullptr) kept->insert(kept->end(), warnings.begin(), warnings.end());
  return value;
}

Strob::Ref<Pyrm::Any> LoadDocument(const std::string& file,
                                   std::vector<Kel::Json::Warning>* warnings, std::string* text) {
  const Pyrm::Type* type = DocumentType();  // a bad name before any input is read
  std::string input = ReadInput(file);
  try {
    Strob::Ref<Pyrm::Any> value = DecodeDocument(file, input, type, DocumentOptions(), warnings);
    if (text != nullptr) *text = std::move(input);
    return value;
  } catch (const Kel::Json::DecodeError& e) {
    PrintDecodeError(file, e);
    throw ToolError("", "");  // already reported
  }
}

namespace {

// The paths of the warnings that stand for data left out of the decoded
// document; `cut` is set when the warnings were cut at their limit.
std::vector<std::string> SkippedPaths(const std::vector<Kel::Json::Warning>& warnings, bool* cut) {
  std::vector<std::string> paths;
  *cut = false;
  for (const Kel::Json::Warning& warning : warnings) {
    switch (warning.kind) {
      case Kel::Json::Warning::Kind::MissingRequired:
        break;  // written with its default: nothing of the input is lost
      case Kel::Json::Warning::Kind::Omitted:
        *cut = true;
        break;
      default:  // unknown fields, and whatever else a lenient decode leaves out
        paths.push_back(warning.path.empty() ? "." : Kel::Json::ShownText(warning.path));
        break;
    }
  }
  return paths;
}

}  // namespace

void RefuseToDrop(const std::string& target, const std::string& file, const std::string& text,
                  const std::vector<Kel::Json::Warning>& warnings, bool drop) {
  if (drop) return;
  bool cut = false;
  std::vector<std::string> paths = SkippedPaths(warnings, &cut);
  if (paths.empty() && cut) {
    // Only missing fields among the warnings kept: the rest decides.
    Kel::Json::DecodeOptions options = DocumentOptions();
    options.maxWarnings = 0;
    options.maxBytes = MaxBytes();
    std::vector<Kel::Json::Warning> all;
    const Pyrm::Type* type = DocumentType();
    if (type != nullptr) {
      Kel::Json::Decode(text, *type, options, &all);
    } else {
      Kel::Json::Decode(text, options, &all);
    }
    paths = SkippedPaths(all, &cut);
    cut = false;
  }
  if (paths.empty()) return;
  // The first few by name, as the codec names missing fields.
  constexpr std::size_t kNamed = 8;
  std::string named;
  for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) {
    named += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i];
  }
  if (paths.size() > kNamed) {
    named += " and " + std::to_string(paths.size() - kNamed) + " more";
  } else if (cut) {
    named += ", and maybe more among the warnings left out";
  }
  const bool inPlace = target == file;
  throw ToolError(
      std::string(inPlace ? "not rewritten" : "not written") + ": the lenient decode" +
          (inPlace ? std::string() : " of " + (file == "-" ? std::string("<stdin>") : file)) +
          " skipped " + named + ", which " + (inPlace ? "rewriting it" : "the result") +
          " would lose (" + kDropOption +
          (inPlace ? " rewrites it all the same)"
                   : " writes it all the same; without -o it goes to standard output)"),
      target);
}

}  // namespace KelTool

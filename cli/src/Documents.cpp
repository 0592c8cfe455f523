// kel validate, kel fmt: documents checked against the catalogue and
// rewritten in the codec's canonical form.
#include <iostream>
#include <memory>

#include "Common.h"
#include "Decoding.h"
#include "Files.h"

namespace KelTool {
namespace {

struct ValidateArgs {
  std::vector<std::string> files;
  std::size_t maxErrors = 50;
};

// A document that does not decode is a "no" (1), not an error.
void Validate(const ValidateArgs& args) {
  const Pyrm::Type* type = DocumentType();
  Kel::Json::DecodeOptions options = DocumentOptions();
  options.maxErrors = args.maxErrors;
  for (const std::string& file : args.files) {
    std::string text = ReadInput(file);
    try {
      Strob::Ref<Pyrm::Any> value = DecodeDocument(file, text, type, options);
      std::cout << (file == "-" ? "<stdin>" : file) << ": valid " << value->_GetType()->GetName()
                << '\n';
    } catch (const Kel::Json::DecodeError& e) {
      PrintDecodeError(file, e);
      ExitStatus() = kExitDifferent;
    } catch (const ToolError& e) {
      std::cerr << (file == "-" ? "<stdin>" : file) << ": error: " << e.what() << '\n';
      ExitStatus() = kExitDifferent;
    }
  }
}

struct FmtArgs {
  std::vector<std::string> files;
  bool check = false;
  bool compact = false;
  bool drop = false;  // kDropOption
};

void Format(const FmtArgs& args) {
  Kel::Json::EncodeOptions encode;
  encode.indent = !args.compact;
  const Pyrm::Type* type = DocumentType();
  const Kel::Json::DecodeOptions options = DocumentOptions();
  for (const std::string& file : args.files) {
    std::string text = ReadInput(file);
    std::string formatted;
    std::vector<Kel::Json::Warning> warnings;
    try {
      formatted =
          Kel::Json::Encode(DecodeDocument(file, text, type, options, &warnings).get(), encode) +
          '\n';
    } catch (const Kel::Json::DecodeError& e) {
      PrintDecodeError(file, e);
      ExitStatus() = kExitError;
      continue;
    }
    if (!args.check && file != "-" && formatted != text) {
      // A rewrite in place keeps what the lenient decode skipped, or is refused.
      try {
        RefuseToDrop(file, file, text, warnings, args.drop);
      } catch (const ToolError& e) {
        std::cerr << file << ": error: " << e.what() << '\n';
        ExitStatus() = kExitError;
        continue;
      }
    }
    if (args.check) {
      if (formatted != text) {
        std::cout << (file == "-" ? "<stdin>" : file) << '\n';
        if (ExitStatus() == kExitOk) ExitStatus() = kExitDifferent;
      }
    } else if (file == "-") {
      WriteOutput("-", formatted);
    } else if (formatted != text) {
      WriteOutput(file, formatted);
    }
  }
}

}  // namespace

void AddDocumentCommands(CLI::App& app) {
  auto validate = std::make_shared<ValidateArgs>();
  CLI::App* v =
      app.add_subcommand("validate", "Check that documents decode as objects of the catalogue");
  v->add_option("FILE", validate->files, "Documents to check (- for standard input)")->required();
  v->add_option("--max-errors", validate->maxErrors,
                "The most errors shown per document (0: every one); the decoder skips a value "
                "that fails and goes on, while malformed JSON stops it at once")
      ->capture_default_str();
  AddReadOptions(*v);
  v->callback([validate] { Validate(*validate); });

  auto fmt = std::make_shared<FmtArgs>();
  CLI::App* f = app.add_subcommand(
      "fmt", "Rewrite documents in the canonical form (in place; - writes to standard output)");
  f->add_option("FILE", fmt->files, "Documents to format (- for standard input)")->required();
  f->add_flag("--check", fmt->check,
              "Change nothing; list the documents that are not formatted, exit 1 if any");
  f->add_flag("--compact", fmt->compact, "One line, no indentation");
  f->add_flag(kDropOption, fmt->drop,
              "With --lenient, rewrite a file even though what the decode skipped (unknown "
              "fields, values it could not read) is lost; without it such a file is left as it "
              "is (exit 2)");
  AddReadOptions(*f);
  f->callback([fmt] { Format(*fmt); });
}

}  // namespace KelTool

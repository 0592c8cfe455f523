// kel validate, kel fmt: documents checked against the catalogue and
// rewritten in the codec's canonical form.
#include <iostream>
#include <memory>

#include "Common.h"
#include "Decoding.h"
#include "Files.h"
#include "Lines.h"

namespace KelTool {
namespace {

// Filled in by the validate options during parsing and read by the callback afterwards; maxErrors
// 0 means no limit, so the default shows at most 50 errors.
struct ValidateArgs {
  std::vector<std::string> files;
  std::size_t maxErrors = 50;
  LinesArgs lines;
};

// "1 document", "2 documents".
std::string Count(std::size_t n, const char* noun) {
  // The suffix goes on the whole noun phrase: Count(3, "more error") gives "3 more errors".
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

// validate --lines: every document of each stream, the first --max-errors
// errors of each stream shown, a summary per stream.
void ValidateLines(const ValidateArgs& args) {
  Kel::Json::LinesOptions options = StreamOptions(args.lines, /*skip=*/true);
  // The limit goes to each document's decode, and the loop below also holds it across the whole
  // stream.
  options.decode.maxErrors = args.maxErrors;
  for (const std::string& file : args.files) {
    DocumentStream stream(file, options);
    std::size_t documents = 0, valid = 0, shown = 0, hidden = 0;
    Kel::Json::LineDocument doc;
    while (stream.Next(doc)) {
      ++documents;
      if (!doc.error) {
        ++valid;
        continue;
      }
      std::vector<Kel::Json::DecodeError::Error> errors = doc.error->Errors();
      // Errors left over once the stream has shown maxErrors are counted but not printed; with
      // maxErrors 0 every error is printed.
      if (args.maxErrors != 0) {
        // shown never exceeds maxErrors, because each batch is cut to room, so this cannot wrap.
        // For example, with a limit of 50, 48 shown and a document with 5 errors, 2 are printed
        // and 3 are hidden.
        const std::size_t room = args.maxErrors - shown;
        if (errors.size() > room) {
          hidden += errors.size() - room;
          errors.resize(room);
        }
      }
      shown += errors.size();
      // A document whose errors were all hidden prints nothing here but still counts as invalid.
      if (!errors.empty()) PrintDecodeError(file, Kel::Json::DecodeError(std::move(errors)));
    }
    const std::size_t invalid = documents - valid;
    std::cout << ShownName(file) << ": " << Count(documents, "document") << ", " << valid
              << " valid, " << invalid << " invalid\n";
    if (hidden != 0) {
      std::cerr << ShownName(file) << ": " << Count(hidden, "more error")
                << " not shown (--max-errors)\n";
    }
    // The status is only raised to 1 and never reset, so a later clean stream does not undo an
    // earlier invalid one.
    if (invalid != 0) ExitStatus() = kExitDifferent;
  }
}

// A document that does not decode is a "no" (1), not an error.
void Validate(const ValidateArgs& args) {
  if (args.lines.lines) return ValidateLines(args);
  // The type is resolved before any input is read, and a bad --type throws outside the try, so it
  // is not counted as an invalid document.
  const Pyrm::Type* type = DocumentType();
  Kel::Json::DecodeOptions options = DocumentOptions();
  options.maxErrors = args.maxErrors;
  for (const std::string& file : args.files) {
    // An unreadable file throws ToolError outside the try, which ends Validate before the
    // remaining files are checked.
    std::string text = ReadInput(file);
    try {
      Strob::Ref<Pyrm::Any> value = DecodeDocument(file, text, type, options);
      std::cout << (file == "-" ? "<stdin>" : file) << ": valid " << value->_GetType()->GetName()
                << '\n';
    } catch (const Kel::Json::DecodeError& e) {
      PrintDecodeError(file, e);
      ExitStatus() = kExitDifferent;
    } catch (const ToolError& e) {
      // DecodeDocument throws ToolError for a document that decodes to null, which counts as
      // invalid (1), not as an error (2).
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
  LinesArgs lines;
};

// fmt --lines: one compact line per document. A file is rewritten (whole,
// its new text held until then) when every document decoded and some line
// changes; standard input goes to standard output as it is formatted.
void FormatLines(const FmtArgs& args) {
  const Kel::Json::LinesOptions options = StreamOptions(args.lines, args.lines.keepGoing);
  for (const std::string& file : args.files) {
    // Only standard input without --check is passed on document by document; files are held whole
    // so they are either rewritten completely or left untouched.
    const bool streamed = file == "-" && !args.check;
    DocumentStream stream(file, options);
    StreamOutput out;
    std::size_t written = 0;  // bytes of the new text
    bool same = true, failed = false;
    Kel::Json::LineDocument doc;
    while (stream.NextDecoded(doc)) {
      std::string& text = out.Text();
      const std::size_t start = text.size();
      Kel::Json::EncodeLine(text, doc.value.get());
      // The view leaves out the last byte appended, the line's newline, so it can be compared with
      // the input line, while written counts that byte too.
      const std::string_view line(text.data() + start, text.size() - start - 1);
      written += text.size() - start;
      // A document stays the same only if it sits on line index + 1, so no blank line came before
      // it, and its text matches the encoded line exactly.
      same = same && doc.line == doc.index + 1 && doc.text == line;
      if (!args.check && file != "-" && !doc.warnings.empty()) {
        // A rewrite in place keeps what the lenient decode skipped, or is refused.
        try {
          // Each document is checked against its own warnings; one refusal marks the file failed,
          // but the loop goes on to report the others.
          RefuseToDrop(file, file, std::string(doc.text), doc.warnings, args.drop);
        } catch (const ToolError& e) {
          std::cerr << file << ':' << doc.line << ": error: " << e.what() << '\n';
          failed = true;
        }
      }
      if (streamed) {
        out.Spill();
      } else if (args.check) {
        // Under --check only the flag same matters, so the buffer never grows past one line.
        text.clear();  // only whether it changes is kept
      }
    }
    // Blank lines, CRLF and a last line without newline change the file too.
    same = same && written == stream.BytesRead();
    if (failed || stream.Failed()) {
      // Streamed output has already been passed on, so only a held file's text is dropped.
      if (!streamed) out.Text().clear();  // a file with a bad document is left as it is
      out.Flush();
      ExitStatus() = kExitError;
      continue;
    }
    if (args.check) {
      if (!same) {
        std::cout << ShownName(file) << '\n';
        // A status of 2 set for an earlier file is kept; only 0 is raised to 1.
        if (ExitStatus() == kExitOk) ExitStatus() = kExitDifferent;
      }
    } else if (streamed) {
      out.Flush();
    } else if (!same) {
      // The file is written once, after its last document, and only when some line changed.
      WriteOutput(file, out.Text());
      out.Text().clear();
    } else {
      out.Text().clear();
    }
  }
}

void Format(const FmtArgs& args) {
  if (args.lines.lines) return FormatLines(args);
  Kel::Json::EncodeOptions encode;
  // --compact turns off indentation; either way the output ends with a newline so it can be
  // compared with the input's text.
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
    // The loss check runs only when a named file would actually change; output to standard output
    // and --check runs are never refused.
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
      // Standard input is always echoed, even when it is already formatted.
      WriteOutput("-", formatted);
    } else if (formatted != text) {
      WriteOutput(file, formatted);
    }
  }
}

}  // namespace

void AddDocumentCommands(CLI::App& app) {
  // The arguments live in a shared_ptr so the callback, which runs after parsing has filled them,
  // can still reach them after this function returns.
  auto validate = std::make_shared<ValidateArgs>();
  CLI::App* v =
      app.add_subcommand("validate", "Check that documents decode as objects of the catalogue");
  v->add_option("FILE", validate->files,
                "Documents to check (- for standard input); with --lines, streams of them, each "
                "summed up as \"FILE: N documents, V valid, I invalid\" after its errors")
      ->required();
  v->add_option("--max-errors", validate->maxErrors,
                "The most errors shown per document, with --lines per stream (0: every one); the "
                "decoder skips a value that fails and goes on, while malformed JSON stops it at "
                "once")
      ->capture_default_str();
  AddReadOptions(*v);
  AddLinesOptions(*v, validate->lines, nullptr);
  v->callback([validate] { Validate(*validate); });

  auto fmt = std::make_shared<FmtArgs>();
  CLI::App* f = app.add_subcommand(
      "fmt", "Rewrite documents in the canonical form (in place; - writes to standard output)");
  f->add_option("FILE", fmt->files,
                "Documents to format (- for standard input); with --lines, streams of them, "
                "one compact line per document")
      ->required();
  f->add_flag("--check", fmt->check,
              "Change nothing; list the documents that are not formatted, exit 1 if any");
  f->add_flag("--compact", fmt->compact, "One line, no indentation");
  // This flag only matters for a lenient decode, since a strict decode fails instead of skipping
  // anything.
  f->add_flag(kDropOption, fmt->drop,
              "With --lenient, rewrite a file even though what the decode skipped (unknown "
              "fields, values it could not read) is lost; without it such a file is left as it "
              "is (exit 2)");
  AddReadOptions(*f);
  AddLinesOptions(*f, fmt->lines,
                  "With --lines, report a document that does not decode and go on (a file with "
                  "one is not rewritten; standard output gets the others)");
  f->callback([fmt] { Format(*fmt); });
}

}  // namespace KelTool

// kel size: the memory a document's object holds.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "Common.h"
#include "Decoding.h"
#include "Files.h"
#include "Lines.h"
#include "pyrm/Array.h"

namespace KelTool {
namespace {

struct SizeArgs {
  std::string file;
  std::string policy = "raw";
  bool each = false;
  LinesArgs lines;
};

// The block glibc's allocator hands out for a request of `bytes`: a
// header word, rounded up to 16, at least 32 bytes; the usable part of it.
unsigned long Usable(unsigned long bytes) {
  unsigned long block = (bytes + 8 + 15) & ~15ul;
  if (block < 32) block = 32;
  return block - 8;
}
unsigned long Raw(unsigned long bytes) { return bytes; }

struct Share {
  unsigned long bytes = 0;
  std::size_t count = 0;
};

// Charges `value`'s own memory (its _GetSize less that of the values it
// holds) to its type, and descends. Returns value->_GetSize(fn). The depth
// is that of the decoded document, which the decoder bounds.
unsigned long Charge(const Pyrm::Any* value, Pyrm::SizeFn fn,
                     std::map<std::string, Share>& shares) {
  unsigned long total = value->_GetSize(fn);
  unsigned long held = 0;
  if (auto* object = dynamic_cast<const Pyrm::DataObject*>(value)) {
    auto* type = static_cast<const Pyrm::DataObjectType*>(object->_GetType());
    for (std::size_t i = 0; i < type->GetAllFieldCount(); ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      const Pyrm::Any* child = nullptr;
      if (Pyrm::IsArrayKind(field.kind)) {
        child = field.GetArray(object);
      } else if (Pyrm::IsReferenceKind(field.kind)) {
        child = field.GetReference(object);
      }
      if (child != nullptr) held += Charge(child, fn, shares);
    }
  } else if (auto* array = dynamic_cast<const Pyrm::DataArrayBase*>(value)) {
    for (std::size_t i = 0; i < array->GetLength(); ++i) {
      if (const Pyrm::Any* item = array->GetAnyAt(i)) held += Charge(item, fn, shares);
    }
  }
  Share& share = shares[value->_GetType()->GetName()];
  share.bytes += total - std::min(held, total);
  ++share.count;
  return total;
}

// The total and the types' shares, largest first.
std::string Table(const std::string& head, const std::map<std::string, Share>& shares) {
  std::vector<std::pair<std::string, Share>> rows(shares.begin(), shares.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  std::ostringstream out;
  out << head << '\n';
  for (const auto& [name, share] : rows) {
    out << std::setw(10) << share.bytes << std::setw(8) << share.count << "  " << name << '\n';
  }
  return out.str();
}

// size --lines: the documents' total and the types' shares over all of
// them, or (--each) one line per document.
void SizeLines(const SizeArgs& args) {
  const Kel::Json::LinesOptions options = StreamOptions(args.lines, args.lines.keepGoing);
  const Pyrm::SizeFn fn = args.policy == "usable" ? Usable : Raw;
  DocumentStream stream(args.file, options);
  StreamOutput out;
  std::map<std::string, Share> shares;
  unsigned long total = 0;
  std::size_t documents = 0;
  Kel::Json::LineDocument doc;
  while (stream.NextDecoded(doc)) {
    ++documents;
    if (args.each) {
      std::map<std::string, Share> own;
      const unsigned long bytes = Charge(doc.value.get(), fn, own);
      out.Text() += "line " + std::to_string(doc.line) + ": " + std::to_string(bytes) + " bytes " +
                    doc.value->_GetType()->GetName() + '\n';
      out.Spill();
    } else {
      total += Charge(doc.value.get(), fn, shares);
    }
  }
  if (!args.each && (!stream.Failed() || args.lines.keepGoing)) {
    out.Text() =
        Table(std::to_string(total) + " bytes (" + args.policy + ") in " +
                  std::to_string(documents) + (documents == 1 ? " document" : " documents"),
              shares);
  }
  out.Flush();
  if (stream.Failed()) throw ToolError("", "");  // reported
}

void Size(const SizeArgs& args) {
  if (args.lines.lines) return SizeLines(args);
  Strob::Ref<Pyrm::Any> value = LoadDocument(args.file);
  std::map<std::string, Share> shares;
  unsigned long total = Charge(value.get(), args.policy == "usable" ? Usable : Raw, shares);
  WriteOutput("", Table(std::to_string(total) + " bytes (" + args.policy + ")", shares));
}

}  // namespace

void AddSizeCommand(CLI::App& app) {
  auto size = std::make_shared<SizeArgs>();
  CLI::App* s = app.add_subcommand("size", "The memory the document's object holds (_GetSize)");
  s->add_option("FILE", size->file,
                "The document (- for standard input); with --lines, a stream of them: the total "
                "over all of them, or --each")
      ->required();
  s->add_option("--policy", size->policy,
                "raw: the bytes asked for; usable: the blocks the allocator hands out")
      ->check(CLI::IsMember({"raw", "usable"}));
  s->add_flag("--each", size->each,
              "With --lines, one line per document (\"line N: BYTES bytes TYPE\") instead of "
              "the total and the types' shares over all of them");
  AddReadOptions(*s);
  AddLinesOptions(*s, size->lines,
                  "With --lines, report a document that does not decode and go on (exit 2 at "
                  "the end)");
  s->callback([size] { Size(*size); });
}

}  // namespace KelTool

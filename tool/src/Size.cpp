// kel size: the memory a document's object holds.
#include <iostream>
#include <memory>

#include "Common.h"

namespace KelTool {
namespace {

struct SizeArgs {
  std::string file;
  std::string policy = "raw";
};

// The block glibc's allocator hands out for a request of `bytes`: a
// header word, rounded up to 16, at least 32 bytes; the usable part of it.
unsigned long Usable(unsigned long bytes) {
  unsigned long block = (bytes + 8 + 15) & ~15ul;
  if (block < 32) block = 32;
  return block - 8;
}
unsigned long Raw(unsigned long bytes) { return bytes; }

void Size(const SizeArgs& args) {
  std::string text = ReadInput(args.file);
  Strob::Ref<Pyrm::Any> value;
  try {
    value = DecodeDocument(args.file, text, nullptr, {});
  } catch (const Kel::Json::DecodeError& e) {
    PrintDecodeError(args.file, e);
    throw ToolError("", "");
  }
  unsigned long total = value->_GetSize(args.policy == "usable" ? Usable : Raw);
  std::cout << total << " bytes (" << args.policy << ")\n";
}

}  // namespace

void AddSizeCommand(CLI::App& app) {
  auto size = std::make_shared<SizeArgs>();
  CLI::App* s = app.add_subcommand("size", "The memory the document's object holds (_GetSize)");
  s->add_option("FILE", size->file, "The document (- for standard input)")->required();
  s->add_option("--policy", size->policy,
                "raw: the bytes asked for; usable: the blocks the allocator hands out")
      ->check(CLI::IsMember({"raw", "usable"}));
  s->callback([size] { Size(*size); });
}

}  // namespace KelTool

// The drivers of the stream decoder (DecodeLines) and EncodeLine.
#include "kel/json/Lines.h"

#include <istream>
#include <stdexcept>

namespace Kel {
namespace Json {

struct LineDecoder::Impl {};

LineDecoder::LineDecoder(LinesOptions) {
  throw std::logic_error("LineDecoder: not yet implemented");
}
LineDecoder::~LineDecoder() = default;
void LineDecoder::Feed(std::string_view) {}
void LineDecoder::Close() {}
bool LineDecoder::Next(LineDocument&) { return false; }
bool LineDecoder::WantsInput() const { return true; }
std::size_t LineDecoder::BufferedCapacity() const { return 0; }

LinesSummary DecodeLines(std::istream&, const LinesOptions&,
                         const std::function<bool(LineDocument&)>&) {
  throw std::logic_error("DecodeLines: not yet implemented");
}
LinesSummary DecodeLines(std::string_view, const LinesOptions&,
                         const std::function<bool(LineDocument&)>&) {
  throw std::logic_error("DecodeLines: not yet implemented");
}
void EncodeLine(std::string& out, const Pyrm::Any* value, const EncodeOptions& options) {
  EncodeOptions compact = options;
  compact.indent = false;
  EncodeTo(out, value, compact);
  out.push_back('\n');
}

}  // namespace Json
}  // namespace Kel

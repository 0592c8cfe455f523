// The text form for people: indented JSON that is never refused, and
// exceptions on one line for logs.
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>

#include "EncodeImpl.h"
#include "kel/json/Json.h"
#include "pyrm/Fault.h"

namespace Kel {

std::string ToString(const Pyrm::Any* value) {
  Json::EncodeOptions options;
  options.indent = true;
  std::string out;
  try {
    Json::detail::AppendJson(out, value, options, true);
  } catch (const Strob::Exception& e) {
    // Only a thread stack too small for the nesting gets here: show what
    // was written and why it stops.
    out += "\n<";
    out += e.what();
    out += '>';
  }
  return out;
}

namespace {

std::string ClassName(const std::type_info& info) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(info.name());
}

// Appends `text` with its line breaks written as \n and \r, so that the
// exception stays on one line.
void AppendOneLine(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
}

// The end of the JSON string whose opening quote is at `start` (the index
// after its closing quote), or npos.
std::size_t StringEnd(const std::string& json, std::size_t start) {
  for (std::size_t i = start + 1; i < json.size(); ++i) {
    if (json[i] == '\\') {
      ++i;
    } else if (json[i] == '"') {
      return i + 1;
    }
  }
  return std::string::npos;
}

// The fault's fields in the compact text form, without "_type" and "msg"
// (which Dump() gives): "{"file":"a.vmdk"}", or "" when it has no others.
std::string OtherFields(const Pyrm::MethodFault& fault) {
  Json::EncodeOptions compact;
  std::string json;
  try {
    Json::detail::AppendJson(json, &fault, compact, true);
  } catch (const Strob::Exception&) {
    return std::string();  // a thread stack too small for the nesting
  }
  // The encoder writes {"_type":"...","msg":"...", then the other fields.
  static constexpr std::string_view kType = "{\"_type\":";
  static constexpr std::string_view kMsg = ",\"msg\":";
  if (json.compare(0, kType.size(), kType) != 0) return json;
  std::size_t at = StringEnd(json, kType.size());
  if (at == std::string::npos) return json;
  if (json.compare(at, kMsg.size(), kMsg) == 0) {
    at = StringEnd(json, at + kMsg.size());
    if (at == std::string::npos) return json;
  }
  if (json[at] == '}') return std::string();
  return "{" + json.substr(at + 1);  // past the comma
}

// Cuts `text` to kMaxExceptionText bytes, at a character boundary.
void Bound(std::string& text) {
  if (text.size() <= kMaxExceptionText) return;
  static constexpr std::string_view kCut = "...";
  std::size_t keep = kMaxExceptionText - kCut.size();
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80) --keep;
  text.resize(keep);
  text += kCut;
}

}  // namespace

std::string ToString(const std::exception& error) {
  std::string text;
  if (const auto* fault = dynamic_cast<const Pyrm::MethodFault::Exception*>(&error)) {
    AppendOneLine(text, fault->Dump());
    if (const Pyrm::MethodFault* held = fault->GetFault()) {
      const std::string fields = OtherFields(*held);
      if (!fields.empty()) {
        text += ' ';
        text += fields;
      }
    }
  } else if (const auto* throwable = dynamic_cast<const Strob::Throwable*>(&error)) {
    AppendOneLine(text, throwable->Dump());
  } else {
    text = ClassName(typeid(error));
    text += ": ";
    AppendOneLine(text, error.what());
  }
  Bound(text);
  return text;
}

}  // namespace Kel

namespace Strob {

std::ostream& operator<<(std::ostream& out, const Throwable& error) {
  return out << Kel::ToString(error);
}

}  // namespace Strob

namespace Pyrm {

std::ostream& operator<<(std::ostream& out, const Any& value) {
  return out << Kel::ToString(&value);
}

}  // namespace Pyrm

// The writer's events (EncodeEvents): the walk of EncodeWalk.h through
// EventOut, which hands an EventSink what the text writer would spell, as
// values.
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "EncodeFormat.h"
#include "EncodeWalk.h"
#include "kel/json/Json.h"

namespace Kel {
namespace Json {
namespace detail {
namespace {

// The events of a walk, for an EventSink: what TextOut would spell, as
// values. Never for display.
class EventOut {
 public:
  EventOut(EventSink& sink, const EncodeOptions&, bool) : sink_(sink) {}

  void Null() { sink_.Null(); }
  void Open(char bracket) {
    if (bracket == '{') {
      sink_.BeginObject();
    } else {
      sink_.BeginArray();
    }
  }
  void Separate(bool& first, std::size_t) { first = false; }
  void Close(char bracket, bool, std::size_t) {
    if (bracket == '}') {
      sink_.EndObject();
    } else {
      sink_.EndArray();
    }
  }
  template <std::size_t N>
  void Key(const char (&name)[N], bool& first, std::size_t) {
    first = false;
    sink_.Key(std::string_view(name, N - 1));
  }
  void FieldKey(const Layout& layout, const Layout::Entry& entry, bool& first, std::size_t) {
    first = false;
    // The key text is "name": (quotes and colon around the name).
    sink_.Key(std::string_view(layout.keys.data() + entry.key + 1, entry.keySize - 3));
  }

  void Name(const char* name) { sink_.String(name); }
  void TypeName(const Layout& layout) {
    sink_.String(std::string_view(layout.typeName.data() + 1, layout.typeName.size() - 2));
  }
  template <class I>
  void Integer(I value) {
    sink_.Integer(static_cast<std::int64_t>(value));
  }
  void Bool(bool value) { sink_.Bool(value); }
  // A float as the double its text reads as (0.1f is written 0.1, which a
  // reader of the text takes for the double 0.1), a double as it is: the
  // text is the shortest that reads back to the same bits.
  template <class F>
  void Floating(F value) {
    if (std::isnan(value)) {
      sink_.String("NaN");
    } else if (std::isinf(value)) {
      sink_.String(value > 0 ? "Infinity" : "-Infinity");
    } else if constexpr (std::is_same_v<F, double>) {
      sink_.Double(value);
    } else {
      char text[32];
      const char* end = std::to_chars(text, text + sizeof text, value).ptr;
      double read = 0;
      std::from_chars(text, end, read);
      sink_.Double(read);
    }
  }
  void String(const std::string& text, const Step* at) { String(text.data(), text.size(), at); }
  void String(const char* data, std::size_t size, const Step* at) {
    if (!simdjson::validate_utf8(data, size)) {
      throw EncodeError("the string is not valid UTF-8", PathText(at));
    }
    sink_.String(std::string_view(data, size));
  }
  void Binary(const std::vector<unsigned char>& bytes) {
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    Base64(text.data(), bytes.data(), bytes.size());
    sink_.String(text);
  }
  void Date(const DateTime& value) {
    char text[40];
    sink_.String(std::string_view(text, static_cast<std::size_t>(DateText(text, value) - text)));
  }

 private:
  EventSink& sink_;
};

}  // namespace
}  // namespace detail

EventSink::~EventSink() = default;

void EncodeEvents(EventSink& sink, const Pyrm::Any* value, const EncodeOptions& options) {
  detail::Encoder<detail::EventOut> encoder(sink, options, false);
  encoder.Root(value);
}

}  // namespace Json
}  // namespace Kel

// The decoder's entry points (Decode, DecodeField, DecodeValue, DecodeItem)
// and the state each thread keeps between decodes. How the text is read,
// and the files of the reading itself, are described in decode/Decoder.h.
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/Decoder.h"
#include "kel/json/Json.h"
#include "pyrm/FieldVisit.h"
#include "strob/Exception.h"
namespace Kel {
namespace Json {
namespace detail {
static void AppendFields(const DataObjectType* type, std::vector<const FieldInfo*>& out) {
  if (type == nullptr) return;
  AppendFields(type->GetBase(), out);
  for (std::size_t i = 0; i < type->GetFieldCount(); ++i) out.push_back(&type->GetField(i));
}
thread_local ThreadState tState;
constexpr std::size_t kKeepBufferBytes = std::size_t{8} << 20;
// The block the text is copied in (below the size at which a copy runs as a
// string instruction).
constexpr std::size_t kCopyBlock = 2048;
constexpr std::size_t kKeepLevelWords = std::size_t{1} << 16;
const Plan& MakePlan(ThreadState& state, const DataObjectType* type) {
  auto found = state.plans.find(type);
  if (found != state.plans.end()) return *found->second;
  auto plan = std::make_unique<Plan>();
  plan->type = type;
  AppendFields(type, plan->fields);
  const std::size_t count = plan->fields.size();
  plan->count = count;
  plan->required.assign((count + 63) / 64, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const FieldInfo& field = *plan->fields[i];
    const std::size_t length = std::strlen(field.name);
    plan->nameLengths.push_back(length);
    if (IsRequiredValueKind(field.kind)) plan->required[i / 64] |= std::uint64_t{1} << (i % 64);
    // The name and its closing quote, zero-padded to whole words.
    const std::size_t bytes = length + 1;
    const std::size_t words = (bytes + 7) / 8;
    std::string padded(words * 8, '\0');
    std::memcpy(&padded[0], field.name, length);
    padded[length] = '"';
    std::string mask(8, '\0');
    std::memset(&mask[0], '\xff', bytes - (words - 1) * 8);
    Plan::Key key{static_cast<std::uint32_t>(plan->keyWords.size()),
                  static_cast<std::uint32_t>(words), Plan::Load(mask.data())};
    for (std::size_t w = 0; w < words; ++w) plan->keyWords.push_back(Plan::Load(&padded[w * 8]));
    plan->keys.push_back(key);
    for (std::size_t j = 0; j < i && plan->uniqueNames; ++j) {
      if (std::strcmp(plan->fields[j]->name, field.name) == 0) plan->uniqueNames = false;
    }
  }
  const Plan& result = *plan;
  state.plans.emplace(type, std::move(plan));
  return result;
}
inline Ref<Any> Decoder::Run(od::document& doc, const Type* declared) {
  doc_ = &doc;
  const od::json_type type = Check(doc.type());
  const char* at = Check(doc.current_location());
  Ref<Any> result;
  if (type == od::json_type::null) {
    // Read by hand: the parser's own check of a root null refuses
    // whitespace after it.
    const char* p = at + 4;
    const char* end = text_ + length_;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (end - at < 4 || std::memcmp(at, "null", 4) != 0 || p != end) {
      MalformedAt(at, simdjson::N_ATOM_ERROR);
    }
    if (!options_.allowNull) {
      Fail(at, declared != nullptr && declared->GetKind() == TypeKind::Array
                   ? "expected an array, found null"
                   : "expected an object, found null");
    }
    return result;
  } else if (type == od::json_type::object) {
    od::object object;
    if (const auto error = doc.get_object().get(object)) {
      // INCOMPLETE_ARRAY_OR_OBJECT: the last token does not close the
      // root, an unclosed object or something after it.
      MalformedAt(text_ + length_, error);
    }
    if (!recover_) {
      result = ReadObject(object, at, declared);
    } else {
      const auto read = [&] { return ReadObject(object, at, declared); };
      result = ReadRootRecovering(read);
    }
  } else if (type == od::json_type::array && declared != nullptr &&
             declared->GetKind() == TypeKind::Array) {
    od::array array = Check(doc.get_array());
    if (!recover_) {
      result = ReadArray(array, at, static_cast<const ArrayType*>(declared));
    } else {
      const auto read = [&] {
        return ReadArray(array, at, static_cast<const ArrayType*>(declared));
      };
      result = ReadRootRecovering(read);
    }
  } else {
    WrongKind(at, "an object", type);
  }
  // Every error found, before anything after the root is looked at.
  if (!errors_.empty()) ThrowErrors();
  const char* rest = nullptr;
  if (!doc.current_location().get(rest)) MalformedAt(rest, simdjson::TAPE_ERROR);
  if (added_ != 0 || omitted_ != 0) FinishWarnings();
  return result;
}
Ref<Any> Decoder::RunOne(od::document& doc, const Job& job) {
  doc_ = &doc;
  // The brackets around the text are the decoder's: what they hold is
  // checked to be one value (the scanner, given the text alone, describes
  // anything else).
  od::array wrapper = Check(doc.get_array());
  od::array_iterator it = Check(wrapper.begin());
  const od::array_iterator end = Check(wrapper.end());
  if (it == end) MalformedAt(text_, simdjson::EMPTY);
  od::value value = Check(*it);
  const char* at = value.raw_json_token().data();
  Ref<Any> result;
  switch (job.kind) {
    case Job::Kind::Field:
      result.reset(job.owner->CreateInstance());
      if (!result) {
        FailWith(at, "type ", job.owner->GetName(), " cannot be instantiated");
      }
      ReadOneField(value, at, *job.field, static_cast<DataObject*>(result.get()));
      break;
    case Job::Kind::Value:
      result = ReadOneValue(value, at, job.type);
      break;
    default:
      result = ReadOneItem(value, at, static_cast<const ArrayType*>(job.type));
      break;
  }
  ++it;
  if (it != end) MalformedAt(text_ + length_, simdjson::TAPE_ERROR);
  const char* rest = nullptr;
  if (!doc.current_location().get(rest)) MalformedAt(rest, simdjson::TAPE_ERROR);
  if (added_ != 0 || omitted_ != 0) FinishWarnings();
  return result;
}
void Decoder::ReadOneField(od::value& value, const char* at, const FieldInfo& field,
                           DataObject* target) {
  PushName(field.name, std::strlen(field.name));
  const od::json_type json = TypeOf(value);
  if (json != od::json_type::null) {
    ReadField(value, json, at, field, target);
  } else {
    if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
    // As in a document: a required value field given as null is missing,
    // and keeps its default where that is allowed.
    if (IsRequiredValueKind(field.kind)) {
      const char* owner = static_cast<const DataObject*>(target)->_GetDataType()->GetName();
      if (options_.strict && !options_.allowMissingRequired) {
        FailWith(at, "missing required field \"", field.name, "\" of ", owner);
      }
      if (Warning* warning = NewWarning(at, Warning::Kind::MissingRequired)) {
        warning->message.append("missing required field \"").append(field.name).append("\" of ");
        warning->message.append(owner).append(" (keeps its default)");
      }
    }
  }
  Pop();
}
namespace {
// Releases the thread's large buffers when the decode leaves, however it
// leaves.
struct DecodeScope {
  // The thread's state, found once: each access to a thread-local of a
  // shared library is a call.
  explicit DecodeScope(ThreadState& state) : state_(state) { state_.busy = true; }
  ~DecodeScope() {
    state_.busy = false;
    // Items of arrays a failed decode left unfinished.
    for (Any* item : state_.items) {
      if (item != nullptr) item->DecRef();
    }
    state_.items.clear();
    if (state_.textCapacity > kKeepBufferBytes) {
      state_.text.reset();
      state_.textCapacity = 0;
      state_.parser = od::parser();
      state_.parserDepth = 0;
    }
    if (state_.keyTextCapacity > kKeepBufferBytes) {
      state_.keyText.reset();
      state_.keyTextCapacity = 0;
    }
    if (state_.seen.capacity() > kKeepLevelWords) std::vector<std::uint64_t>().swap(state_.seen);
    if (state_.nulls.capacity() > kKeepLevelWords) std::vector<std::size_t>().swap(state_.nulls);
    if (state_.items.capacity() > kKeepLevelWords) std::vector<Any*>().swap(state_.items);
    if (state_.skipTextCapacity > kKeepBufferBytes) {
      state_.skipText.reset();
      state_.skipTextCapacity = 0;
    }
    if (state_.deferred.capacity() > kKeepLevelWords) {
      std::vector<ThreadState::Deferred>().swap(state_.deferred);
    }
  }
  ThreadState& state_;
};
[[noreturn, gnu::cold]] void FailAtStart(const char* text, std::size_t length,
                                         std::string message) {
  (void)text;
  (void)length;
  throw DecodeError(std::move(message), std::string(), 1, 1);
}

// Where the first byte that is not valid UTF-8 is (for the error).
std::size_t FirstInvalidUtf8(const unsigned char* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xe  ? 3
                      : (c >> 3) == 0x1e ? 4
                                         : 0;
    if (len == 0 || i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return i;
    }
    if (len == 2 && c < 0xc2) return i;
    if (len == 3) {
      const unsigned cp = (c & 0xfu) << 12 | (s[i + 1] & 0x3fu) << 6 | (s[i + 2] & 0x3fu);
      if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) return i;
    }
    if (len == 4) {
      const unsigned cp = (c & 0x7u) << 18 | (s[i + 1] & 0x3fu) << 12 | (s[i + 2] & 0x3fu) << 6 |
                          (s[i + 3] & 0x3fu);
      if (cp < 0x10000 || cp > 0x10ffff) return i;
    }
    i += len;
  }
  return n;
}
// Reads a document (kOne false, job.kind Document) or one value. Made once
// for each, so that a document's decode does none of the wrapping.
template <bool kOne>
Ref<Any> DecodeText(std::string_view text, const Job& job, const DecodeOptions& options,
                    std::vector<Warning>* warnings) {
  if (options.maxBytes != 0 && text.size() > options.maxBytes) {
    FailAtStart(text.data(), text.size(),
                "document of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                    std::to_string(options.maxBytes) + " bytes");
  }
  ThreadState& state = tState;
  if (state.busy) {
    throw Strob::Exception("Kel::Json::Decode called again while decoding on the same thread");
  }
  DecodeScope scope(state);
  // One value is read inside brackets: "[" text "]".
  constexpr std::size_t wrap = kOne ? 1 : 0;
  const std::size_t size = text.size() + 2 * wrap;
  const std::size_t needed = size + simdjson::SIMDJSON_PADDING;
  if (state.textCapacity < needed) {
    std::unique_ptr<char[]> buffer(new char[needed]);
    state.text = std::move(buffer);
    state.textCapacity = needed;
  }
  char* padded = state.text.get();
  // Copied in blocks of 2 KiB: a copy of more at once runs as a string
  // instruction, as fast but counted a byte at a time by the instruction
  // counts the benchmarks are measured by.
  for (std::size_t done = 0; done < text.size(); done += kCopyBlock) {
    std::memcpy(padded + wrap + done, text.data() + done, std::min(kCopyBlock, text.size() - done));
  }
  if constexpr (kOne) {
    padded[0] = '[';
    padded[size - 1] = ']';
  }
  std::memset(padded + size, 0, simdjson::SIMDJSON_PADDING);
  // The brackets are one level more for the parser, not for the limit.
  const std::size_t depth = std::clamp<std::size_t>(options.maxDepth, 1, std::size_t{1} << 20) + 1;
  if (state.parser.capacity() < size || state.parserDepth != depth) {
    const auto error = state.parser.allocate(std::max(size, state.parser.capacity()), depth);
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    if (error) {
      FailAtStart(text.data(), text.size(),
                  std::string("document cannot be parsed: ") + simdjson::error_message(error));
    }
    state.parserDepth = depth;
  }
  // Left over by a decode that failed.
  state.seen.clear();
  state.nulls.clear();
  state.deferred.clear();
  state.items.clear();                    // (released by the scope of the decode that left them)
  const char* const own = padded + wrap;  // the text, as the caller gave it
  Decoder decoder(state, own, text.size(), options, warnings);
  decoder.SetPrefix(job.prefix);
  od::document doc;
  const auto error = state.parser.iterate(padded, size, state.textCapacity).get(doc);
  if (error) {
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    std::size_t offset = 0;
    if (error == simdjson::UTF8_ERROR) {
      offset = FirstInvalidUtf8(reinterpret_cast<const unsigned char*>(own), text.size());
    } else if (error != simdjson::EMPTY) {
      offset = text.size();
    }
    ThrowMalformed(own, text.size(), options.maxDepth, error, offset, std::string(), job.prefix);
  }
  try {
    if constexpr (kOne) {
      return decoder.RunOne(doc, job);
    } else {
      return decoder.Run(doc, job.type);
    }
  } catch (...) {
    decoder.FinishAfterError();  // the warnings found so far are kept
    throw;
  }
}

// A failed decode keeps the warnings it found before its error: they may
// say what the error is about (a field a lenient decode skipped).
template <bool kOne>
Ref<Any> DecodeImpl(std::string_view text, const Job& job, const DecodeOptions& options,
                    std::vector<Warning>* warnings) {
  return DecodeText<kOne>(text, job, options, warnings);
}
Ref<Any> DecodeDocument(std::string_view text, const Type* declared, const DecodeOptions& options,
                        std::vector<Warning>* warnings) {
  Job job;
  job.type = declared;
  return DecodeImpl<false>(text, job, options, warnings);
}
}  // namespace
}  // namespace detail
Strob::Ref<Pyrm::Any> Decode(std::string_view text, const DecodeOptions& options,
                             std::vector<Warning>* warnings) {
  return detail::DecodeDocument(text, nullptr, options, warnings);
}

Strob::Ref<Pyrm::Any> Decode(std::string_view text, const Pyrm::Type& type,
                             const DecodeOptions& options, std::vector<Warning>* warnings) {
  return detail::DecodeDocument(text, &type, options, warnings);
}

void DecodeField(std::string_view text, const Pyrm::FieldInfo& field, Pyrm::DataObject* object,
                 const DecodeOptions& options, std::vector<Warning>* warnings) {
  detail::Job job;
  job.kind = detail::Job::Kind::Field;
  job.field = &field;
  job.owner = object->_GetDataType();
  if (job.owner == nullptr) {
    throw DecodeError("the object has no type descriptor", "." + std::string(field.name), 1, 1);
  }
  std::string prefix = ".";
  prefix += field.name;
  job.prefix = prefix;
  // Read into a new instance, then moved: `object` changes only once the
  // whole text is read.
  const Strob::Ref<Pyrm::Any> read = detail::DecodeImpl<true>(text, job, options, warnings);
  auto* from = static_cast<Pyrm::DataObject*>(read.get());
  // `object` may be seen by other threads: MoveMember stores an array
  // member by the array protocol's exchange, as its setter does.
  Pyrm::MoveMember(field, from, object);
}

Strob::Ref<Pyrm::Any> DecodeValue(std::string_view text, const Pyrm::Type& type,
                                  const DecodeOptions& options, std::vector<Warning>* warnings) {
  detail::Job job;
  job.kind = detail::Job::Kind::Value;
  job.type = &type;
  return detail::DecodeImpl<true>(text, job, options, warnings);
}

Strob::Ref<Pyrm::Any> DecodeItem(std::string_view text, const Pyrm::ArrayType& type,
                                 const DecodeOptions& options, std::vector<Warning>* warnings) {
  detail::Job job;
  job.kind = detail::Job::Kind::Item;
  job.type = &type;
  return detail::DecodeImpl<true>(text, job, options, warnings);
}

}  // namespace Json
}  // namespace Kel

// Fields as Python values: one set of accessors per row of the runtime's
// table of field kinds (pyrm/FieldKinds.def), chosen by the row's shape as
// Pyrm::VisitField dispatches. A row of a known shape needs nothing here
// (its member type has its conversions in Plain.cpp or fails to compile
// there); a row of a new shape fails to compile until it has accessors.
//
//   Value          the plain value (Plain.cpp)
//   OptionalValue  the plain value, or None when unset; None unsets
//   Enum           the member of the enumeration's class (Enums.cpp)
//   OptionalEnum   the member, or None when unset; None unsets
//   Reference      the object through Wrap (a data object's one wrapper,
//                  a kel.pyrm.MoRef, an `any`'s natural value), None for
//                  null; None stores null
//   Array          a live sequence over the member; None empties it
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Names.h"
#include "Plain.h"
#include "Wrappers.h"
#include "pyrm/MoRef.h"

namespace Kel {
namespace Python {

// ---- the read cache ---------------------------------------------------------
//
// Reading a field makes a new Python object per read, and most of a read's
// time would go to making and freeing it. Two small direct-mapped tables
// keep the Python values of recent reads instead:
//   ints   by value: an int outside CPython's own small ints (an int is
//          immutable, so any entry of the same value will do);
//   texts  by the address of the std::string member read, holding an ASCII
//          str of at most kLongestText bytes: an entry is returned only when the member's bytes
//          equal the str's, compared on every read, since C++ or a patch may change the member (or
//          free it and reuse its storage) at any time.
// A read therefore gives an object equal to what a new one would be; only
// its identity may be shared with earlier reads, as for CPython's small
// ints and interned strs. Entries are replaced, never released otherwise:
// the tables belong to gState and live as long as the process. Releasing a
// replaced int or str runs no Python code.
struct ReadCache {
  static constexpr unsigned kIntBits = 9;
  static constexpr unsigned kTextBits = 9;
  // Longer strs are not kept: making one costs about what comparing it
  // does, and the table holds a few hundred kilobytes at most.
  static constexpr std::size_t kLongestText = 256;
  struct Int {
    long value = 0;
    PyObject* object = nullptr;
  };
  struct Text {
    const std::string* member = nullptr;
    PyObject* text = nullptr;
  };
  Int ints[1u << kIntBits];
  Text texts[1u << kTextBits];
};

namespace {

// The class's Python name ("kel.vm.device.VirtualDevice", "kel.pyrm.MoRef").
std::string FullName(const Pyrm::Type* type) {
  return type != nullptr ? PythonFullName(type->GetName()) : "object";
}

// ---- annotations of plain values ------------------------------------------

const char* AnnotationOf(const bool*) { return "bool"; }
const char* AnnotationOf(const signed char*) { return "int"; }
const char* AnnotationOf(const short*) { return "int"; }
const char* AnnotationOf(const int*) { return "int"; }
const char* AnnotationOf(const long*) { return "int"; }
const char* AnnotationOf(const float*) { return "float"; }
const char* AnnotationOf(const double*) { return "float"; }
const char* AnnotationOf(const std::string*) { return "str"; }
const char* AnnotationOf(const Pyrm::TypeName*) { return "str"; }
const char* AnnotationOf(const Pyrm::PropertyPath*) { return "str"; }
const char* AnnotationOf(const Pyrm::MethodName*) { return "str"; }
const char* AnnotationOf(const Pyrm::Uri*) { return "str"; }
const char* AnnotationOf(const Strob::System::DateTime*) { return "datetime.datetime"; }
const char* AnnotationOf(const std::vector<unsigned char>*) { return "bytes"; }

// The annotation of one item of an array type, or of a reference's type.
std::string ItemAnnotation(const Pyrm::Type* type) {
  if (type == nullptr) return "typing.Any";
  switch (type->GetKind()) {
    case Pyrm::TypeKind::AnyValue:
      return "typing.Any";
    case Pyrm::TypeKind::Primitive: {
#define KEL_PYTHON_PRIMITIVE_ANNOTATION(Kind, T) \
  if (type == Pyrm::GetType<T>()) return AnnotationOf(static_cast<const T*>(nullptr));
      KEL_PYTHON_PLAIN_TYPES(KEL_PYTHON_PRIMITIVE_ANNOTATION)
#undef KEL_PYTHON_PRIMITIVE_ANNOTATION
      return "typing.Any";
    }
    case Pyrm::TypeKind::Array:
      return "kel.pyrm.Array[" +
             ItemAnnotation(static_cast<const Pyrm::ArrayType*>(type)->GetItemType()) + "]";
    default:
      return FullName(type);
  }
}

// A reference may be null, except that an `any` is already any value.
std::string ReferenceAnnotation(const Pyrm::Type* type) {
  if (type != nullptr && type->GetKind() == Pyrm::TypeKind::AnyValue) return "typing.Any";
  return ItemAnnotation(type) + " | None";
}

// None on a field that is always set.
int RefuseNone(const Where& where) {
  return where.Fail(PyExc_TypeError, "the field is required and cannot be None (unset)");
}

// A data reference: a wrapper of the declared class or of a subclass.
int SetData(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value,
            const Where& where) {
  Pyrm::DataObject* data = UnwrapData(value, field.name);
  if (data == nullptr || !field.Accepts(data)) {
    if (data == nullptr) PyErr_Clear();
    return where.Fail(PyExc_TypeError, "expected %s, got %s", FullName(field.type).c_str(),
                      Py_TYPE(value)->tp_name);
  }
  field.SetReference(object, data);
  return 0;
}

int SetMoRef(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value,
             const Where& where) {
  Pyrm::MoRef* moRef = UnwrapMoRefObject(value);
  if (moRef == nullptr) {
    return where.Fail(PyExc_TypeError, "expected kel.pyrm.MoRef, got %s", Py_TYPE(value)->tp_name);
  }
  field.SetReference(object, moRef);
  return 0;
}

int SetAny(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value,
           const Where& where) {
  Strob::Ref<Pyrm::Any> any = AnyFromPython(value, where);
  if (any == nullptr) return -1;
  field.SetReference(object, any.get());
  return 0;
}

// An array field takes a live sequence of its own array type as it is (the
// array is then shared, as a nested object is), and the items of any other
// iterable as a new array.
int SetArray(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value,
             const Where& where) {
  Strob::Ref<Pyrm::Any> live;
  if (GetArrayOf(value, live) && (live == nullptr || live->_GetType() == field.type)) {
    field.SetArray(object, live.get());
    return 0;
  }
  PyObject* place = where.Describe();
  if (place == nullptr) return -1;
  const char* what = PyUnicode_AsUTF8(place);
  Strob::Ref<Pyrm::Any> array =
      what != nullptr ? MakeArray(*static_cast<const Pyrm::ArrayType*>(field.type), value, what)
                      : Strob::Ref<Pyrm::Any>();
  Py_DECREF(place);
  if (array == nullptr) return -1;
  field.SetArray(object, array.get());
  return 0;
}

inline std::size_t CacheSlot(std::uint64_t key, unsigned bits) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// An int field's value. CPython keeps -5..256 itself.
PyObject* IntOfField(long value) {
  ReadCache* cache = gState.reads;
  if ((value >= -5 && value <= 256) || cache == nullptr) return PyLong_FromLong(value);
  ReadCache::Int& entry =
      cache->ints[CacheSlot(static_cast<std::uint64_t>(value), ReadCache::kIntBits)];
  if (entry.object != nullptr && entry.value == value) return Py_NewRef(entry.object);
  PyObject* made = PyLong_FromLong(value);
  if (made == nullptr) return nullptr;
  PyObject* old = entry.object;
  entry = ReadCache::Int{value, Py_NewRef(made)};
  Py_XDECREF(old);
  return made;
}

// A string member's value: the cached str while it still holds the
// member's bytes.
PyObject* TextOfField(const std::string& member) {
  ReadCache* cache = gState.reads;
  if (cache == nullptr) return ToPythonOf(member);
  ReadCache::Text& entry = cache->texts[CacheSlot(
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&member)), ReadCache::kTextBits)];
  if (entry.member == &member) {
    PyObject* text = entry.text;  // an exact, compact ASCII str: its bytes are its UTF-8
    const std::size_t size = member.size();
    if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) == size &&
        std::memcmp(PyUnicode_1BYTE_DATA(text), member.data(), size) == 0) {
      return Py_NewRef(text);
    }
  }
  PyObject* made = ToPythonOf(member);
  if (made == nullptr || !PyUnicode_IS_ASCII(made) || member.size() > ReadCache::kLongestText) {
    return made;
  }
  PyObject* old = entry.text;
  entry = ReadCache::Text{&member, Py_NewRef(made)};
  Py_XDECREF(old);
  return made;
}

// A plain member's Python value: through the cache for integers and
// strings, a new object for the rest.
template <class T>
PyObject* FieldValueOf(const T& member) {
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long>) {
    return IntOfField(member);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TextOfField(member);
  } else {
    return ToPythonOf(member);
  }
}

// ---- the accessors, one set per shape --------------------------------------
//
// Each row of the table gets the accessors of its shape: Get reads the
// member, Set stores a Python value (None included), Annotate names the
// Python type. Each is a small function of its own, reached through one
// indexed load, so a read or write pays for its own kind only.

struct Access {
  PyObject* (*get)(const Pyrm::FieldInfo& field, Pyrm::DataObject* object);
  int (*set)(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value);
  std::string (*annotate)(const Pyrm::FieldInfo& field);
};

template <class T>
struct ValueAccess {
  static PyObject* Get(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
    return FieldValueOf(field.Value<T>(object));
  }
  static int Set(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value) {
    if (value == Py_None) return RefuseNone(Where(field, object));
    T got{};
    if (Convert(value, got, Where(field, object)) < 0) return -1;
    field.Value<T>(object) = std::move(got);  // a move throws nothing
    return 0;
  }
  static std::string Annotate(const Pyrm::FieldInfo&) {
    return AnnotationOf(static_cast<const T*>(nullptr));
  }
};

template <class T>
struct OptionalValueAccess {
  static PyObject* Get(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
    const auto& member = field.Value<Strob::Optional<T>>(object);
    if (!member.has_value()) Py_RETURN_NONE;
    return FieldValueOf(member.GetValue());
  }
  static int Set(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value) {
    auto& member = field.Value<Strob::Optional<T>>(object);
    if (value == Py_None) {
      member.reset();
      return 0;
    }
    T got{};
    if (Convert(value, got, Where(field, object)) < 0) return -1;
    try {
      member = std::move(got);  // an optional string allocates when it becomes set
    } catch (...) {
      return RaiseCurrentInt();
    }
    return 0;
  }
  static std::string Annotate(const Pyrm::FieldInfo&) {
    return std::string(AnnotationOf(static_cast<const T*>(nullptr))) + " | None";
  }
};

template <bool kOptional>
struct EnumAccess {
  static const Pyrm::EnumType* TypeOf(const Pyrm::FieldInfo& field) {
    return static_cast<const Pyrm::EnumType*>(field.type);
  }
  // The member as the codec reads it: the native enumeration is 32 bits,
  // its optional laid out as Strob::Optional<std::int32_t> (the generated
  // code asserts both).
  using Member = std::conditional_t<kOptional, Strob::Optional<std::int32_t>, std::int32_t>;
  static PyObject* Get(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
    const Member& member = field.Value<Member>(object);
    if constexpr (kOptional) {
      if (!member.has_value()) Py_RETURN_NONE;
      return EnumToPython(TypeOf(field), member.GetValue());
    } else {
      return EnumToPython(TypeOf(field), member);
    }
  }
  static int Set(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value) {
    Member& member = field.Value<Member>(object);
    if (value == Py_None) {
      if constexpr (kOptional) {
        member.reset();
        return 0;
      } else {
        return RefuseNone(Where(field, object));
      }
    }
    std::int32_t got = 0;
    if (EnumFromPython(TypeOf(field), value, got, Where(field, object)) < 0) return -1;
    member = got;  // a 32-bit value: throws nothing
    return 0;
  }
  static std::string Annotate(const Pyrm::FieldInfo& field) {
    return ItemAnnotation(field.type) + (kOptional ? " | None" : "");
  }
};

// References by their element: Data, MoRef, Any.
template <int (*kSet)(const Pyrm::FieldInfo&, Pyrm::DataObject*, PyObject*, const Where&)>
struct ReferenceAccess {
  // The member read as the codec reads it (the row's shape is a
  // reference, so the member is one counted pointer to an Any).
  static PyObject* Get(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
    return Wrap(field.Value<Pyrm::Any*>(object));
  }
  static int Set(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value) {
    try {
      if (value == Py_None) {
        field.SetReference(object, nullptr);
        return 0;
      }
      return kSet(field, object, value, Where(field, object));
    } catch (...) {
      return RaiseCurrentInt();
    }
  }
  static std::string Annotate(const Pyrm::FieldInfo& field) {
    return ReferenceAnnotation(field.type);
  }
};

struct ArrayAccess {
  static PyObject* Get(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
    return WrapArrayMember(field, object);
  }
  static int Set(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value) {
    try {
      if (value == Py_None) {
        field.SetArray(object, nullptr);
        return 0;
      }
      return SetArray(field, object, value, Where(field, object));
    } catch (...) {
      return RaiseCurrentInt();
    }
  }
  static std::string Annotate(const Pyrm::FieldInfo& field) { return ItemAnnotation(field.type); }
};

// The accessors of each row, by its shape (and element, for references).
#define KEL_PYTHON_ACCESS_Value(Element, Type) ValueAccess<Type>
#define KEL_PYTHON_ACCESS_OptionalValue(Element, Type) OptionalValueAccess<Type>
#define KEL_PYTHON_ACCESS_Enum(Element, Type) EnumAccess<false>
#define KEL_PYTHON_ACCESS_OptionalEnum(Element, Type) EnumAccess<true>
#define KEL_PYTHON_ACCESS_Reference(Element, Type) ReferenceAccess<&Set##Element>
#define KEL_PYTHON_ACCESS_Array(Element, Type) ArrayAccess
#define KEL_PYTHON_ACCESS_ROW(Kind, Spelling, Element, Shape, Type)                                \
  {&KEL_PYTHON_ACCESS_##Shape(Element, Type)::Get, &KEL_PYTHON_ACCESS_##Shape(Element, Type)::Set, \
   &KEL_PYTHON_ACCESS_##Shape(Element, Type)::Annotate},

constexpr Access kAccess[] = {PYRM_FIELD_KINDS(KEL_PYTHON_ACCESS_ROW)};
static_assert(sizeof kAccess / sizeof kAccess[0] == Pyrm::kFieldKindCount,
              "one set of accessors per row of the table of field kinds");

// ---- the getset functions of a field, one pair per row ---------------------
//
// A field's descriptor calls its row's accessors directly, with no
// dispatch on the kind per access; a reference row reads through the
// wrapper's kept child (Wrappers.h).

template <class Row>
struct IsReference : std::false_type {};
template <int (*kSet)(const Pyrm::FieldInfo&, Pyrm::DataObject*, PyObject*, const Where&)>
struct IsReference<ReferenceAccess<kSet>> : std::true_type {};

// del obj.field: unsets what may be unset (as storing None does).
int RefuseDelete(PyObject* self, const Pyrm::FieldInfo& field) {
  const Pyrm::FieldShape shape = Pyrm::InfoOf(field.kind).shape;
  if (shape != Pyrm::FieldShape::Value && shape != Pyrm::FieldShape::Enum) return 0;
  PyErr_Format(PyExc_TypeError, "cannot delete required field '%s' of %s", field.name,
               Py_TYPE(self)->tp_name);
  return -1;
}

template <class Row, bool Fault>
PyObject* GetMember(PyObject* self, void* closure) {
  const auto& field = *static_cast<const Pyrm::FieldInfo*>(closure);
  if constexpr (IsReference<Row>::value) {
    return ReadReference<Fault>(self, field.Value<Pyrm::Any*>(ObjectOf<Fault>(self)));
  } else {
    return Row::Get(field, ObjectOf<Fault>(self));
  }
}

template <class Row, bool Fault>
int SetMember(PyObject* self, PyObject* value, void* closure) {
  const auto& field = *static_cast<const Pyrm::FieldInfo*>(closure);
  if (value == nullptr) {
    if (RefuseDelete(self, field) < 0) return -1;
    value = Py_None;
  }
  Pyrm::DataObject* object = ObjectOf<Fault>(self);
  if constexpr (IsReference<Row>::value) {
    const Pyrm::Any* old = field.Value<Pyrm::Any*>(object);
    if (Row::Set(field, object, value) < 0) return -1;
    if (field.Value<Pyrm::Any*>(object) != old) ForgetKept<Fault>(self, old);
    return 0;
  } else {
    return Row::Set(field, object, value);
  }
}

#define KEL_PYTHON_MEMBER_ROW(Kind, Spelling, Element, Shape, Type) \
  {&GetMember<KEL_PYTHON_ACCESS_##Shape(Element, Type), kFault>,    \
   &SetMember<KEL_PYTHON_ACCESS_##Shape(Element, Type), kFault>},

template <bool kFault>
constexpr MemberFunctions kMembers[] = {PYRM_FIELD_KINDS(KEL_PYTHON_MEMBER_ROW)};

// A field of a kind this build does not know: GetField and SetField say so.
template <bool Fault>
PyObject* GetUnknown(PyObject* self, void* closure) {
  return GetField(*static_cast<const Pyrm::FieldInfo*>(closure), ObjectOf<Fault>(self));
}
template <bool Fault>
int SetUnknown(PyObject* self, PyObject* value, void* closure) {
  return SetField(*static_cast<const Pyrm::FieldInfo*>(closure), ObjectOf<Fault>(self),
                  value != nullptr ? value : Py_None);
}

const Access* AccessOf(const Pyrm::FieldInfo& field) {
  const auto row = static_cast<std::size_t>(field.kind);
  if (row < Pyrm::kFieldKindCount) return &kAccess[row];
  PyErr_Format(PyExc_TypeError, "%s: a field of an unknown kind", field.name);
  return nullptr;
}

}  // namespace

PyObject* GetField(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
  const Access* access = AccessOf(field);
  return access != nullptr ? access->get(field, object) : nullptr;
}

int SetField(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value) {
  const Access* access = AccessOf(field);
  return access != nullptr ? access->set(field, object, value) : -1;
}

std::string Annotation(const Pyrm::FieldInfo& field) {
  const auto row = static_cast<std::size_t>(field.kind);
  return row < Pyrm::kFieldKindCount ? kAccess[row].annotate(field) : "typing.Any";
}

MemberFunctions MemberFunctionsOf(const Pyrm::FieldInfo& field, bool fault) {
  const auto row = static_cast<std::size_t>(field.kind);
  if (row < Pyrm::kFieldKindCount) return fault ? kMembers<true>[row] : kMembers<false>[row];
  if (fault) return {&GetUnknown<true>, &SetUnknown<true>};
  return {&GetUnknown<false>, &SetUnknown<false>};
}

int InitValues(PyObject* module) {
  if (gState.reads == nullptr) {
    gState.reads = new (std::nothrow) ReadCache();
    if (gState.reads == nullptr) {
      PyErr_NoMemory();
      return -1;
    }
  }
  return InitBoxed(module) < 0 || InitMoRef(module) < 0 ? -1 : 0;
}

}  // namespace Python
}  // namespace Kel

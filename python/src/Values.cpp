// Fields as Python values: one case per row of the runtime's table of
// field kinds (pyrm/FieldKinds.def), by the row's shape, as
// Pyrm::VisitField dispatches. A row of a known shape needs nothing here
// (its member type has its conversions in Plain.cpp or fails to compile
// there); a row of a new shape fails to compile until it has its cases.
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
#include <string>
#include <utility>
#include <vector>

#include "Names.h"
#include "Plain.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"

namespace Kel {
namespace Python {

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

// ---- the table's cases, by shape ------------------------------------------

#define KEL_PYTHON_GET_Value(Element, Type) return ToPythonOf(field.Value<Type>(object));
#define KEL_PYTHON_GET_OptionalValue(Element, Type)                    \
  {                                                                    \
    const auto& member = field.Value<::Strob::Optional<Type>>(object); \
    if (!member.has_value()) Py_RETURN_NONE;                           \
    return ToPythonOf(member.GetValue());                              \
  }
#define KEL_PYTHON_GET_Enum(Element, Type) \
  return EnumToPython(static_cast<const Pyrm::EnumType*>(field.type), field.GetEnum(object));
#define KEL_PYTHON_GET_OptionalEnum(Element, Type)      \
  if (!field.IsOptionalEnumSet(object)) Py_RETURN_NONE; \
  KEL_PYTHON_GET_Enum(Element, Type)
#define KEL_PYTHON_GET_Reference(Element, Type) return Wrap(field.GetReference(object));
#define KEL_PYTHON_GET_Array(Element, Type) return WrapArrayMember(field, object);
#define KEL_PYTHON_GET_CASE(Kind, Spelling, Element, Shape, Type) \
  case Pyrm::FieldKind::Kind:                                     \
    KEL_PYTHON_GET_##Shape(Element, Type)

// Setters: `value` is not None (None is handled before).
#define KEL_PYTHON_SET_Value(Element, Type)        \
  {                                                \
    Type got{};                                    \
    if (Convert(value, got, where) < 0) return -1; \
    field.Value<Type>(object) = std::move(got);    \
    return 0;                                      \
  }
#define KEL_PYTHON_SET_OptionalValue(Element, Type)                \
  {                                                                \
    Type got{};                                                    \
    if (Convert(value, got, where) < 0) return -1;                 \
    field.Value<::Strob::Optional<Type>>(object) = std::move(got); \
    return 0;                                                      \
  }
#define KEL_PYTHON_SET_Enum(Element, Type)                                                       \
  {                                                                                              \
    std::int32_t got = 0;                                                                        \
    if (EnumFromPython(static_cast<const Pyrm::EnumType*>(field.type), value, got, where) < 0) { \
      return -1;                                                                                 \
    }                                                                                            \
    field.SetEnum(object, got);                                                                  \
    return 0;                                                                                    \
  }
#define KEL_PYTHON_SET_OptionalEnum(Element, Type) KEL_PYTHON_SET_Enum(Element, Type)
#define KEL_PYTHON_SET_Reference(Element, Type) return Set##Element(field, object, value, where);
#define KEL_PYTHON_SET_Array(Element, Type) return SetArray(field, object, value, where);
#define KEL_PYTHON_SET_CASE(Kind, Spelling, Element, Shape, Type) \
  case Pyrm::FieldKind::Kind:                                     \
    KEL_PYTHON_SET_##Shape(Element, Type)

// None: unsets an optional, stores null in a reference, empties an array.
#define KEL_PYTHON_UNSET_Value(Element, Type) return RefuseNone(where);
#define KEL_PYTHON_UNSET_OptionalValue(Element, Type)   \
  field.Value<::Strob::Optional<Type>>(object).reset(); \
  return 0;
#define KEL_PYTHON_UNSET_Enum(Element, Type) return RefuseNone(where);
#define KEL_PYTHON_UNSET_OptionalEnum(Element, Type) \
  field.SetOptionalEnum(object, false, 0);           \
  return 0;
#define KEL_PYTHON_UNSET_Reference(Element, Type) \
  field.SetReference(object, nullptr);            \
  return 0;
#define KEL_PYTHON_UNSET_Array(Element, Type) \
  field.SetArray(object, nullptr);            \
  return 0;
#define KEL_PYTHON_UNSET_CASE(Kind, Spelling, Element, Shape, Type) \
  case Pyrm::FieldKind::Kind:                                       \
    KEL_PYTHON_UNSET_##Shape(Element, Type)

#define KEL_PYTHON_ANNOTATE_Value(Element, Type) \
  return AnnotationOf(static_cast<const Type*>(nullptr));
#define KEL_PYTHON_ANNOTATE_OptionalValue(Element, Type) \
  return std::string(AnnotationOf(static_cast<const Type*>(nullptr))) + " | None";
#define KEL_PYTHON_ANNOTATE_Enum(Element, Type) return ItemAnnotation(field.type);
#define KEL_PYTHON_ANNOTATE_OptionalEnum(Element, Type) \
  return ItemAnnotation(field.type) + " | None";
#define KEL_PYTHON_ANNOTATE_Reference(Element, Type) return ReferenceAnnotation(field.type);
#define KEL_PYTHON_ANNOTATE_Array(Element, Type) return ItemAnnotation(field.type);
#define KEL_PYTHON_ANNOTATE_CASE(Kind, Spelling, Element, Shape, Type) \
  case Pyrm::FieldKind::Kind:                                          \
    KEL_PYTHON_ANNOTATE_##Shape(Element, Type)

}  // namespace

PyObject* GetField(const Pyrm::FieldInfo& field, Pyrm::DataObject* object) {
  try {
    switch (field.kind) { PYRM_FIELD_KINDS(KEL_PYTHON_GET_CASE) }
  } catch (...) {
    return RaiseCurrent();
  }
  PyErr_Format(PyExc_TypeError, "%s: a field of an unknown kind", field.name);
  return nullptr;
}

int SetField(const Pyrm::FieldInfo& field, Pyrm::DataObject* object, PyObject* value) {
  const Where where(field, object);
  try {
    if (value == Py_None) {
      switch (field.kind) { PYRM_FIELD_KINDS(KEL_PYTHON_UNSET_CASE) }
    } else {
      switch (field.kind) { PYRM_FIELD_KINDS(KEL_PYTHON_SET_CASE) }
    }
  } catch (...) {
    return RaiseCurrentInt();
  }
  PyErr_Format(PyExc_TypeError, "%s: a field of an unknown kind", field.name);
  return -1;
}

std::string Annotation(const Pyrm::FieldInfo& field) {
  switch (field.kind) { PYRM_FIELD_KINDS(KEL_PYTHON_ANNOTATE_CASE) }
  return "typing.Any";
}

int InitValues(PyObject* module) { return InitBoxed(module) < 0 || InitMoRef(module) < 0 ? -1 : 0; }

}  // namespace Python
}  // namespace Kel

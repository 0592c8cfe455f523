// The plain values of the object model to and from Python: one pair of
// conversions per member type of a value kind, shared by fields, boxed
// values and the items of plain arrays.
//
//   bool                          bool (only bool: 1 is refused)
//   signed char, short, int, long int, range-checked; bool refused;
//                                 objects with __index__ accepted
//   float, double                 float (an int accepted); NaN and inf kept;
//                                 a finite value beyond a `float` refused
//   std::string, TypeName, ...    str; bytes that are not UTF-8 read with
//                                 surrogateescape and written back unchanged
//   std::vector<unsigned char>    bytes (any contiguous bytes-like object)
//   DateTime                      an aware datetime.datetime, in the offset
//                                 the value was expressed in
#include "Plain.h"

#include <datetime.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "strob/Calendar.h"

namespace Kel {
namespace Python {

namespace {

using Strob::System::DateTime;

// Imports the datetime C API on first use and keeps it in PyDateTimeAPI. If the import fails, the
// pointer stays null with a Python error set, so every caller checks for null before using any
// datetime macro.
PyDateTime_CAPI* DateTimeApi() {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  return PyDateTimeAPI;
}

// ---- integers -------------------------------------------------------------

template <class T>
const char* IntName();
// Gives the object-model name of each integer type for the out-of-range message. Only these four
// specializations are defined, so IntFrom links only for signed char, short, int and long.
template <>
const char* IntName<signed char>() {
  return "byte";
}
template <>
const char* IntName<short>() {
  return "short";
}
template <>
const char* IntName<int>() {
  return "int";
}
template <>
const char* IntName<long>() {
  return "long";
}

// Exact ints are read directly. Any other object with __index__ is first turned into an int. The
// result is read as long long and then checked against T's own range, so 200 for signed char gives
// OverflowError with the bounds -128..127.
template <class T>
int IntFrom(PyObject* value, T& out, const Where& where) {
  // Holds a new reference only when the __index__ conversion ran. Every return after it releases
  // it with Py_XDECREF, which does nothing on null.
  PyObject* number = nullptr;  // the int of an __index__ object
  if (!PyLong_CheckExact(value)) {
    // bool is tested first because it subclasses int and has __index__; without this, True would
    // be stored as 1.
    if (PyBool_Check(value) || !PyIndex_Check(value)) {
      return where.Fail(PyExc_TypeError, "expected int, got %s", Py_TYPE(value)->tp_name);
    }
    number = PyNumber_Index(value);
    if (number == nullptr) return -1;
  }
  PyObject* exact = number != nullptr ? number : value;
  int overflow = 0;
  // When the int exceeds long long, overflow becomes +1 or -1 and got is -1 with no error raised.
  // That is why overflow is tested before PyErr_Occurred below.
  const long long got = PyLong_AsLongLongAndOverflow(exact, &overflow);
  constexpr long long kMin = std::numeric_limits<T>::min();
  constexpr long long kMax = std::numeric_limits<T>::max();
  // A value inside long long but outside T, such as 40000 for short, falls through to the
  // OverflowError below, as does an overflow past long long.
  if (overflow == 0 && got >= kMin && got <= kMax) {
    Py_XDECREF(number);
    out = static_cast<T>(got);
    return 0;
  }
  // -1 without overflow can be a real value or a failure; only a pending error makes it a failure,
  // and that error is passed on unchanged.
  if (overflow == 0 && got == -1 && PyErr_Occurred()) {
    Py_XDECREF(number);
    return -1;
  }
  // %R prints the int that was checked, which is the __index__ result when there was one, so the
  // message shows the number actually compared with the bounds.
  const int result = where.Fail(PyExc_OverflowError, "%R is out of range for %s (%lld..%lld)",
                                exact, IntName<T>(), kMin, kMax);
  Py_XDECREF(number);
  return result;
}

// ---- floating point -------------------------------------------------------

int DoubleFrom(PyObject* value, double& out, const Where& where) {
  // Exact floats are read without a call. Subclasses and other numbers go through
  // PyFloat_AsDouble, which uses __float__ or, failing that, __index__.
  if (PyFloat_CheckExact(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return 0;
  }
  const PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
  const bool hasFloat = number != nullptr && number->nb_float != nullptr;
  // bool is refused here too, although it converts to a number. Objects with neither __float__ nor
  // __index__ get a TypeError naming their type.
  if (PyBool_Check(value) || !(hasFloat || PyIndex_Check(value))) {
    return where.Fail(PyExc_TypeError, "expected float, got %s", Py_TYPE(value)->tp_name);
  }
  double got = PyFloat_AsDouble(value);
  // -1.0 is a valid double, so only a pending error means failure. An int too large for a double,
  // such as 10**400, raises OverflowError, which is replaced by a message through `where`. Errors
  // raised by a __float__ method pass through unchanged.
  if (got == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      return where.Fail(PyExc_OverflowError, "the int is out of range for double");
    }
    return -1;
  }
  out = got;
  return 0;
}

// ---- strings --------------------------------------------------------------

int TextFrom(PyObject* value, std::string& out, const Where& where) {
  if (!PyUnicode_Check(value)) {
    return where.Fail(PyExc_TypeError, "expected str, got %s", Py_TYPE(value)->tp_name);
  }
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str, so it is copied into `out`. bad_alloc from the copy
  // becomes MemoryError, so no C++ exception reaches Python.
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data != nullptr) {
    try {
      out.assign(data, static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return -1;
    }
    return 0;
  }
  // Not encodable as UTF-8: surrogates, the bytes a read of invalid UTF-8
  // escaped (surrogateescape gives them back) or others (refused).
  PyErr_Clear();
  // surrogateescape maps U+DC80..U+DCFF back to the single bytes 0x80..0xFF, so a str made by
  // TextTo from non-UTF-8 bytes returns the same bytes. Any other lone surrogate still fails to
  // encode.
  PyObject* bytes = PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape");
  if (bytes == nullptr) {
    PyErr_Clear();
    return where.Fail(PyExc_ValueError,
                      "the str holds a surrogate that is not an escaped byte (U+DC80..U+DCFF)");
  }
  try {
    out.assign(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  } catch (const std::bad_alloc&) {
    Py_DECREF(bytes);
    PyErr_NoMemory();
    return -1;
  }
  Py_DECREF(bytes);
  return 0;
}

// The inverse of TextFrom: bytes that are not valid UTF-8 become escape surrogates instead of
// raising. For example, a lone byte 0xFF reads as U+DCFF.
PyObject* TextTo(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
}

// ---- date-times -----------------------------------------------------------

PyObject* TimeZone(int offsetMinutes) {
  // Offset zero reuses the datetime module's UTC singleton as a new reference, so such values
  // carry timezone.utc itself.
  if (offsetMinutes == 0) {
    PyObject* utc = PyDateTime_TimeZone_UTC;
    Py_INCREF(utc);
    return utc;
  }
  // Offsets are stored in minutes, but timedelta takes seconds. For example, -300 becomes -18000
  // seconds, a UTC-05:00 zone. Like the UTC singleton, this needs the datetime API, which
  // DateTimeTo loads before calling here.
  PyObject* delta = PyDelta_FromDSU(0, offsetMinutes * 60, 0);
  if (delta == nullptr) return nullptr;
  PyObject* zone = PyTimeZone_FromOffset(delta);
  Py_DECREF(delta);
  return zone;
}

// `cls` lets a caller build an instance of a datetime subclass; null gives datetime.datetime. The
// calendar fields are paired with the value's own offset. The datetime keeps its own reference to
// the zone, so the zone is released afterwards.
PyObject* DateTimeTo(const DateTime& value, PyObject* cls) {
  PyDateTime_CAPI* api = DateTimeApi();
  if (api == nullptr) return nullptr;
  const Strob::System::CalendarParts parts = Strob::System::GetCalendarParts(value);
  PyObject* zone = TimeZone(value.GetOffsetMinutes());
  if (zone == nullptr) return nullptr;
  PyObject* result = api->DateTime_FromDateAndTime(
      parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second, parts.microsecond,
      zone, cls != nullptr ? reinterpret_cast<PyTypeObject*>(cls) : api->DateTimeType);
  Py_DECREF(zone);
  return result;
}

// Accepts only aware datetimes. The offset comes from utcoffset() rather than from the tzinfo
// fields, so any tzinfo subclass works. It must be whole minutes, because DateTime takes minutes.
int DateTimeFrom(PyObject* value, DateTime& out, const Where& where) {
  if (DateTimeApi() == nullptr) return -1;
  if (!PyDateTime_Check(value)) {
    return where.Fail(PyExc_TypeError, "expected datetime.datetime, got %s",
                      Py_TYPE(value)->tp_name);
  }
  PyObject* offset = PyObject_CallMethod(value, "utcoffset", nullptr);
  if (offset == nullptr) return -1;
  if (offset == Py_None) {
    Py_DECREF(offset);
    return where.Fail(PyExc_ValueError,
                      "a naive datetime has no offset from UTC; give it a tzinfo "
                      "(datetime.timezone.utc)");
  }
  if (!PyDelta_Check(offset)) {
    Py_DECREF(offset);
    return where.Fail(PyExc_TypeError, "utcoffset() did not return a timedelta");
  }
  // timedelta keeps seconds in 0..86399 and puts the sign in days, so -05:00 arrives as days=-1,
  // seconds=68400. That gives -18000, which divides by 60 into -300. An offset of 05:30:30 gives
  // 19830, which is not a multiple of 60 and is refused.
  const long long seconds =
      86400LL * PyDateTime_DELTA_GET_DAYS(offset) + PyDateTime_DELTA_GET_SECONDS(offset);
  const int micros = PyDateTime_DELTA_GET_MICROSECONDS(offset);
  Py_DECREF(offset);
  if (micros != 0 || seconds % 60 != 0) {
    return where.Fail(PyExc_ValueError, "the offset from UTC is not a whole number of minutes");
  }
  try {
    // A DateTime constructor that throws turns into ValueError. `out` is assigned only after
    // construction succeeds.
    out = DateTime(PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value),
                   PyDateTime_GET_DAY(value), PyDateTime_DATE_GET_HOUR(value),
                   PyDateTime_DATE_GET_MINUTE(value), PyDateTime_DATE_GET_SECOND(value),
                   PyDateTime_DATE_GET_MICROSECOND(value), static_cast<int>(seconds / 60));
  } catch (const std::exception& e) {
    return where.Fail(PyExc_ValueError, "%s", e.what());
  } catch (...) {
    return where.Fail(PyExc_ValueError, "not a date-time of the object model");
  }
  return 0;
}

// ---- binary ---------------------------------------------------------------

int BinaryFrom(PyObject* value, std::vector<unsigned char>& out, const Where& where) {
  // Accepts any object exposing the buffer protocol, such as bytes, bytearray, memoryview or
  // array.
  if (PyUnicode_Check(value) || !PyObject_CheckBuffer(value)) {
    return where.Fail(PyExc_TypeError, "expected bytes, got %s", Py_TYPE(value)->tp_name);
  }
  Py_buffer view;
  // PyBUF_SIMPLE asks for one contiguous block, so a non-contiguous memoryview fails here and its
  // error is replaced by a TypeError.
  if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0) {
    PyErr_Clear();
    return where.Fail(PyExc_TypeError, "expected contiguous bytes, got %s",
                      Py_TYPE(value)->tp_name);
  }
  try {
    const auto* data = static_cast<const unsigned char*>(view.buf);
    // The bytes are copied, so the view is released right after, on the error path as well.
    out.assign(data, data + view.len);
  } catch (const std::bad_alloc&) {
    PyBuffer_Release(&view);
    PyErr_NoMemory();
    return -1;
  }
  PyBuffer_Release(&view);
  return 0;
}

}  // namespace

// Returns the str's own UTF-8 text, valid only while `text` lives. The result carries no length,
// so an embedded NUL would silently cut it short; it is refused instead.
const char* NameText(PyObject* text, const char* what) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "%s must be a str, not %.100s", what, Py_TYPE(text)->tp_name);
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return nullptr;
  if (std::memchr(data, '\0', static_cast<std::size_t>(size)) != nullptr) {
    PyErr_Format(PyExc_ValueError, "%s must not contain a NUL character: %R", what, text);
    return nullptr;
  }
  return data;
}

PyObject* ToPythonOfClass(const DateTime& value, PyObject* cls) { return DateTimeTo(value, cls); }

// Never leaves an error set: if the datetime module cannot be imported, the error is dropped and
// the answer is false.
bool IsDateTime(PyObject* value) {
  if (DateTimeApi() == nullptr) {
    PyErr_Clear();
    return false;
  }
  return PyDateTime_Check(value);
}

// ---- where a value goes, for messages -------------------------------------

int Where::Fail(PyObject* type, const char* format, ...) const {
  // Formats the detail with PyUnicode_FromFormat codes (%s, %R, %lld) and prefixes the place from
  // Describe. It returns -1 so callers can write `return where.Fail(...)`; if formatting itself
  // fails, that error is left set instead.
  va_list args;
  va_start(args, format);
  PyObject* detail = PyUnicode_FromFormatV(format, args);
  va_end(args);
  if (detail == nullptr) return -1;
  PyObject* place = Describe();
  if (place == nullptr) {
    Py_DECREF(detail);
    return -1;
  }
  // The message reads "<place>: <detail>", for example "<type>.<field>: expected int, got str".
  PyErr_Format(type, "%U: %U", place, detail);
  Py_DECREF(place);
  Py_DECREF(detail);
  return -1;
}

// Without a field, the place is the caller's text or "value". With a field, it is prefixed by the
// type name of the owning object when one is known.
PyObject* Where::Describe() const {
  if (field_ == nullptr) return PyUnicode_FromString(text_ != nullptr ? text_ : "value");
  const Pyrm::DataObjectType* type = object_ != nullptr ? object_->_GetDataType() : nullptr;
  if (type == nullptr) return PyUnicode_FromString(field_->name);
  return PyUnicode_FromFormat("%s.%s", type->GetName(), field_->name);
}

// ---- the conversions, per member type -------------------------------------

int Convert(PyObject* value, bool& out, const Where& where) {
  if (!PyBool_Check(value)) {
    return where.Fail(PyExc_TypeError, "expected bool, got %s", Py_TYPE(value)->tp_name);
  }
  // PyBool_Check has confirmed one of the two singletons, so identity with Py_True decides the
  // value.
  out = value == Py_True;
  return 0;
}
int Convert(PyObject* value, signed char& out, const Where& where) {
  return IntFrom(value, out, where);
}
int Convert(PyObject* value, short& out, const Where& where) { return IntFrom(value, out, where); }
int Convert(PyObject* value, int& out, const Where& where) { return IntFrom(value, out, where); }
int Convert(PyObject* value, long& out, const Where& where) { return IntFrom(value, out, where); }
int Convert(PyObject* value, double& out, const Where& where) {
  return DoubleFrom(value, out, where);
}
int Convert(PyObject* value, float& out, const Where& where) {
  double got = 0;
  if (DoubleFrom(value, got, where) < 0) return -1;
  // Only finite values beyond FLT_MAX are refused: 1e39 raises OverflowError, while inf and NaN
  // pass and are kept by the cast.
  if (std::isfinite(got) && std::fabs(got) > FLT_MAX) {
    return where.Fail(PyExc_OverflowError,
                      "%R is out of range for float (finite values up to 3.4028234663852886e+38 "
                      "in size)",
                      value);
  }
  out = static_cast<float>(got);
  return 0;
}
int Convert(PyObject* value, std::string& out, const Where& where) {
  return TextFrom(value, out, where);
}
// The name is written in place through GetText(). FromPython hands in a fresh object, so a failure
// never leaves a half-written name in the caller's value.
int Convert(PyObject* value, Pyrm::TypeName& out, const Where& where) {
  return TextFrom(value, out.GetText(), where);
}
int Convert(PyObject* value, Pyrm::PropertyPath& out, const Where& where) {
  return TextFrom(value, out.GetText(), where);
}
int Convert(PyObject* value, Pyrm::MethodName& out, const Where& where) {
  return TextFrom(value, out.GetText(), where);
}
int Convert(PyObject* value, Pyrm::Uri& out, const Where& where) {
  return TextFrom(value, out.GetText(), where);
}
int Convert(PyObject* value, DateTime& out, const Where& where) {
  return DateTimeFrom(value, out, where);
}
int Convert(PyObject* value, std::vector<unsigned char>& out, const Where& where) {
  return BinaryFrom(value, out, where);
}

PyObject* ToPythonOf(const bool& value) { return PyBool_FromLong(value); }
PyObject* ToPythonOf(const signed char& value) { return PyLong_FromLong(value); }
PyObject* ToPythonOf(const short& value) { return PyLong_FromLong(value); }
PyObject* ToPythonOf(const int& value) { return PyLong_FromLong(value); }
PyObject* ToPythonOf(const long& value) { return PyLong_FromLong(value); }
PyObject* ToPythonOf(const float& value) { return PyFloat_FromDouble(value); }
PyObject* ToPythonOf(const double& value) { return PyFloat_FromDouble(value); }
PyObject* ToPythonOf(const std::string& value) { return TextTo(value); }
// Name types go back to Python through their ToString text, with the same surrogateescape handling
// as plain strings.
PyObject* ToPythonOf(const Pyrm::TypeName& value) { return TextTo(value.ToString()); }
PyObject* ToPythonOf(const Pyrm::PropertyPath& value) { return TextTo(value.ToString()); }
PyObject* ToPythonOf(const Pyrm::MethodName& value) { return TextTo(value.ToString()); }
PyObject* ToPythonOf(const Pyrm::Uri& value) { return TextTo(value.ToString()); }
PyObject* ToPythonOf(const DateTime& value) { return DateTimeTo(value, nullptr); }
// The bytes are copied into a new bytes object; an empty vector gives b''.
PyObject* ToPythonOf(const std::vector<unsigned char>& value) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value.data()),
                                   static_cast<Py_ssize_t>(value.size()));
}

// Forwards to the ToPythonOf overload for T, so one template serves every member type instantiated
// below.
template <class T>
PyObject* ToPython(const T& value) {
  return ToPythonOf(value);
}

// FromPython converts into a temporary, so that `out` is unchanged on error
// whatever the conversion did on its way.
template <class T>
int FromPython(PyObject* value, T& out, const char* what) {
  // Value-initialized, so a conversion starts from 0, false or empty.
  T got{};
  if (Convert(value, got, Where(what)) < 0) return -1;
  out = std::move(got);  // moves of the member types throw nothing
  return 0;
}

// Explicitly instantiates FromPython and ToPython for each type that KEL_PYTHON_PLAIN_TYPES lists.
// Each such type therefore needs a Convert and a ToPythonOf overload above, or this fails to
// compile. Kind is not used here.
#define KEL_PYTHON_PLAIN(Kind, T)                                     \
  template int FromPython<T>(PyObject * value, T & out, const char*); \
  template PyObject* ToPython<T>(const T& value);
KEL_PYTHON_PLAIN_TYPES(KEL_PYTHON_PLAIN)
#undef KEL_PYTHON_PLAIN

}  // namespace Python
}  // namespace Kel

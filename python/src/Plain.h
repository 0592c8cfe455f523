// The Values part's own declarations: the plain conversions by member type
// and where a value goes (for error messages), shared by its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Binding.h"
#include "pyrm/FieldKind.h"
#include "pyrm/MoRef.h"
#include "pyrm/PlainTypes.def"
#include "pyrm/Values.h"
#include "strob/DateTime.h"

namespace Kel {
namespace Python {

// X(Name, T) once per plain type of the runtime (pyrm/PlainTypes.def): T
// is the C++ type of one plain value, Name the value field kind's name. A
// new row fails to compile until it has its conversions (Convert and
// ToPythonOf).
#define KEL_PYTHON_PLAIN_TYPES(X) PYRM_PLAIN_TYPE_TABLE(KEL_PYTHON_DETAIL_PLAIN, X)
#define KEL_PYTHON_DETAIL_PLAIN(X, Name, Spelling, Native, Arrays) X(Name, Native)

// Where a value goes: a field of an object ("kel.vm.VirtualHardware.numCPU")
// or a place the caller names. Made on every conversion, read only when
// one fails.
class Where {
 public:
  explicit Where(const char* text) : text_(text) {}
  Where(const Pyrm::FieldInfo& field, const Pyrm::DataObject* object)
      : field_(&field), object_(object) {}

  // Raises `type` with "<where>: <format>" (PyUnicode_FromFormat's
  // format); returns -1.
  int Fail(PyObject* type, const char* format, ...) const;
  // "<class>.<field>", or the caller's text.
  PyObject* Describe() const;

 private:
  const char* text_ = nullptr;
  const Pyrm::FieldInfo* field_ = nullptr;
  const Pyrm::DataObject* object_ = nullptr;
};

// One plain value from Python; 0, or -1 with an error naming `where`.
// `out` may be partly written on error: convert into a temporary.
int Convert(PyObject* value, bool& out, const Where& where);
int Convert(PyObject* value, signed char& out, const Where& where);
int Convert(PyObject* value, short& out, const Where& where);
int Convert(PyObject* value, int& out, const Where& where);
int Convert(PyObject* value, long& out, const Where& where);
int Convert(PyObject* value, float& out, const Where& where);
int Convert(PyObject* value, double& out, const Where& where);
int Convert(PyObject* value, std::string& out, const Where& where);
int Convert(PyObject* value, Pyrm::TypeName& out, const Where& where);
int Convert(PyObject* value, Pyrm::PropertyPath& out, const Where& where);
int Convert(PyObject* value, Pyrm::MethodName& out, const Where& where);
int Convert(PyObject* value, Pyrm::Uri& out, const Where& where);
int Convert(PyObject* value, Strob::System::DateTime& out, const Where& where);
int Convert(PyObject* value, std::vector<unsigned char>& out, const Where& where);

// A date-time as an instance of `cls`, a subclass of datetime.datetime
// that adds no state of C's (its __new__ and __init__ are not called).
PyObject* ToPythonOfClass(const Strob::System::DateTime& value, PyObject* cls);
// True for a datetime.datetime (subclasses included).
bool IsDateTime(PyObject* value);

// One plain value as a new Python object.
PyObject* ToPythonOf(const bool& value);
PyObject* ToPythonOf(const signed char& value);
PyObject* ToPythonOf(const short& value);
PyObject* ToPythonOf(const int& value);
PyObject* ToPythonOf(const long& value);
PyObject* ToPythonOf(const float& value);
PyObject* ToPythonOf(const double& value);
PyObject* ToPythonOf(const std::string& value);
PyObject* ToPythonOf(const Pyrm::TypeName& value);
PyObject* ToPythonOf(const Pyrm::PropertyPath& value);
PyObject* ToPythonOf(const Pyrm::MethodName& value);
PyObject* ToPythonOf(const Pyrm::Uri& value);
PyObject* ToPythonOf(const Strob::System::DateTime& value);
PyObject* ToPythonOf(const std::vector<unsigned char>& value);

// ---- Enums.cpp --------------------------------------------------------

// EnumFromPython (Binding.h) with the place a Where names.
int EnumFromPython(const Pyrm::EnumType* type, PyObject* value, std::int32_t& out,
                   const Where& where);

// ---- MoRef.cpp --------------------------------------------------------

// The MoRef a kel.pyrm.MoRef holds, borrowed; null (no error set) for any
// other object.
Pyrm::MoRef* UnwrapMoRefObject(PyObject* object);
int InitMoRef(PyObject* module);

// ---- Boxed.cpp --------------------------------------------------------

// ToAny with the place named in its errors; None gives a null Ref and no
// error.
Strob::Ref<Pyrm::Any> AnyFromPython(PyObject* value, const Where& where);
int InitBoxed(PyObject* module);

}  // namespace Python
}  // namespace Kel

// The extension's process-wide state, declared in one place: the classes it
// makes, the Python objects it imports, interns or writes in Python, and its
// tables (the identity cache of data wrappers, the classes made by
// descriptor, the estimate's shapes ...).
//
// One object, constant-initialised and never destroyed: it is filled while
// the module initialises (each part's Init sets its members; a table is made
// on first use) and kept for the process's life, references included. A
// wrapper may die after the module's teardown, and its deallocation still
// reads the identity cache and its class (Wrappers.cpp). Every member is
// read and written with the GIL held, but for the two counters, which are
// atomic or read by the tests only.
//
// A table whose entries are one part's own business is declared here by
// name only and defined in that part's file, which makes it on first use.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "PointerMap.h"

namespace Pyrm {
class Type;
class MoRef;
struct FieldInfo;
}  // namespace Pyrm

namespace Kel {
namespace Python {

struct ClassData;         // Objects.h: what a made class of data objects or faults holds
struct NamespaceIndex;    // Namespaces.cpp: the namespace modules' contents
struct EnumClasses;       // Enums.cpp: the enum.Enum class of each native enumeration
struct IdentifyingTable;  // Protocol.cpp: each class's identifying fields, for repr
struct DerivedIndex;      // Registry.cpp: the derived types of each type
struct KeyTable;          // Dicts.cpp: the interned keys of kel.to_dict
struct GilShapes;         // Gil.cpp: what the work estimate reads of each C++ class
struct BoxTable;          // Boxed.cpp: the plain types that box, by descriptor
struct ReadCache;         // Values.cpp: the Python values of recent reads of int and str fields

struct State {
  // ---- classes the extension makes
  PyTypeObject* dataRoot = nullptr;        // kel.pyrm.DynamicData
  PyTypeObject* faultRoot = nullptr;       // kel.pyrm.MethodFault
  PyTypeObject* arrayType = nullptr;       // kel.pyrm.Array
  PyTypeObject* arrayIterator = nullptr;   // iter() of a kel.pyrm.Array
  PyTypeObject* moRefType = nullptr;       // kel.pyrm.MoRef
  PyTypeObject* typeInfoClass = nullptr;   // kel.pyrm.TypeInfo
  PyTypeObject* fieldInfoClass = nullptr;  // kel.pyrm.FieldInfo
  PyTypeObject* lineReaderType = nullptr;  // kel.json.iter_lines's reader (Lines.cpp)

  // ---- classes written in Python (kel/_boxed.py, kel/_report.py)
  PyObject* boxed = nullptr;  // kel.Boxed
  PyObject* boxedInt = nullptr;
  PyObject* boxedFloat = nullptr;
  PyObject* boxedStr = nullptr;
  PyObject* boxedBytes = nullptr;
  PyObject* boxedDateTime = nullptr;
  PyObject* change = nullptr;  // kel.Change

  // ---- exceptions
  PyObject* decodeError = nullptr;    // kel.json.DecodeError
  PyObject* encodeError = nullptr;    // kel.json.EncodeError
  PyObject* decodeWarning = nullptr;  // kel.json.DecodeWarning
  PyObject* patchError = nullptr;     // kel.PatchError
  PyObject* changeError = nullptr;    // kel.ChangeError
  PyObject* pathError = nullptr;      // kel.PathError

  // ---- functions: the module's own, and the standard library's
  PyObject* box = nullptr;            // kel._kel._box, which makes the unpickled arrays
  PyObject* rebuild = nullptr;        // what a pickled MoRef is rebuilt by
  PyObject* fromJson = nullptr;       // _kel._from_json, for __reduce__
  PyObject* fromFields = nullptr;     // _kel._from_fields, for __reduce__ by fields
  PyObject* fromItems = nullptr;      // _kel._from_items, for Array.__reduce__ by items
  PyObject* warn = nullptr;           // warnings.warn
  PyObject* jsonLoads = nullptr;      // json.loads (imported on first use)
  PyObject* jsonDumps = nullptr;      // json.dumps
  PyObject* dumpsOptions = nullptr;   // {ensure_ascii: False, allow_nan: False}
  PyObject* loadsOptions = nullptr;   // {parse_int: ParseInt} (Change.cpp)
  PyObject* dateTimeClass = nullptr;  // datetime.datetime

  // ---- interned names
  PyObject* boxTypeName = nullptr;   // "box_type"
  PyObject* oldPathName = nullptr;   // "old_path"
  PyObject* declaredName = nullptr;  // "_declared"
  PyObject* kinds[5] = {};           // a change's kinds, by Change::ChangeKind

  // ---- tables
  // The identity cache: the live wrapper of each wrapped object (borrowed;
  // a wrapper leaves it when it dies).
  PointerMap<PyObject*>* wrappers = nullptr;
  // The identity cache of kel.pyrm.MoRef: the live wrapper of each
  // reference (borrowed; a wrapper leaves it when it dies).
  std::unordered_map<const Pyrm::MoRef*, PyObject*>* moRefWrappers = nullptr;
  // The descriptors of the classes met, by their native type.
  PointerMap<Pyrm::Type*>* types = nullptr;
  // The classes of data objects and faults by native type (borrowed from
  // the classes made), so that wrapping one is a single lookup.
  PointerMap<PyObject*>* dataClasses = nullptr;
  // The class made for each descriptor.
  PointerMap<PyObject*>* classes = nullptr;
  // The data of each made class of data objects or faults, by the class.
  std::unordered_map<PyTypeObject*, const ClassData*>* classData = nullptr;
  // keyword.kwlist, read once when the module starts.
  std::vector<std::string>* keywords = nullptr;
  // The one kel.pyrm.TypeInfo and FieldInfo of each descriptor and field
  // (strong references).
  std::unordered_map<const Pyrm::Type*, PyObject*>* typeInfos = nullptr;
  std::unordered_map<const Pyrm::FieldInfo*, PyObject*>* fieldInfos = nullptr;
  NamespaceIndex* namespaces = nullptr;
  EnumClasses* enumClasses = nullptr;
  IdentifyingTable* identifying = nullptr;
  DerivedIndex* derived = nullptr;
  KeyTable* keys = nullptr;
  GilShapes* gilShapes = nullptr;
  BoxTable* boxTable = nullptr;
  ReadCache* reads = nullptr;
  // The blocks of dead wrappers of made data classes, kept for the next
  // wrappers (a list through their first word; Wrappers.cpp).
  void* freeWrappers = nullptr;
  int freeWrapperCount = 0;

  // ---- counters
  std::atomic<int> gilLosses{0};  // threads ended inside a call (GilLost)
  std::size_t gilReleases = 0;    // calls that let the GIL go (for the tests)
};

extern State gState;
static_assert(std::is_trivially_destructible_v<State>, "the state outlives the interpreter");

// Makes the tables every part reads from the start; 0, or -1 with
// MemoryError set. Called first by the module's initialisation; a table
// already made is kept.
int InitState();

}  // namespace Python
}  // namespace Kel

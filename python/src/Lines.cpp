// kel.json's streams of documents (python/kel/json.py gives them their
// signatures and documentation):
//   _json_lines(source, type, strict, template, threads, on_error,
//               max_depth, max_bytes, max_errors, concatenated)
//       a reader: an iterator of the stream's documents, in input order
//   _json_dump_lines(objects, write, binary, max_depth)
//       writes each object compact, one per line, through `write`
//
// A reader drives the codec's stream decoder (Json::LineDecoder). It takes
// a block of input, feeds it and takes the documents it completes (up to
// kBatch at a time) without the GIL, then gives them to Python one by one
// with the GIL held: the GIL is let go once per block, not per document.
// A path is opened and read by the reader itself (a block of kBlockSize
// bytes per read, the GIL let go); a file object is read through its
// read1() or read() method, which is Python code that may do anything,
// reading this reader included: the reader is marked busy for the whole
// of each call, and a call that finds it busy (from the read method, a
// warning filter, the error callback or another thread) is refused.
//
// The decoder's threads are joined, its documents dropped and the file
// closed when the stream ends, fails, or the reader is closed or freed,
// whichever comes first (Release); joining lets the GIL go while the
// threads finish the documents they hold.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kel/json/Json.h"
#include "kel/json/Lines.h"

namespace Kel {
namespace Python {

// Json.cpp's: each warning of a decode as a kel.json.DecodeWarning.
bool WarnDecode(const std::vector<Json::Warning>& warnings, int stacklevel);

namespace {

// Bytes asked of the source at a time.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// The most documents taken from the decoder per letting go of the GIL,
// which bounds what a reader holds decoded beyond the decoder's own.
constexpr std::size_t kBatch = 1024;
// The most decoding threads a reader asks for.
constexpr Py_ssize_t kMaxThreads = 256;
// What dump_lines gathers before it writes.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;

// A document taken from the decoder and not yet given to Python.
struct Taken {
  Strob::Ref<Pyrm::Any> value;
  std::vector<Json::Warning> warnings;
  std::optional<Json::DecodeError> error;
  std::exception_ptr failure;  // what taking it threw instead
};

// The C++ side of a reader. Touched with the GIL held, or without it by
// the one call that marked the reader busy.
struct ReaderState {
  explicit ReaderState(const Json::LinesOptions& options)
      : decoder(options),
        threaded(options.decode.threads != 1),
        stopOnError(options.onError == Json::LinesOptions::OnError::Stop) {}
  ReaderState(const ReaderState&) = delete;
  ReaderState& operator=(const ReaderState&) = delete;
  ~ReaderState() {
    if (fd >= 0) ::close(fd);
  }

  Json::LineDecoder decoder;
  std::deque<Taken> taken;
  std::string block;    // a path's read buffer
  std::string copied;   // a chunk of a file object that is neither bytes nor str
  int fd = -1;          // the path's file, opened by the reader
  const bool threaded;  // more than one decoding thread: taking and joining may wait
  const bool stopOnError;
  bool closed = false;  // the decoder was told the end of the input
  bool more = false;    // the last Take stopped at kBatch: the decoder has more
  bool ended = false;   // the decoder gave its last document
};

struct ReaderObject {
  PyObject_HEAD ReaderState* state;  // null once the reader is done
  PyObject* path;                    // the path as given, for OSError; null for a file object
  PyObject* read;                    // the file object's read1 or read; null for a path
  PyObject* onError;                 // null: a failed document raises its DecodeError
  bool busy;                         // a call is running (Python code it runs may call in again)
};

ReaderObject* Self(PyObject* object) { return reinterpret_cast<ReaderObject*>(object); }

// Ends the reader: joins the decoder's threads (without the GIL when there
// are any), drops what it has not given, closes its file, then lets go of
// the Python objects it holds, which may run Python code (a file object's
// finalizer): the reader is consistent by then. Keeps the Python error
// set, if any.
void Release(ReaderObject* self) {
  ReaderState* state = self->state;
  self->state = nullptr;
  if (state != nullptr) {
    WithoutGilIfLong(state->threaded ? kLongWork : 0, [state] { delete state; });
  }
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Py_CLEAR(self->read);
  Py_CLEAR(self->onError);
  Py_CLEAR(self->path);
  PyErr_Restore(type, value, traceback);
}

// Takes the documents the decoder has (at most kBatch); the end of the
// stream, or in Stop mode a failed document, ends the reader's input. What
// the decoder throws (std::bad_alloc) is kept in its place among the
// documents, and ends the input too.
void Take(ReaderState& state) {
  state.more = false;
  try {
    for (std::size_t count = 0;; ++count) {
      if (count == kBatch) {
        state.more = true;
        return;
      }
      Json::LineDocument document;
      if (!state.decoder.Next(document)) {
        if (state.closed) state.ended = true;
        return;
      }
      Taken& taken = state.taken.emplace_back();
      taken.value = std::move(document.value);
      taken.warnings = std::move(document.warnings);
      if (document.error) {
        taken.error.emplace(std::move(*document.error));
        if (state.stopOnError) {
          state.ended = true;
          return;
        }
      }
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    state.ended = true;
    state.taken.emplace_back().failure = std::current_exception();
  }
}

// Feeds `bytes` (the end of the input when empty), then takes what the
// decoder completes.
void FeedAndTake(ReaderState& state, std::string_view bytes) {
  if (bytes.empty()) {
    state.decoder.Close();
    state.closed = true;
  } else {
    state.decoder.Feed(bytes);
  }
  Take(state);
}

// One block of the path's file, fed and taken without the GIL. False with
// an error set.
bool ReadPath(ReaderObject* self, ReaderState& state) {
  int error = 0;
  WithoutGilIfLong(kLongWork, [&] {
    state.block.resize(kBlockSize);
    const ssize_t count = ::read(state.fd, state.block.data(), state.block.size());
    if (count < 0) {
      error = errno;
      return;
    }
    FeedAndTake(state, std::string_view(state.block.data(), static_cast<std::size_t>(count)));
  });
  if (error == EINTR) return PyErr_CheckSignals() == 0;  // then read again
  if (error != 0) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, self->path);
    return false;
  }
  return true;
}

// One chunk of the file object, by its read method: bytes, a str (read as
// its UTF-8) or another bytes-like object (copied); empty at the end.
// False with an error set.
bool ReadFile(ReaderObject* self) {
  Owned size(PyLong_FromSize_t(kBlockSize));
  if (size.p == nullptr) return false;
  Owned read(Py_NewRef(self->read));
  Owned chunk(PyObject_CallOneArg(read.p, size.p));  // any Python code
  if (chunk.p == nullptr) return false;
  // The reader is busy: nothing that ran could end it.
  ReaderState& state = *self->state;
  std::string_view bytes;
  if (PyBytes_Check(chunk.p)) {
    bytes = std::string_view(PyBytes_AS_STRING(chunk.p),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(chunk.p)));
  } else if (PyUnicode_Check(chunk.p)) {
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(chunk.p, &length);
    if (text == nullptr) return false;
    bytes = std::string_view(text, static_cast<std::size_t>(length));
  } else if (PyObject_CheckBuffer(chunk.p)) {
    // Copied with the GIL held: another thread may change a bytearray.
    Py_buffer view;
    if (PyObject_GetBuffer(chunk.p, &view, PyBUF_SIMPLE) < 0) return false;
    try {
      state.copied.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    } catch (...) {
      PyBuffer_Release(&view);
      throw;
    }
    PyBuffer_Release(&view);
    bytes = state.copied;
  } else {
    PyErr_Format(PyExc_TypeError, "the file's read() returned %.100s, not bytes or str",
                 chunk.p == Py_None ? "None" : Py_TYPE(chunk.p)->tp_name);
    return false;
  }
  // Long when the chunk, or a document it completes, is.
  const std::size_t work = state.threaded || bytes.empty()
                               ? kLongWork
                               : WorkOfText(bytes.size() + state.decoder.BufferedCapacity());
  WithoutGilIfLong(work, [&] { FeedAndTake(state, bytes); });
  return true;
}

// A failed document's error as a kel.json.DecodeError instance; null with
// an error set (another one: making it failed).
PyObject* DecodeErrorObject(const Json::DecodeError& error) {
  try {
    throw error;
  } catch (...) {
    RaiseCurrent();
  }
  if (!PyErr_ExceptionMatches(gState.decodeError)) return nullptr;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
}

// The next document as Python sees it; null at the end (no error set) or
// with an error set. The reader is busy.
PyObject* Give(ReaderObject* self) {
  for (;;) {
    ReaderState* state = self->state;
    if (state == nullptr) return nullptr;
    if (!state->taken.empty()) {
      Taken document = std::move(state->taken.front());
      state->taken.pop_front();
      if (document.failure) {
        try {
          std::rethrow_exception(document.failure);
        } catch (...) {
          return RaiseCurrent();
        }
      }
      if (!document.warnings.empty() && !WarnDecode(document.warnings, 2)) return nullptr;
      if (!document.error) return Wrap(document.value.get());
      if (self->onError == nullptr) {
        try {
          throw *document.error;
        } catch (...) {
          return RaiseCurrent();
        }
      }
      PyObject* error = DecodeErrorObject(*document.error);
      if (error == nullptr) return nullptr;
      Owned callback(Py_NewRef(self->onError));
      Owned result(PyObject_CallOneArg(callback.p, error));  // any Python code
      Py_DECREF(error);
      if (result.p == nullptr) return nullptr;
      continue;
    }
    if (state->ended) return nullptr;
    try {
      if (state->more) {
        WithoutGilIfLong(kLongWork, [state] { Take(*state); });
      } else if (!(self->read != nullptr ? ReadFile(self) : ReadPath(self, *state))) {
        return nullptr;
      }
    } catch (...) {
      return RaiseCurrent();
    }
  }
}

// Refuses a call into a reader that is running one already.
bool Enter(ReaderObject* self) {
  if (!self->busy) {
    self->busy = true;
    return true;
  }
  PyErr_SetString(PyExc_ValueError, "the stream's documents are being read already");
  return false;
}

PyObject* IterNext(PyObject* object) {
  ReaderObject* self = Self(object);
  if (!Enter(self)) return nullptr;
  PyObject* document = Give(self);
  // The end, or an error: the reader is done, and every later call finds
  // the end.
  if (document == nullptr) Release(self);
  self->busy = false;
  return document;
}

PyObject* Close(PyObject* object, PyObject*) {
  ReaderObject* self = Self(object);
  if (!Enter(self)) return nullptr;
  Release(self);
  self->busy = false;
  Py_RETURN_NONE;
}

int Traverse(PyObject* object, visitproc visit, void* arg) {
  ReaderObject* self = Self(object);
  Py_VISIT(Py_TYPE(object));
  Py_VISIT(self->path);
  Py_VISIT(self->read);
  Py_VISIT(self->onError);
  return 0;
}

int Clear(PyObject* object) {
  ReaderObject* self = Self(object);
  Py_CLEAR(self->path);
  Py_CLEAR(self->read);
  Py_CLEAR(self->onError);
  return 0;
}

void Dealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  PyObject_GC_UnTrack(object);
  Release(Self(object));
  type->tp_free(object);
  Py_DECREF(type);
}

PyMethodDef kReaderMethods[] = {
    {"close", Close, METH_NOARGS,
     "Stops reading: joins the decoding threads, drops the documents not yet given and "
     "closes the file the reader opened."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kReaderSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("The documents of a stream, in input order (kel.json.iter_lines).")},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Clear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(IterNext)},
    {Py_tp_methods, kReaderMethods},
    {0, nullptr},
};

PyType_Spec kReaderSpec = {
    "kel.json._LineReader",
    sizeof(ReaderObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_IMMUTABLETYPE,
    kReaderSlots,
};

// A count argument that must lie in [least, most].
bool InRange(Py_ssize_t value, Py_ssize_t least, Py_ssize_t most, const char* name) {
  if (value >= least && value <= most) return true;
  if (most == PY_SSIZE_T_MAX) {
    PyErr_Format(PyExc_ValueError, "%s must be at least %zd, not %zd", name, least, value);
  } else {
    PyErr_Format(PyExc_ValueError, "%s must be from %zd to %zd, not %zd", name, least, most, value);
  }
  return false;
}

// Opens the path `source` names (a str or an os.PathLike) for the reader.
// False with OSError (naming the path) or another error set.
bool OpenPath(ReaderObject* self, PyObject* source, int& fd) {
  Owned encoded;
  if (PyUnicode_FSConverter(source, &encoded.p) == 0) return false;
  const char* path = PyBytes_AS_STRING(encoded.p);
  int error = 0;
  WithoutGilIfLong(kLongWork, [&] {
    do {
      fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat status;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EISDIR;
    }
    if (fd < 0) error = errno;
  });
  self->path = Py_NewRef(source);
  if (fd >= 0) return true;
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, source);
  return false;
}

// Whether `source` names a path: a str, or an object whose class has
// __fspath__ (os.PathLike). Bytes are data, not a path, here.
int IsPath(PyObject* source) {
  if (PyUnicode_Check(source)) return 1;
  if (PyBytes_Check(source) || PyByteArray_Check(source)) return 0;
  return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(source)), "__fspath__");
}

// The method a file object is read by: read1 (one read of the file below,
// so that a pipe's documents come as they are written), else read.
PyObject* ReadMethod(PyObject* source) {
  PyObject* method = PyObject_GetAttrString(source, "read1");
  if (method != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return method;
  PyErr_Clear();
  method = PyObject_GetAttrString(source, "read");
  if (method != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return method;
  PyErr_Clear();
  return PyErr_Format(
      PyExc_TypeError,
      "iter_lines() reads a path (str, os.PathLike) or a file object, not %.100s%s",
      Py_TYPE(source)->tp_name,
      PyBytes_Check(source) || PyByteArray_Check(source) ? " (io.BytesIO(data) reads bytes)" : "");
}

// _json_lines(source, type, strict, template, threads, on_error, max_depth,
//             max_bytes, max_errors, concatenated)
PyObject* Lines(PyObject*, PyObject* args) {
  PyObject *source = nullptr, *typeArgument = nullptr, *onError = nullptr;
  int strict = 1, pattern = 0, concatenated = 0;
  Py_ssize_t threads = 1, maxDepth = 0, maxBytes = 0, maxErrors = 0;
  if (!PyArg_ParseTuple(args, "OOppnOnnnp:iter_lines", &source, &typeArgument, &strict, &pattern,
                        &threads, &onError, &maxDepth, &maxBytes, &maxErrors, &concatenated)) {
    return nullptr;
  }
  if (!InRange(threads, 0, kMaxThreads, "threads") ||
      !InRange(maxDepth, 1, PY_SSIZE_T_MAX, "max_depth") ||
      !InRange(maxBytes, 1, PY_SSIZE_T_MAX, "max_bytes") ||
      !InRange(maxErrors, 0, PY_SSIZE_T_MAX, "max_errors")) {
    return nullptr;
  }
  if (onError != Py_None && PyCallable_Check(onError) == 0) {
    return PyErr_Format(PyExc_TypeError, "on_error must be None or callable, not %.100s",
                        Py_TYPE(onError)->tp_name);
  }
  Json::LinesOptions options;
  if (typeArgument != Py_None && (options.type = TypeFromPython(typeArgument)) == nullptr) {
    return nullptr;
  }
  // As kel.json.loads reads each document.
  options.decode.strict = strict != 0;
  options.decode.allowMissingRequired = pattern != 0;
  options.decode.maxDepth = static_cast<std::size_t>(maxDepth);
  options.decode.maxBytes = static_cast<std::size_t>(maxBytes);
  options.decode.maxErrors = static_cast<std::size_t>(maxErrors);
  options.decode.threads = static_cast<unsigned>(threads);
  options.onError =
      onError == Py_None ? Json::LinesOptions::OnError::Stop : Json::LinesOptions::OnError::Skip;
  options.concatenated = concatenated != 0;
  options.blockSize = kBlockSize;

  const int isPath = IsPath(source);
  if (isPath < 0) return nullptr;
  auto* self =
      reinterpret_cast<ReaderObject*>(gState.lineReaderType->tp_alloc(gState.lineReaderType, 0));
  if (self == nullptr) return nullptr;
  Owned held(reinterpret_cast<PyObject*>(self));  // freed by Dealloc on every error
  int fd = -1;
  if (isPath != 0) {
    if (!OpenPath(self, source, fd)) return nullptr;
  } else if ((self->read = ReadMethod(source)) == nullptr) {
    return nullptr;
  }
  try {
    self->state = new ReaderState(options);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    return RaiseCurrent();
  }
  self->state->fd = fd;
  if (onError != Py_None) self->onError = Py_NewRef(onError);
  return held.release();
}

// Writes the lines gathered in `buffer` (whole lines of UTF-8) through
// `write`, as bytes or str; empties the buffer first, as the call may run
// anything. False with an error set.
bool WriteLines(PyObject* write, std::string& buffer, bool binary) {
  if (buffer.empty()) return true;
  const auto size = static_cast<Py_ssize_t>(buffer.size());
  Owned chunk(binary ? PyBytes_FromStringAndSize(buffer.data(), size)
                     : PyUnicode_DecodeUTF8(buffer.data(), size, "surrogateescape"));
  buffer.clear();
  if (chunk.p == nullptr) return false;
  Owned result(PyObject_CallOneArg(write, chunk.p));
  return result.p != nullptr;
}

// _json_dump_lines(objects, write, binary, max_depth)
PyObject* DumpLines(PyObject*, PyObject* args) {
  PyObject *objects = nullptr, *writeArgument = nullptr;
  int binary = 0;
  Py_ssize_t maxDepth = 0;
  if (!PyArg_ParseTuple(args, "OOpn:dump_lines", &objects, &writeArgument, &binary, &maxDepth)) {
    return nullptr;
  }
  if (!InRange(maxDepth, 1, PY_SSIZE_T_MAX, "max_depth")) return nullptr;
  if (PyCallable_Check(writeArgument) == 0) {
    return PyErr_Format(PyExc_TypeError, "write must be callable, not %.100s",
                        Py_TYPE(writeArgument)->tp_name);
  }
  Owned write(Py_NewRef(writeArgument));
  Owned iterator(PyObject_GetIter(objects));
  if (iterator.p == nullptr) return nullptr;
  Json::EncodeOptions options;
  options.maxDepth = static_cast<std::size_t>(maxDepth);
  std::string buffer;
  bool ok = true;
  for (std::size_t index = 0;; ++index) {
    Owned item(PyIter_Next(iterator.p));  // any Python code
    if (item.p == nullptr) {
      ok = PyErr_Occurred() == nullptr;
      break;
    }
    try {
      // None is the document null, as dumps writes it.
      Strob::Ref<Pyrm::Any> value;
      if (item.p != Py_None &&
          !ValueOf(item.p, ("item " + std::to_string(index) + " of objects").c_str(), value)) {
        ok = false;
        break;
      }
      WithoutGilIfLong(WorkOfGraph(value.get()),
                       [&] { Json::EncodeLine(buffer, value.get(), options); });
    } catch (...) {
      RaiseCurrent();
      ok = false;
      break;
    }
    if (buffer.size() >= kWriteBytes && !WriteLines(write.p, buffer, binary != 0)) return nullptr;
  }
  if (ok) {
    if (!WriteLines(write.p, buffer, binary != 0)) return nullptr;
    Py_RETURN_NONE;
  }
  // The lines of the objects before the one that failed are written; an
  // error writing them comes after the first.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (WriteLines(write.p, buffer, binary != 0)) {
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  PyObject *type2 = nullptr, *value2 = nullptr, *traceback2 = nullptr;
  PyErr_Fetch(&type2, &value2, &traceback2);
  PyErr_NormalizeException(&type2, &value2, &traceback2);
  PyException_SetContext(value2, value);  // steals `value`
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  PyErr_Restore(type2, value2, traceback2);
  return nullptr;
}

PyMethodDef kFunctions[] = {
    {"_json_lines", Lines, METH_VARARGS, "Implementation of kel.json.iter_lines."},
    {"_json_dump_lines", DumpLines, METH_VARARGS, "Implementation of kel.json.dump_lines."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int InitLines(PyObject* module) {
  gState.lineReaderType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kReaderSpec));
  if (gState.lineReaderType == nullptr) return -1;
  return PyModule_AddFunctions(module, kFunctions);
}

}  // namespace Python
}  // namespace Kel

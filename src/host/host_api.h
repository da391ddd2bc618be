// The host operations whose form differs between CPython versions: 2.7 and
// 3.x, and the record of the handled exception, which changed shape in 3.7
// and 3.11. The load is the same on all; module.cpp asks the version only for
// the entry and the module slots each interpreter offers.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "host/ref.h"

namespace settings::host {

#if PY_MAJOR_VERSION >= 3

inline constexpr const char* kBuiltinsModuleName = "builtins";
// Python 3 has absolute imports only.
inline constexpr long kImportLevel = 0;

inline PyObject* newTextObject(const char* data, Py_ssize_t size) { return PyUnicode_FromStringAndSize(data, size); }
inline void internInPlace(PyObject** text) { PyUnicode_InternInPlace(text); }
inline Ref newInteger(long value) { return Ref::steal(PyLong_FromLong(value)); }

#else

inline constexpr const char* kBuiltinsModuleName = "__builtin__";
// Python 2's classic import: the importing package first, then the path.
inline constexpr long kImportLevel = -1;

inline PyObject* newTextObject(const char* data, Py_ssize_t size) { return PyString_FromStringAndSize(data, size); }
inline void internInPlace(PyObject** text) { PyString_InternInPlace(text); }
inline Ref newInteger(long value) { return Ref::steal(PyInt_FromLong(value)); }

#endif

// The fields of the record of the exception being handled (sys.exc_info())
// that belongs to the code running now. Since 3.7 each running generator and
// coroutine has a record of its own, stacked on its caller's; the host's calls
// read the topmost record that holds an exception but write the current one,
// so what must leave every record as it was reads and writes these fields.
#if PY_VERSION_HEX >= 0x030B0000
// Since 3.11 a record holds the exception alone.
inline std::array<PyObject**, 1> handledExceptionFields() {
  _PyErr_StackItem* record = PyThreadState_GET()->exc_info;
  return {&record->exc_value};
}
#elif PY_VERSION_HEX >= 0x03070000
inline std::array<PyObject**, 3> handledExceptionFields() {
  _PyErr_StackItem* record = PyThreadState_GET()->exc_info;
  return {&record->exc_type, &record->exc_value, &record->exc_traceback};
}
#else
// 2.7 and 3.6 have one record per thread, in its state.
inline std::array<PyObject**, 3> handledExceptionFields() {
  PyThreadState* thread = PyThreadState_GET();
  return {&thread->exc_type, &thread->exc_value, &thread->exc_traceback};
}
#endif

// The builtins module, ours from the moment it is looked up: on a
// free-threaded build another thread may free a borrowed one before it is
// taken (3.13 returns it owned).
inline Ref builtinsModule() {
#if PY_VERSION_HEX >= 0x030D0000
  return Ref::steal(PyImport_AddModuleRef(kBuiltinsModuleName));
#else
  return Ref::borrow(PyImport_AddModule(kBuiltinsModuleName));
#endif
}

// The host's native text type: byte strings on 2.7, str on 3.x.
inline Ref newText(std::string_view text) {
  return Ref::steal(newTextObject(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline void internText(Ref& text) {
  PyObject* object = text.release();
  internInPlace(&object);
  text = Ref::steal(object);
}

// Keeps the thread's record of the exception being handled across a scope:
// whatever is handled inside it is dropped at its end.
class HandledExceptionScope {
 public:
  HandledExceptionScope() {
    const auto fields = handledExceptionFields();
    for (std::size_t i = 0; i < fields.size(); ++i) saved_[i] = Ref::borrow(*fields[i]);
  }
  ~HandledExceptionScope() {
    // Everything is put back before anything is released: releasing may run code.
    const auto fields = handledExceptionFields();
    decltype(saved_) replaced;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      replaced[i] = Ref::steal(std::exchange(*fields[i], saved_[i].release()));
    }
  }
  HandledExceptionScope(const HandledExceptionScope&) = delete;
  HandledExceptionScope& operator=(const HandledExceptionScope&) = delete;

 private:
  std::array<Ref, std::tuple_size_v<decltype(handledExceptionFields())>> saved_;
};

}  // namespace settings::host

// The host operations whose form differs between CPython 2.7 and 3.x. This is
// the only place that asks which one it is built for; the load is the same.
#pragma once

#include <Python.h>

#include <string_view>

#include "host/ref.h"

namespace settings::host {

#if PY_MAJOR_VERSION >= 3

inline constexpr const char* kBuiltinsModuleName = "builtins";
// Python 3 has absolute imports only.
inline constexpr long kImportLevel = 0;

inline Ref newText(std::string_view text) {
  return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline void internText(Ref& text) {
  PyObject* object = text.release();
  PyUnicode_InternInPlace(&object);
  text = Ref::steal(object);
}
inline Ref newInteger(long value) { return Ref::steal(PyLong_FromLong(value)); }

// Keeps the thread's record of the exception being handled (sys.exc_info())
// across a scope: whatever is handled inside it is dropped at its end.
class HandledExceptionScope {
 public:
  HandledExceptionScope() { PyErr_GetExcInfo(&type_, &value_, &traceback_); }
  ~HandledExceptionScope() { PyErr_SetExcInfo(type_, value_, traceback_); }  // steals the three
  HandledExceptionScope(const HandledExceptionScope&) = delete;
  HandledExceptionScope& operator=(const HandledExceptionScope&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

#else

inline constexpr const char* kBuiltinsModuleName = "__builtin__";
// Python 2's classic import: the importing package first, then the path.
inline constexpr long kImportLevel = -1;

inline Ref newText(std::string_view text) {
  return Ref::steal(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline void internText(Ref& text) {
  PyObject* object = text.release();
  PyString_InternInPlace(&object);
  text = Ref::steal(object);
}
inline Ref newInteger(long value) { return Ref::steal(PyInt_FromLong(value)); }

// CPython 2.7 has no call for this record; it lives in the thread state.
class HandledExceptionScope {
 public:
  HandledExceptionScope() {
    PyThreadState* thread = PyThreadState_GET();
    type_ = thread->exc_type;
    value_ = thread->exc_value;
    traceback_ = thread->exc_traceback;
    Py_XINCREF(type_);
    Py_XINCREF(value_);
    Py_XINCREF(traceback_);
  }
  ~HandledExceptionScope() {
    PyThreadState* thread = PyThreadState_GET();
    PyObject* type = thread->exc_type;
    PyObject* value = thread->exc_value;
    PyObject* traceback = thread->exc_traceback;
    thread->exc_type = type_;
    thread->exc_value = value_;
    thread->exc_traceback = traceback_;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }
  HandledExceptionScope(const HandledExceptionScope&) = delete;
  HandledExceptionScope& operator=(const HandledExceptionScope&) = delete;

 private:
  PyObject* type_;
  PyObject* value_;
  PyObject* traceback_;
};

#endif

}  // namespace settings::host

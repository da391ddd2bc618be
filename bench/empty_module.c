/* A module `settings` that does nothing: what loading any extension module
 * costs, for the whole-process benchmark. Plain C, so that it needs no more
 * than the C library, as the module itself should. */
#include <Python.h>

#if PY_MAJOR_VERSION >= 3

/* Created and executed as the module is (multi-phase), with nothing to run. */
static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "settings", NULL, 0, NULL, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_settings(void) { return PyModuleDef_Init(&definition); }

#else

PyMODINIT_FUNC initsettings(void) { Py_InitModule4("settings", NULL, NULL, NULL, PYTHON_API_VERSION); }

#endif

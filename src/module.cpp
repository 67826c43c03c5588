// Python boundary (placeholder until the entry points land).
#include <Python.h>

static PyModuleDef_Slot SLOTS[] = {{0, nullptr}};
static PyModuleDef MODULE_DEF = {PyModuleDef_HEAD_INIT, "mossglint", "MossGlint Python Bindings", 0,
                                 nullptr, SLOTS, nullptr, nullptr, nullptr};
PyMODINIT_FUNC PyInit_mossglint(void) { return PyModuleDef_Init(&MODULE_DEF); }

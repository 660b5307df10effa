#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vorlan::py {

// The class Example, made on an interpreter's first use and shared by every module
// object of that interpreter; a new reference, or nullptr with an error set
// (RuntimeError when making the type failed).
PyObject* example_type();

}  // namespace vorlan::py

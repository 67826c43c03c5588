// Python boundary: argument parsing and exceptions, nothing else. Every C++ exception stops here.
#include <Python.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry.h"
#include "core/utils/text.h"

namespace {

using mossglint::core::compression_pipeline::CallFailure;
using mossglint::core::compression_pipeline::CallResult;
namespace u = mossglint::core::utils;

// Created once per process; derives from BaseException so `except Exception` does not swallow it.
PyObject* PANIC_EXCEPTION = nullptr;

PyObject* panic_type() {
  if (PANIC_EXCEPTION == nullptr) {
    PANIC_EXCEPTION = PyErr_NewExceptionWithDoc(
        "mossglint.PanicException", "An internal fault of the engine.", PyExc_BaseException, nullptr);
  }
  return PANIC_EXCEPTION;
}

// Extracts the one required `str` argument from a fast call with keywords.
// Returns false with a TypeError (or the interpreter's encoding error) set.
bool one_str_arg(const char* func, const char* param, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, std::string_view& out) {
  PyObject* value = nullptr;
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes 1 positional argument but %zd were given", func, nargs);
    return false;
  }
  if (nargs == 1) value = args[0];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      PyObject* key = PyTuple_GetItem(kwnames, i);
      if (key == nullptr) return false;
      if (PyUnicode_CompareWithASCIIString(key, param) != 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func, key);
        return false;
      }
      if (value != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", func, param);
        return false;
      }
      value = args[nargs + i];
    }
  }
  if (value == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos 1)", func, param);
    return false;
  }
  if (!PyUnicode_Check(value)) {
    PyObject* type_name = PyType_GetName(Py_TYPE(value));
    if (type_name == nullptr) return false;
    PyErr_Format(PyExc_TypeError, "argument '%s': expected str, got %U", param, type_name);
    Py_DECREF(type_name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return false;  // lone surrogates: the interpreter's own error stands
  out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

// The interpreter's UTF-8 decoder falls back to a character-at-a-time loop over the whole text once it
// meets one character above U+00FF, about 25 times slower than its ASCII path; a result with a few
// such characters in megabytes of ASCII is the usual case. So the text is decoded in pieces (long ASCII
// runs on the fast path, each stretch holding other characters on its own) and joined, which copies
// with a plain widening loop. Stretches are cut only before ASCII bytes, so no character is split.
// `text` is released once its pieces are decoded, before they are joined, so it is not held beside both.
PyObject* new_str(std::string& text) {
  const std::string_view s = text;
  constexpr size_t ASCII_RUN = 256;  // shorter ASCII runs stay inside the stretch around them
  constexpr size_t MIN_SPLIT = 64 * 1024;
  auto whole = [](std::string_view t) { return PyUnicode_FromStringAndSize(t.data(), static_cast<Py_ssize_t>(t.size())); };
  size_t first = u::skip_ascii(s);
  if (s.size() < MIN_SPLIT || first == s.size()) return whole(s);
  std::vector<std::string_view> pieces;
  size_t done = 0;
  size_t other = 0;  // bytes in stretches holding other characters
  while (first < s.size()) {
    if (first > done) pieces.push_back(s.substr(done, first - done));
    size_t end = first, next;
    for (;;) {
      while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
      next = u::skip_ascii(s, end);  // the next stretch starts here, unless this one takes it in
      if (next == s.size() || next - end >= ASCII_RUN) break;
      end = next;
    }
    pieces.push_back(s.substr(first, end - first));
    other += end - first;
    done = end;
    first = next;
  }
  if (done < s.size()) pieces.push_back(s.substr(done));
  if (other > s.size() / 2) return whole(s);  // mostly other characters: one call is as fast
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(pieces.size()));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < pieces.size(); ++i) {
    PyObject* piece = whole(pieces[i]);
    if (piece == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), piece);  // steals the reference
  }
  std::vector<std::string_view>().swap(pieces);
  std::string().swap(text);
  PyObject* empty = PyUnicode_FromStringAndSize("", 0);
  PyObject* joined = empty == nullptr ? nullptr : PyUnicode_Join(empty, list);
  Py_XDECREF(empty);
  Py_DECREF(list);
  return joined;
}

PyObject* finish(CallResult& result, const char* failure_prefix, PyObject* failure_type) {
  if (result.failure == CallFailure::None) return new_str(result.text);
  std::string message = std::string(failure_prefix) + result.text;
  PyErr_SetString(failure_type, message.c_str());
  return nullptr;
}

template <typename Call>
PyObject* guarded(Call&& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    PyErr_SetString(panic_type(), "out of memory");
  } catch (const std::exception& e) {
    PyErr_SetString(panic_type(), e.what());
  } catch (...) {
    PyErr_SetString(panic_type(), "internal fault");
  }
  return nullptr;
}

PyObject* py_compress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!one_str_arg("compress", "text", args, nargs, kwnames, text)) return nullptr;
  return guarded([&]() -> PyObject* {
    CallResult result = mossglint::core::compression_pipeline::compress_entry(text, mossglint::cli::app::get_plugins);
    switch (result.failure) {
      case CallFailure::Serialize: return finish(result, "Serialize error: ", PyExc_ValueError);
      default: return finish(result, "Compression error: ", PyExc_RuntimeError);
    }
  });
}

PyObject* py_decompress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view json;
  if (!one_str_arg("decompress", "output_json", args, nargs, kwnames, json)) return nullptr;
  return guarded([&]() -> PyObject* {
    CallResult result = mossglint::core::compression_pipeline::decompress_entry(json, mossglint::cli::app::get_plugins);
    switch (result.failure) {
      case CallFailure::Deserialize: return finish(result, "Deserialize error: ", PyExc_ValueError);
      default: return finish(result, "Decompression error: ", PyExc_RuntimeError);
    }
  });
}

PyMethodDef COMPRESS_DEF = {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_compress)),
                            METH_FASTCALL | METH_KEYWORDS, "compress(text)\n--\n\n"};
PyMethodDef DECOMPRESS_DEF = {"decompress",
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decompress)),
                              METH_FASTCALL | METH_KEYWORDS, "decompress(output_json)\n--\n\n"};

int add_function(PyObject* module, PyMethodDef* def) {
  PyObject* name = PyModule_GetNameObject(module);
  if (name == nullptr) return -1;
  PyObject* func = PyCFunction_NewEx(def, nullptr, name);
  Py_DECREF(name);
  if (func == nullptr) return -1;
  int rc = PyModule_AddObjectRef(module, def->ml_name, func);
  Py_DECREF(func);
  return rc;
}

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "exec step received an object that is not a module");
    return -1;
  }
  if (add_function(module, &COMPRESS_DEF) < 0) return -1;
  if (add_function(module, &DECOMPRESS_DEF) < 0) return -1;
  // Exposed so callers can name it in an except clause.
  PyObject* panic = panic_type();
  if (panic == nullptr) return -1;
  return PyModule_AddObjectRef(module, "PanicException", panic);
}

PyModuleDef_Slot SLOTS[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_module)}, {0, nullptr}};

PyModuleDef MODULE_DEF = {PyModuleDef_HEAD_INIT, "mossglint", "MossGlint Python Bindings", 0,
                          nullptr, SLOTS, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_mossglint(void) { return PyModuleDef_Init(&MODULE_DEF); }

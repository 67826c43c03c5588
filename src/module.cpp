// Python boundary: argument parsing and exceptions, nothing else. Every C++ exception stops here.
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry.h"
#include "core/utils/heap.h"
#include "core/utils/text.h"
#include "plugins/vcs_plugin/compact_mode.h"

namespace {

using mossglint::core::compression_pipeline::CallFailure;
using mossglint::core::compression_pipeline::CallResult;
using mossglint::core::compression_pipeline::InputRelease;
namespace u = mossglint::core::utils;
namespace vcs = mossglint::plugins::vcs_plugin;

// Created once per process; derives from BaseException so `except Exception` does not swallow it.
PyObject* PANIC_EXCEPTION = nullptr;

PyObject* panic_type() {
  if (PANIC_EXCEPTION == nullptr) {
    PANIC_EXCEPTION = PyErr_NewExceptionWithDoc(
        "mossglint.PanicException", "An internal fault of the engine.", PyExc_BaseException, nullptr);
  }
  return PANIC_EXCEPTION;
}

// Whether a string holds only ASCII, read from its kind without copying it (the base type's method, so a
// subclass cannot answer for it).
int is_ascii(PyObject* value) {
  static PyObject* const method = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyUnicode_Type), "isascii");
  if (method == nullptr) return -1;
  PyObject* answer = PyObject_CallFunctionObjArgs(method, value, nullptr);
  if (answer == nullptr) return -1;
  const int ascii = PyObject_IsTrue(answer);
  Py_DECREF(answer);
  return ascii;
}

// From here a text beyond ASCII is read through a copy (below): the parallel road's inputs, whose memory bound
// counts it.
constexpr Py_ssize_t COPY_FROM_CHARS = Py_ssize_t{1} << 20;

// --- Lone surrogates ---
// Python hands over bytes that are not UTF-8 as lone surrogates (surrogateescape reads b"caf\xe9" as
// "caf\udce9"). UTF-8 holds no surrogate, so the engine carries U+D800 + k as the private-use character
// U+10F800 + k (the last 2,048 code points): text to every plugin, never cut. Their UTF-8 forms differ only in
// the lead bytes (ED xx yy, F4 8F xx yy). The result writes each as the JSON escape "\udce9"; decompress reads
// such an escape (or the character itself) back and gives the same surrogate. Text holding both lone surrogates
// and characters of that range could not be told apart afterwards, nor a high surrogate written before a low one
// from the character of that pair: such text raises ValueError naming the position.
bool surrogate_at(const unsigned char* p, size_t i, size_t n) {
  return p[i] == 0xED && i + 2 < n && p[i + 1] >= 0xA0 && (p[i + 2] & 0xC0) == 0x80;
}
constexpr char32_t CARRIED_FROM = 0x10F800;  // the carrier of U+D800
bool carrier_at(const unsigned char* p, size_t i, size_t n) {
  return p[i] == 0xF4 && i + 3 < n && p[i + 1] == 0x8F && p[i + 2] >= 0xA0 && (p[i + 3] & 0xC0) == 0x80;
}

size_t char_position(std::string_view s, size_t byte) {
  size_t chars = 0;
  for (size_t i = 0; i < byte; ++i) chars += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return chars;
}

void set_both_carried_error(const char* param, size_t position) {
  PyErr_Format(PyExc_ValueError,
               "argument '%s': lone surrogates cannot be carried beside the character at position %zu "
               "(U+10F800..U+10FFFF)",
               param, position);
}

// `value`, which holds lone surrogates, as UTF-8 with each carried; nullptr with an exception set.
PyObject* carried_utf8(PyObject* value, const char* param) {
  PyObject* passed = PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass");
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (passed == nullptr) return nullptr;
  if (PyBytes_AsStringAndSize(passed, &data, &size) < 0) {
    Py_DECREF(passed);
    return nullptr;
  }
  const std::string_view s(data, static_cast<size_t>(size));
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t surrogates = 0;
  for (size_t i = u::skip_ascii(s); i < s.size(); i = u::skip_ascii(s, i + 1)) {
    if (surrogate_at(p, i, s.size())) {
      // A high surrogate before a low one: their two escapes would read back as the pair's one character.
      if (p[i + 1] <= 0xAF && surrogate_at(p, i + 3, s.size()) && p[i + 4] >= 0xB0) {
        PyErr_Format(PyExc_ValueError,
                     "argument '%s': the surrogates at position %zu are a pair's halves written apart, which no "
                     "JSON text tells from the pair's character",
                     param, char_position(s, i));
        Py_DECREF(passed);
        return nullptr;
      }
      ++surrogates;
    } else if (carrier_at(p, i, s.size())) {
      set_both_carried_error(param, char_position(s, i));
      Py_DECREF(passed);
      return nullptr;
    }
  }
  PyObject* carried = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(s.size() + surrogates));
  char* out = carried != nullptr ? PyBytes_AsString(carried) : nullptr;
  if (out == nullptr) {
    Py_XDECREF(carried);
    carried = nullptr;
  } else {
    for (size_t i = 0; i < s.size(); ++i) {
      if (surrogate_at(p, i, s.size())) {
        *out++ = static_cast<char>(0xF4);
        *out++ = static_cast<char>(0x8F);
      } else {
        *out++ = s[i];
      }
    }
  }
  Py_DECREF(passed);
  return carried;
}

// Each carried character in `json` (a result's JSON text) written as the escape of its surrogate.
void escape_carried(std::string& json) {
  const auto* p = reinterpret_cast<const unsigned char*>(json.data());
  const size_t n = json.size();
  size_t i = u::skip_ascii(json);
  if (i == n) return;
  std::string out;
  out.reserve(n + n / 8);
  out.append(json, 0, i);
  static constexpr char HEX[] = "0123456789abcdef";
  while (i < n) {
    if (carrier_at(p, i, n)) {
      const unsigned cp = 0xD000u | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(cp >> shift) & 0xF];
      i += 4;
      continue;
    }
    const size_t next = u::skip_ascii(json, i + 1);
    out.append(json, i, next - i);
    i = next;
  }
  json.swap(out);
}

int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The escape at `i` (a backslash) in `json`: its length, and in `code` the surrogate it writes when that is a lone
// one (half of a pair, "\ud83d\ude00", is the pair's character and counts as 12 bytes); -1 otherwise.
size_t escape_at(std::string_view json, size_t i, int& code) {
  code = -1;
  const int v = i + 1 < json.size() && json[i + 1] == 'u' ? hex4(json, i + 2) : -1;
  if (v < 0xD800 || v > 0xDFFF) return std::min<size_t>(2, json.size() - i);  // copied whole: "\\u" is no escape
  const int low = v <= 0xDBFF && i + 7 < json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' ? hex4(json, i + 8) : -1;
  if (low >= 0xDC00 && low <= 0xDFFF) {
    code = v >= 0xDBFE ? -2 : -1;  // a pair whose character lies in the carriers' range
    return 12;
  }
  code = v;
  return 6;
}

// The bytes the escape reader below has passed over on this thread: the tests read it (`_escape_bytes_read`) to
// hold decompress linear in a result's surrogate escapes, which no clock on a busy machine can.
thread_local uint64_t escape_bytes_read = 0;

// The next "\\u" escape of `json` from `from` on (the backslash's offset), or npos: found by memmem, and a "\\u"
// after an escaped backslash ("\\\\u") is none, told by the parity of the backslashes before it (each run is
// counted back once, as only its last backslash can stand before a "u").
size_t next_u_escape(std::string_view json, size_t from) {
  while (from < json.size()) {
    const void* hit = memmem(json.data() + from, json.size() - from, "\\u", 2);
    if (hit == nullptr) {
      escape_bytes_read += json.size() - from;
      return std::string_view::npos;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - json.data());
    size_t run = 1;
    while (at >= run && json[at - run] == '\\') ++run;
    escape_bytes_read += at + 2 - from + run;
    if (run % 2 == 1) return at;
    from = at + 2;
  }
  return std::string_view::npos;
}

// Whether `json` writes a lone surrogate escape; most results have no "\\u" at all and cost one memmem.
bool has_lone_escape(std::string_view json) {
  for (size_t i = next_u_escape(json, 0); i != std::string_view::npos;) {
    int code = -1;
    const size_t len = escape_at(json, i, code);
    if (code >= 0) return true;
    i = next_u_escape(json, i + len);
  }
  return false;
}

// `json` with each lone surrogate escape ("\udce9", not half of a pair) written as its carried character, in
// `out`. Returns the number so written; sets `genuine` to the byte offset of a character of the carriers' range
// written otherwise (raw, unless `raw_carried` says raw ones are carried surrogates, or as an escaped pair).
size_t carry_escapes(std::string_view json, bool raw_carried, std::string& out, size_t& genuine) {
  const auto* p = reinterpret_cast<const unsigned char*>(json.data());
  const size_t n = json.size();
  size_t lone = 0;
  out.clear();
  out.reserve(n);
  const auto copy_span = [&](size_t from, size_t to) {
    // Searched up to `to` only: a search to the end from each escape would read the text once per escape.
    const std::string_view span = json.substr(0, to);
    if (!raw_carried && genuine == std::string::npos) {
      escape_bytes_read += to - from;
      for (size_t f = span.find('\xF4', from); f != std::string_view::npos; f = span.find('\xF4', f + 1))
        if (carrier_at(p, f, n)) {
          genuine = f;
          break;
        }
    }
    out.append(json, from, to - from);
  };
  size_t copied = 0;
  for (size_t i = next_u_escape(json, 0); i != std::string_view::npos;) {
    int code = -1;
    const size_t len = escape_at(json, i, code);
    if (code == -2 && genuine == std::string::npos) genuine = i;
    if (code >= 0) {
      copy_span(copied, i);
      out += static_cast<char>(0xF4);
      out += static_cast<char>(0x8F);
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
      ++lone;
      copied = i + len;
    }
    i = next_u_escape(json, i + len);
  }
  copy_span(copied, n);
  return lone;
}

// Extracts the one required `str` argument from a fast call with keywords.
// Returns false with a TypeError (or a ValueError, see Lone surrogates) set. A text holding lone surrogates is
// read through a copy that carries them, handed over in `held` (`carried` set).
// With `copy`, a large argument holding characters beyond ASCII is read through a UTF-8 copy of the call's own,
// handed over in `copy` for the caller to release once the text is no longer read: the interpreter would otherwise
// keep that copy on the caller's string for as long as the string lives, and hold it beside the result string
// being built (a copy as large as the input).
bool one_str_arg(const char* func, const char* param, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames, std::string_view& out, PyObject** held, bool& carried, bool copy_large) {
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
  const auto hold = [&](PyObject* bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (bytes == nullptr) return false;
    *held = bytes;  // released by the caller, also on failure
    if (PyBytes_AsStringAndSize(bytes, &data, &size) < 0) return false;
    out = std::string_view(data, static_cast<size_t>(size));
    return true;
  };
  const auto carry = [&] {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    carried = true;
    return hold(carried_utf8(value, param));
  };
  if (copy_large && PyUnicode_GetLength(value) >= COPY_FROM_CHARS) {
    const int ascii = is_ascii(value);
    if (ascii < 0) return false;
    if (ascii == 0) {
      PyObject* bytes = PyUnicode_AsUTF8String(value);
      return bytes != nullptr ? hold(bytes) : carry();
    }
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return carry();
  out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

// The interpreter's UTF-8 decoder falls back to a character-at-a-time loop over the whole text once it
// meets one character above U+00FF, about 25 times slower than its ASCII path; a result with a few
// such characters in megabytes of ASCII is the usual case. So the text is decoded in pieces (long ASCII
// runs on the fast path, each stretch holding other characters on its own) and joined, which copies
// with a plain widening loop. Stretches are cut only before ASCII bytes, so no character is split.
std::vector<std::string_view> pieces_of(std::string_view s, size_t first, size_t& other) {
  constexpr size_t ASCII_RUN = 256;  // shorter ASCII runs stay inside the stretch around them
  std::vector<std::string_view> pieces;
  size_t done = 0;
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
  return pieces;
}

// `t` holding carried surrogates, its characters read one at a time and each carried one given back as its
// surrogate: the interpreter's decoder would build its error and call its handler at each one (and keep a copy of
// the whole text in the error). A text that is not UTF-8 goes to that decoder, which says where it goes wrong.
PyObject* decode_carried(std::string_view t) {
  if (sizeof(wchar_t) == 4 && u::is_valid_utf8(t)) {
    std::vector<wchar_t> chars;
    chars.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
      size_t len = 1;
      char32_t c = u::decode_utf8(t, i, &len);
      if (c >= CARRIED_FROM) c = c - CARRIED_FROM + 0xD800;
      chars.push_back(static_cast<wchar_t>(c));
      i += len;
    }
    return PyUnicode_FromWideChar(chars.data(), static_cast<Py_ssize_t>(chars.size()));
  }
  std::string uncarried(t);
  size_t w = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  for (size_t i = 0; i < t.size();) {
    if (carrier_at(p, i, t.size())) {
      uncarried[w++] = static_cast<char>(0xED);
      uncarried[w++] = t[i + 2];
      uncarried[w++] = t[i + 3];
      i += 4;
    } else {
      uncarried[w++] = t[i++];
    }
  }
  return PyUnicode_DecodeUTF8(uncarried.data(), static_cast<Py_ssize_t>(w), "surrogatepass");
}

bool holds_carrier(std::string_view t) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  for (size_t f = t.find('\xF4'); f != std::string_view::npos; f = t.find('\xF4', f + 1))
    if (carrier_at(p, f, t.size())) return true;
  return false;
}

// `carried`: the text carries surrogates (see Lone surrogates).
PyObject* decode(std::string_view t, bool carried) {
  if (carried && holds_carrier(t)) return decode_carried(t);
  return PyUnicode_FromStringAndSize(t.data(), static_cast<Py_ssize_t>(t.size()));
}

// One string of pieces[from, to); `drop`, the text they view, is released before they are joined.
PyObject* join(const std::vector<std::string_view>& pieces, size_t from, size_t to, bool carried,
               std::string* drop = nullptr) {
  if (to - from == 1) return decode(pieces[from], carried);
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(to - from));
  if (list == nullptr) return nullptr;
  for (size_t i = from; i < to; ++i) {
    PyObject* piece = decode(pieces[i], carried);
    if (piece == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i - from), piece);  // steals the reference
  }
  if (drop != nullptr) std::string().swap(*drop);
  PyObject* empty = PyUnicode_FromStringAndSize("", 0);
  PyObject* joined = empty == nullptr ? nullptr : PyUnicode_Join(empty, list);
  Py_XDECREF(empty);
  Py_DECREF(list);
  return joined;
}

// A large text is built a batch of pieces at a time: each batch is appended to the string, and the text's
// pages behind it are given back. So the text, the pieces and the string are never all held at once: a string
// of two bytes a character beside its ASCII pieces was three times the text.
// The interpreter appends in place while the string holds the only reference and is as wide as the batch, so
// the string starts as the widest kind the text needs, read from its widest lead byte: two placeholder
// characters of that kind, overwritten by the text's first two. It holds room for the whole text between
// appends and gives back only what an append fills just before it, so each append grows it in place: grown
// from a batch's size, a batch placed behind it made the next append copy the whole string.
PyObject* append_in_batches(std::string& text, bool carried) {
  constexpr size_t BATCH = 256 << 10;
  const std::string_view s = text;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char widest = 0;  // ASCII runs skipped a word at a time; a carried surrogate counts as one (ED A0 80)
  for (size_t i = u::skip_ascii(s); i < s.size(); i = u::skip_ascii(s, i + 1))
    widest = std::max(widest, carried && carrier_at(bytes, i, s.size()) ? static_cast<unsigned char>(0xED) : bytes[i]);
  if ((widest >= 0x80 && widest < 0xC2) || widest > 0xF4) return decode(s, carried);  // not UTF-8: the decoder says why
  size_t start = 1;  // the first two characters' bytes
  while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
  if (start < s.size()) ++start;
  while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
  PyObject* whole = decode(s.substr(0, start), carried);
  if (whole == nullptr) return nullptr;
  if (PyUnicode_GetLength(whole) != 2) {
    Py_DECREF(whole);
    return decode(s, carried);
  }
  if (widest >= 0x80) {
    const char* placeholder = widest >= 0xF0   ? "\xF0\x90\x80\x80\xF0\x90\x80\x80"  // U+10000
                              : widest >= 0xC4 ? "\xC4\x80\xC4\x80"                  // U+0100
                                               : "\xC3\xBF\xC3\xBF";                 // U+00FF
    PyObject* head = whole;
    whole = PyUnicode_FromString(placeholder);
    const bool written = whole != nullptr && PyUnicode_WriteChar(whole, 0, PyUnicode_ReadChar(head, 0)) == 0 &&
                         PyUnicode_WriteChar(whole, 1, PyUnicode_ReadChar(head, 1)) == 0;
    Py_DECREF(head);
    if (!written) {
      Py_XDECREF(whole);
      return nullptr;
    }
  }
  const Py_ssize_t room = static_cast<Py_ssize_t>(s.size());  // never fewer characters than bytes
  Py_ssize_t length = 2;
  if (PyUnicode_Resize(&whole, room) < 0) {
    Py_XDECREF(whole);
    return nullptr;
  }
  const std::string_view rest = s.substr(start);
  size_t other = 0;
  std::vector<std::string_view> pieces = pieces_of(rest, u::skip_ascii(rest), other);
  std::vector<std::string_view> cut;  // no piece longer than a batch, cut before a character's first byte
  cut.reserve(pieces.size() + text.size() / BATCH + 1);
  for (std::string_view p : pieces) {
    while (p.size() > BATCH) {
      size_t at = BATCH;
      while (at < p.size() && (static_cast<unsigned char>(p[at]) & 0xC0) == 0x80) ++at;
      cut.push_back(p.substr(0, at));
      p.remove_prefix(at);
    }
    if (!p.empty()) cut.push_back(p);
  }
  std::vector<std::string_view>().swap(pieces);
  uint64_t released = 0;
  const bool huge = text.capacity() >= u::HUGE_PAGES_FROM;  // the result's writer asked for huge pages
  for (size_t i = 0; i < cut.size();) {
    size_t j = i + 1, bytes = cut[i].size();
    while (j < cut.size() && bytes + cut[j].size() <= BATCH) bytes += cut[j++].size();
    PyObject* part = join(cut, i, j, carried);
    if (part == nullptr) {
      Py_XDECREF(whole);
      return nullptr;
    }
    const Py_ssize_t added = PyUnicode_GetLength(part);
    if (PyUnicode_Resize(&whole, length) < 0) {
      Py_DECREF(part);
      Py_XDECREF(whole);
      return nullptr;
    }
    PyUnicode_Append(&whole, part);
    Py_DECREF(part);
    if (whole == nullptr) return nullptr;
    length += added;
    if (PyUnicode_Resize(&whole, room) < 0) {
      Py_XDECREF(whole);
      return nullptr;
    }
    const uint64_t consumed = static_cast<uint64_t>(cut[j - 1].data() + cut[j - 1].size() - text.data());
    released += u::discard_pages(text.data() + released, consumed - released, huge);
    i = j;
  }
  std::string().swap(text);
  if (PyUnicode_Resize(&whole, length) < 0) {
    Py_XDECREF(whole);
    return nullptr;
  }
  return whole;
}

// `text` is released once its pieces are decoded, so it is not held beside both. A text of 12 MiB or more, or of
// 1 MiB or more after its call gave back what the process kept, is built in batches: such a call maps its pages
// afresh either way. Elsewhere one join is faster: the string lands in pages the calls before it left (batches
// growing one string there made later calls up to half slower).
PyObject* new_str(std::string& text, bool gave_back, bool carried) {
  constexpr size_t MIN_SPLIT = 64 * 1024, MIN_BATCHES = 1 << 20;
  const std::string_view s = text;
  if (s.size() < MIN_SPLIT) return decode(s, carried);
  // Carried surrogates are read a character at a time into a buffer of four bytes each: a batch at a time.
  if (s.size() >= u::LARGE_CALL_BYTES || (gave_back && s.size() >= MIN_BATCHES) || carried)
    return append_in_batches(text, carried);
  const size_t first = u::skip_ascii(s);
  size_t other = 0;  // bytes in stretches holding other characters
  std::vector<std::string_view> pieces = pieces_of(s, first, other);
  if (first == s.size() || other > s.size() / 2) return decode(s, carried);  // one call is as fast
  return join(pieces, 0, pieces.size(), carried, &text);
}

PyObject* finish(CallResult& result, const char* failure_prefix, PyObject* failure_type, bool uncarry = false) {
  if (result.failure == CallFailure::None)
    return new_str(result.text, result.gave_back, uncarry);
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
  PyObject* copy = nullptr;
  bool carried = false;
  if (!one_str_arg("compress", "text", args, nargs, kwnames, text, &copy, carried, true)) {
    Py_XDECREF(copy);
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    // The UTF-8 copy is this call's own: its colour is removed in place, and it goes before the call gives
    // back what it kept and before the result string is built.
    char* writable = copy != nullptr ? const_cast<char*>(text.data()) : nullptr;
    struct Release {
      PyObject*& copy;
      ~Release() { Py_CLEAR(copy); }  // on every way out
    } release{copy};
    auto let_go = [](void* c) { Py_CLEAR(*static_cast<PyObject**>(c)); };
    CallResult result = mossglint::core::compression_pipeline::compress_entry(
        text, mossglint::cli::app::shared_plugins, writable, {let_go, &copy});
    if (carried && result.failure == CallFailure::None) escape_carried(result.text);
    switch (result.failure) {
      case CallFailure::Serialize: return finish(result, "Serialize error: ", PyExc_ValueError);
      default: return finish(result, "Compression error: ", PyExc_RuntimeError);
    }
  });
}

PyObject* py_decompress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view json;
  PyObject* held = nullptr;
  bool carried = false;
  if (!one_str_arg("decompress", "output_json", args, nargs, kwnames, json, &held, carried, false)) {
    Py_XDECREF(held);
    return nullptr;
  }
  struct Release {
    PyObject*& held;
    ~Release() { Py_CLEAR(held); }
  } release{held};
  return guarded([&]() -> PyObject* {
    std::string escapes_carried;
    // The escapes are read only where they must be: the text held raw surrogates, or the result did not read (the
    // reader refuses a lone surrogate escape), so a result without them costs nothing.
    const auto carry = [&]() {
      size_t genuine = std::string::npos;
      carry_escapes(json, carried, escapes_carried, genuine);
      if (genuine != std::string::npos) {
        set_both_carried_error("output_json", char_position(json, genuine));
        return false;
      }
      carried = true;
      json = escapes_carried;
      Py_CLEAR(held);  // read from the escapes' copy on
      return true;
    };
    if (carried && !carry()) return nullptr;
    // The copies the escapes were read through go once the text is rebuilt, before the call gives back what it let
    // go and before the text's string is built beside it.
    struct Copies {
      PyObject*& held;
      std::string& escapes;
    } copies{held, escapes_carried};
    const InputRelease let_go{[](void* c) {
                                auto* k = static_cast<Copies*>(c);
                                Py_CLEAR(k->held);
                                std::string().swap(k->escapes);
                              },
                              &copies};
    CallResult result =
        mossglint::core::compression_pipeline::decompress_entry(json, mossglint::cli::app::shared_plugins, let_go);
    if (!carried && result.failure == CallFailure::Deserialize && has_lone_escape(json)) {
      if (!carry()) return nullptr;
      result = mossglint::core::compression_pipeline::decompress_entry(json, mossglint::cli::app::shared_plugins, let_go);
    }
    switch (result.failure) {
      case CallFailure::Deserialize: return finish(result, "Deserialize error: ", PyExc_ValueError);
      // A result that reads but holds what no text can come from is bad input, as one that does not read.
      case CallFailure::MalformedResult: return finish(result, "Decompression error: ", PyExc_ValueError);
      default: return finish(result, "Decompression error: ", PyExc_RuntimeError, carried);
    }
  });
}


// --- The version-control compact mode of the calling thread ---

// The profile named by `value` (a str naming one of the profiles); false with TypeError or ValueError set.
bool profile_arg(const char* func, PyObject* value, uint8_t& out) {
  if (value == nullptr) {
    out = 0;
    return true;
  }
  if (!PyUnicode_Check(value)) {
    PyObject* type_name = PyType_GetName(Py_TYPE(value));
    if (type_name == nullptr) return false;
    PyErr_Format(PyExc_TypeError, "%s() argument 'profile': expected str, got %U", func, type_name);
    Py_DECREF(type_name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return false;
  if (auto p = vcs::compact_profile_from_name(std::string_view(data, static_cast<size_t>(size)))) {
    out = *p;
    return true;
  }
  std::string names;
  for (std::string_view n : vcs::COMPACT_PROFILE_NAMES) {
    if (!names.empty()) names += ", ";
    names += '\'';
    names += n;
    names += '\'';
  }
  PyErr_Format(PyExc_ValueError, "%s() argument 'profile': unknown profile %R (expected one of %s)", func, value,
               names.c_str());
  return false;
}

PyObject* py_set_vcs_compact(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"enabled", "profile", nullptr};
  PyObject* enabled = nullptr;
  PyObject* profile = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:set_vcs_compact", const_cast<char**>(KEYWORDS), &enabled,
                                   &profile))
    return nullptr;
  if (!PyBool_Check(enabled)) {
    PyObject* type_name = PyType_GetName(Py_TYPE(enabled));
    if (type_name == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "set_vcs_compact() argument 'enabled': expected bool, got %U", type_name);
    Py_DECREF(type_name);
    return nullptr;
  }
  uint8_t p = 0;
  if (!profile_arg("set_vcs_compact", profile, p)) return nullptr;
  // The profile steers the family choice on the default road too: off stays the default road.
  if (enabled != Py_True && p != 0) {
    PyErr_SetString(PyExc_ValueError, "set_vcs_compact() argument 'profile': a profile needs enabled=True");
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    vcs::set_compact_mode(enabled == Py_True, p);
    return Py_NewRef(Py_None);  // the macro skips the reference for interpreters before 3.12
  });
}

PyObject* py_vcs_compact(PyObject*, PyObject*) {
  const std::string_view name = vcs::COMPACT_PROFILE_NAMES[vcs::compact_profile()];
  PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (text == nullptr) return nullptr;
  PyObject* pair = PyTuple_Pack(2, vcs::compact_mode_on() ? Py_True : Py_False, text);
  Py_DECREF(text);
  return pair;
}

// `with vcs_compact_mode(profile):` turns compact mode on for the calling thread and puts the thread's previous
// switch and profile back on leaving, whatever ends the block.
struct CompactModeObject {
  PyObject_HEAD
  uint8_t profile;
  bool entered;
  bool previous_on;
  uint8_t previous_profile;
};

int compact_mode_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"profile", nullptr};
  PyObject* profile = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:vcs_compact_mode", const_cast<char**>(KEYWORDS), &profile))
    return -1;
  auto* o = reinterpret_cast<CompactModeObject*>(self);
  if (o->entered) {
    PyErr_SetString(PyExc_RuntimeError, "vcs_compact_mode: cannot be changed while entered");
    return -1;
  }
  return profile_arg("vcs_compact_mode", profile, o->profile) ? 0 : -1;
}

PyObject* compact_mode_enter(PyObject* self, PyObject*) {
  auto* o = reinterpret_cast<CompactModeObject*>(self);
  if (o->entered) {
    PyErr_SetString(PyExc_RuntimeError, "vcs_compact_mode: already entered");
    return nullptr;
  }
  return guarded([&]() -> PyObject* {
    const bool on = vcs::compact_mode_on();
    const uint8_t profile = vcs::compact_profile();
    vcs::set_compact_mode(true, o->profile);
    o->previous_on = on;
    o->previous_profile = profile;
    o->entered = true;
    return Py_NewRef(self);
  });
}

PyObject* compact_mode_exit(PyObject* self, PyObject*) {
  auto* o = reinterpret_cast<CompactModeObject*>(self);
  if (o->entered) vcs::set_compact_mode(o->previous_on, o->previous_profile);
  o->entered = false;
  return Py_NewRef(Py_False);  // exceptions go on
}

PyMethodDef COMPACT_MODE_METHODS[] = {
    {"__enter__", compact_mode_enter, METH_NOARGS, nullptr},
    {"__exit__", compact_mode_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot COMPACT_MODE_SLOTS[] = {
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(compact_mode_init)},
    {Py_tp_methods, COMPACT_MODE_METHODS},
    {Py_tp_doc, const_cast<char*>(
                    "vcs_compact_mode(profile='auto')\n--\n\n"
                    "Context manager: compact mode on for the calling thread inside the block, with the given "
                    "profile; the thread's previous setting comes back on leaving.")},
    {0, nullptr}};

PyType_Spec COMPACT_MODE_SPEC = {"mossglint.vcs_compact_mode", sizeof(CompactModeObject), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, COMPACT_MODE_SLOTS};

PyMethodDef COMPRESS_DEF = {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_compress)),
                            METH_FASTCALL | METH_KEYWORDS, "compress(text)\n--\n\n"};
PyMethodDef DECOMPRESS_DEF = {"decompress",
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decompress)),
                              METH_FASTCALL | METH_KEYWORDS, "decompress(output_json)\n--\n\n"};
PyMethodDef SET_VCS_COMPACT_DEF = {
    "set_vcs_compact", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_set_vcs_compact)),
    METH_VARARGS | METH_KEYWORDS,
    "set_vcs_compact(enabled, profile='auto')\n--\n\n"
    "Turns the version-control compact mode on or off for the calling thread, with the profile "
    "'auto', 'status', 'log', 'diff' or 'other' (only 'auto' when off)."};
PyMethodDef VCS_COMPACT_DEF = {"vcs_compact", py_vcs_compact, METH_NOARGS,
                               "vcs_compact()\n--\n\nThe calling thread's compact switch and profile, as a pair."};
// For the tests: counted work, which a loaded machine cannot move as it moves time.
PyMethodDef ESCAPE_BYTES_READ_DEF = {
    "_escape_bytes_read", [](PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(escape_bytes_read); },
    METH_NOARGS, "_escape_bytes_read()\n--\n\nBytes decompress's surrogate-escape reader has read on this thread."};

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
  if (add_function(module, &SET_VCS_COMPACT_DEF) < 0) return -1;
  if (add_function(module, &VCS_COMPACT_DEF) < 0) return -1;
  if (add_function(module, &ESCAPE_BYTES_READ_DEF) < 0) return -1;
  PyObject* mode_type = PyType_FromSpec(&COMPACT_MODE_SPEC);
  if (mode_type == nullptr) return -1;
  const int added = PyModule_AddObjectRef(module, "vcs_compact_mode", mode_type);
  Py_DECREF(mode_type);
  if (added < 0) return -1;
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

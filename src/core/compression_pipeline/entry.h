// The two calls behind the Python functions, free of any Python type. Each builds its own
// engines and drops them on return. Failures come back as values; the module adds the prefix
// ("Compression error: ", "Deserialize error: ", ...) that matches the failure kind.
// Core does not know the plugins: the caller (the module boundary) passes the source of the registry's plugins,
// asked once per call (plugins are read-only, so a source may hand every call the same ones).
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/methods.h"

namespace mossglint::core::compression_pipeline {

// MalformedResult: decompress read the result but refuses what it holds (dictionary entries in a cycle).
enum class CallFailure { None, Compression, Serialize, Deserialize, Decompression, MalformedResult };

struct CallResult {
  CallFailure failure = CallFailure::None;
  std::string text;  // the JSON result or rebuilt text; the failure detail otherwise
  bool gave_back = false;  // the call gave back what the process kept (a first call of its size)
};

using PluginSource = plugin_dispatcher::SharedDispatcher (*)();

// Lets go of a copy of the input the caller made for the call (called with `context`).
struct InputRelease {
  void (*release)(void*) = nullptr;
  void* context = nullptr;
};

// `writable`: text.data() when the call may rewrite the text's bytes (a copy the caller made for it), which spares
// the call a copy of its own. `input`: called once the text is no longer read, before a large call gives back
// what it kept (so the copy's pages go back too) and before the result string is built.
CallResult compress_entry(std::string_view text, PluginSource plugins, char* writable = nullptr,
                          InputRelease input = {});
// `input`: called once a call that rebuilt its text no longer reads `output_json`, as for compress_entry (a failed call
// leaves it to the caller, who may read it again).
CallResult decompress_entry(std::string_view output_json, PluginSource plugins, InputRelease input = {});

}  // namespace mossglint::core::compression_pipeline

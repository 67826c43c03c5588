// The strict JSON reader on arbitrary bytes, through the two documents it reads: a whole result
// (`read_output`) and a dictionary on its own (`from_json`). Whatever is accepted must write back and read
// again to the same value, and the second write must give the same bytes. A ratio too large for a float
// reads as infinity and is written null, which is refused on reading: such results are not written back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/compression/json.h"
#include "core/dictionary_engine/dictionary.h"

namespace cc = mossglint::core::compression;
namespace de = mossglint::core::dictionary_engine;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_output(std::string_view text) {
  auto first = cc::read_output(text);
  if (!first.ok()) {
    if (first.error().empty()) fail("read_output failed without a message", text);
    return;
  }
  if (!std::isfinite(first->metadata.compression_ratio) || !std::isfinite(first->metadata.token_ratio)) return;
  std::string written = cc::write_output(*first);
  auto second = cc::read_output(written);
  if (!second.ok()) fail("written result does not read back", second.error());
  if (!(*second == *first)) fail("result changed through write and read", written);
  if (cc::write_output(*second) != written) fail("second write differs", written);
}

void check_dictionary(std::string_view text) {
  auto first = de::from_json(text);
  if (!first.ok()) return;
  std::string written = de::to_json(*first);
  auto second = de::from_json(written);
  if (!second.ok()) fail("written dictionary does not read back", second.error().to_string());
  if (!(*second == *first)) fail("dictionary changed through write and read", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_output(text);
  check_dictionary(text);
  return 0;
}

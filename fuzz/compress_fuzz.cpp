// `compress` on arbitrary text, as the module hands it over (valid UTF-8 only: a Python str cannot carry
// anything else). It must succeed, and its own result must decompress without error.
// An input whose first byte is 0x01 takes the parallel road: the rest is repeated past 1 MiB, which also
// drives the shared de-duplication of repeated lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/compression_pipeline/entry.h"
#include "core/utils/regex.h"

namespace cp = mossglint::core::compression_pipeline;

namespace {

constexpr size_t PARALLEL_FROM = size_t{1} << 20;

void check(std::string_view text) {
  cp::CallResult compressed = cp::compress_entry(text);
  if (compressed.failure != cp::CallFailure::None) {
    std::fprintf(stderr, "compress failed: %s\n", compressed.text.c_str());
    std::abort();
  }
  cp::CallResult back = cp::decompress_entry(compressed.text);
  if (back.failure != cp::CallFailure::None) {
    std::fprintf(stderr, "own result does not decompress: %s\n", back.text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!mossglint::core::utils::is_valid_utf8(text)) return -1;  // not added to the corpus
  if (size >= 2 && data[0] == 0x01) {
    std::string_view unit = text.substr(1);
    std::string big;
    big.reserve(PARALLEL_FROM + unit.size());
    while (big.size() < PARALLEL_FROM) big += unit;
    check(big);
    return 0;
  }
  check(text);
  return 0;
}

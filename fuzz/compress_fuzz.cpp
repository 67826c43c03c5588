// `compress` on arbitrary text up to the fuzzer's length limit: the sequential road.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compress_check.h"
#include "core/utils/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!mossglint::core::utils::is_valid_utf8(text)) return -1;  // not added to the corpus
  fuzz::check_compress_round(text);
  return 0;
}

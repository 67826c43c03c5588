// `compress` on the parallel road: the input is repeated until it passes 1 MiB, so chunking, the line census
// and the shared de-duplication of repeated lines all run. About a second per input under the sanitizers,
// hence a target of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "compress_check.h"
#include "core/utils/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t PARALLEL_FROM = size_t{1} << 20;
  std::string_view unit(reinterpret_cast<const char*>(data), size);
  if (unit.empty() || !mossglint::core::utils::is_valid_utf8(unit)) return -1;
  std::string text;
  text.reserve(PARALLEL_FROM + unit.size());
  while (text.size() < PARALLEL_FROM) text += unit;
  fuzz::check_compress_round(text);
  return 0;
}

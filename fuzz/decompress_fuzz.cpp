// `decompress` on arbitrary bytes: the strict reader, token expansion through a crafted dictionary, every
// plugin's marker restoration and the fuzzy-duplicate rebuild. It must return text or an error, never crash
// or hang; an error always carries a detail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/compression_pipeline/entry.h"

namespace cp = mossglint::core::compression_pipeline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  cp::CallResult result = cp::decompress_entry(text);
  if (result.failure != cp::CallFailure::None && result.text.empty()) std::abort();
  return 0;
}

// Shared by the compress fuzz targets: compress must succeed on any valid UTF-8 text (all a Python str can
// carry), and its own result must decompress without error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/app/registry.h"
#include "core/compression_pipeline/entry.h"

namespace fuzz {

inline void check_compress_round(std::string_view text) {
  namespace cp = mossglint::core::compression_pipeline;
  cp::CallResult compressed = cp::compress_entry(text, mossglint::cli::app::shared_plugins);
  if (compressed.failure != cp::CallFailure::None) {
    std::fprintf(stderr, "compress failed: %s\n", compressed.text.c_str());
    std::abort();
  }
  cp::CallResult back = cp::decompress_entry(compressed.text, mossglint::cli::app::shared_plugins);
  if (back.failure != cp::CallFailure::None) {
    std::fprintf(stderr, "own result does not decompress: %s\n", back.text.c_str());
    std::abort();
  }
}

}  // namespace fuzz

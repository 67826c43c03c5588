// The YAML plugin on arbitrary text: detect, compress and normalize must finish within the fuzzer's time and
// memory limits (scripts/fuzz gives this target tight ones), and what the writer emits must be YAML again:
// a normalized document reads back and normalizes to the same bytes, and a compressed one, its tokens
// expanded, reads back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "plugins/yaml_plugin/document.h"
#include "plugins/yaml_plugin/types.h"

namespace yp = mossglint::plugins::yaml_plugin;
namespace de = mossglint::core::dictionary_engine;

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s:\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)yp::yaml_detection(text);

  const std::string normal = yp::normalize_yaml(text);
  if (normal != text) {
    if (!yp::read_document(normal)) fail("normalized document does not read back", normal);
    if (yp::normalize_yaml(normal) != normal) fail("normalizing again changes the document", normal);
  }

  // Text that already holds token-like "$M1" or "$P1" is expanded on restore like the tokens (every plugin's
  // restore shares that), so only texts without them must read back after the round.
  de::DictionaryEngine engine;
  const std::string out = yp::compact_yaml(text, engine, {});
  const bool token_like = text.find("$M") != std::string_view::npos || text.find("$P") != std::string_view::npos;
  if (out != text && out.starts_with(yp::HEADER) && !token_like) {
    const std::string restored = yp::restore_yaml_blocks(out, engine.manager->snapshot());
    if (!yp::read_document(restored)) fail("compressed document, tokens expanded, does not read back", restored);
  }
  return 0;
}

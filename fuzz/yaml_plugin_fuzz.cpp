// The YAML plugin on arbitrary text: detect, compress and normalize must finish within the fuzzer's time and
// memory limits (scripts/fuzz gives this target tight ones), and what the writer emits must be YAML again:
// a normalized document reads back as the same document (structure, scalar texts, tags; plain stays plain where
// its text is typed, a quoted string stays quoted) and normalizes to the same bytes, and a compressed one, its
// tokens expanded, reads back.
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
#include "plugins/yaml_plugin/writer.h"

namespace yp = mossglint::plugins::yaml_plugin;
namespace de = mossglint::core::dictionary_engine;

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s:\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

using Node = yp::YamlNode;

bool same_scalar(const yp::YamlDocument& da, const Node& a, const yp::YamlDocument& db, const Node& b) {
  const std::string_view ta = da.text(a), tb = db.text(b);
  if (da.tag(a) != db.tag(b)) return false;
  if (a.plain != b.plain) {
    // A plain string the writer cannot leave plain is double-quoted: a string still, to any reader (a tagged
    // one: its tag decides).
    return a.plain && ta == tb && (da.tag(a).empty() ? yp::plain_type(ta) == yp::PlainType::String : true) &&
           (!yp::plain_allowed(ta) || yp::holds_marker_syntax(ta) || yp::opens_with_marker(ta) ||
            yp::document_marker(ta));
  }
  if (a.plain && ta.empty() != tb.empty()) return (ta.empty() ? tb : ta) == "~";  // an empty key is written "~"
  return ta == tb;
}

// The two documents' trees, aliases followed, alike; `budget` bounds the walk (aliases expand).
bool same_node(const yp::YamlDocument& da, const Node& a0, const yp::YamlDocument& db, const Node& b0, size_t& budget) {
  if (budget == 0) return true;
  --budget;
  const Node& a = da.resolve(a0);
  const Node& b = db.resolve(b0);
  if (a.kind != b.kind) return false;
  if (a.kind == Node::Kind::Scalar) return same_scalar(da, a, db, b);
  if (a.size != b.size || da.tag(a) != db.tag(b)) return false;
  for (uint32_t x = a.first, y = b.first; x != Node::NONE; x = da.nodes[x].next, y = db.nodes[y].next)
    if (!same_node(da, da.nodes[x], db, db.nodes[y], budget)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)yp::yaml_detection(text);

  const std::string normal = yp::normalize_yaml(text);
  if (normal != text) {
    const auto again = yp::read_document(normal);
    if (!again) fail("normalized document does not read back", normal);
    // normalize writes no final line break: a block scalar that ends the text keeps its own only with it.
    const std::string ended = normal + (text.ends_with('\n') || text.ends_with('\r') ? "\n" : "");
    const auto first = yp::read_document(text);
    const auto second = yp::read_document(ended);
    size_t budget = yp::MAX_NODES;
    if (first && second && !same_node(*first, first->root(), *second, second->root(), budget))
      fail("normalized document reads as another one", ended);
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

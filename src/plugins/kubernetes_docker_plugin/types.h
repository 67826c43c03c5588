// kubectl, docker build, docker compose and container-log output. Every "namespace/pod" of a replica-set pod
// whose pod name the text holds twice or more becomes "<ns token>/<pod token>" (the pod as "$P", a namespace of
// 5 bytes or more that stands so twice or more as "$PK") and every lower-case hexadecimal id of 12 to 64 digits
// the text holds twice or more a "$P" token, so generated names that repeat cost one short token each; a name
// or id seen once stays as written (its token would only lengthen the text), as does one followed by a letter,
// digit, "_" or "-" (its token would run on into them and never be read back). A slice that is one JSON log record
// is cut to its message ("message", "log", "content" or "msg"). No escape removal, no size rule (tokens never
// lengthen a text). decompress expands the tokens it wrote: "$P" tokens standing for a pod name or an id, and a
// "$PK" token before "/$P".
#pragma once

#include <cstddef>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/utils/regex.h"
#include "plugins/kit/plugin_base.h"

namespace mossglint::plugins::kubernetes_docker_plugin {

inline constexpr core::plugin_dispatcher::PluginIdentity IDENTITY{"kubernetes_docker", 130, {}};

struct KubernetesDockerConfig {
  bool tokenize_pods = true;
  bool tokenize_container_ids = true;
  bool extract_json_message = true;
};

// `(?P<ns>[\w\-]+)/(?P<pod>[\w\-]+-[a-z0-9]{5,10}-[a-z0-9]{5})` in backtracking form, for tests.
const core::utils::Regex& K8S_POD_RE();
// `\b[0-9a-f]{12,64}\b`.
const core::utils::Regex& DOCKER_ID_RE();
// Whether DOCKER_ID_RE matches in `text` (utils::holds_hex_word).
bool holds_docker_id(std::string_view text);

// The leftmost K8S_POD_RE match at or after `from`, found in one forward pass: ns = [start, slash),
// pod = [slash + 1, end).
struct PodMatch {
  size_t start = 0;
  size_t slash = 0;
  size_t end = 0;
};
std::optional<PodMatch> find_pod(std::string_view text, size_t from = 0);

// The marker lists, in any case.
bool is_docker_ci_output(std::string_view text);
bool is_kubernetes_ci_output(std::string_view text);

// The detection score before capping (0.5 pod, 0.3 id, 0.5 docker, 0.5 kubectl, 0.6 JSON record).
float detection_score(const core::text_slicer::Slice& slice);
float detection_score(std::string_view text);

// The message of a slice that is one JSON object (trimmed), under the first of the keys holding a string.
std::optional<std::string> json_message(std::string_view text);

// The text with pods and ids that it holds twice or more replaced by tokens, as the flags ask.
std::string tokenize(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                     const KubernetesDockerConfig& config);

// The tokens `tokenize` writes expanded; other tokens stay.
std::string restore_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dictionary);

// Plugin "kubernetes_docker", priority 130; configuration KubernetesDockerConfig (all on by default).
class KubernetesDockerPlugin final
    : public kit::ConfiguredPlugin<kit::IdentifiedPlugin<IDENTITY>, KubernetesDockerConfig> {
 public:
  using ConfiguredPlugin::ConfiguredPlugin;

  core::plugin_dispatcher::Detection detect(const core::text_slicer::Slice& slice) const override;
  core::plugin_dispatcher::CompressResult compress(const core::text_slicer::Slice& slice,
                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                   core::dedup_engine::DedupEngine& dedup,
                                                   std::pmr::memory_resource& arena) const override;
  std::string decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const override;
  std::unique_ptr<core::plugin_dispatcher::LineRestorer> line_restorer(
      const core::dictionary_engine::Dictionary& dictionary) const override;
  bool decompress_needed(std::string_view text) const override;
  bool decompress_expands_tokens_only() const override { return true; }
  std::string normalize(std::string_view text) const override;
};

}  // namespace mossglint::plugins::kubernetes_docker_plugin

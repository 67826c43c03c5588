#include <array>
#include <vector>

#include "core/utils/json_extract.h"
#include "core/utils/json_value.h"
#include "core/utils/text.h"
#include "core/path_optimizer/token_boundary.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/plugin_base.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/repeated_texts.h"
#include "plugins/kit/results.h"
#include "plugins/kubernetes_docker_plugin/types.h"

namespace mossglint::plugins::kubernetes_docker_plugin {
namespace {

namespace u = core::utils;

const core::text_slicer::DetectWords DOCKER_MARKERS(core::text_slicer::DetectWords::Case::Folded, {
    "docker build",   "docker buildx",          "docker compose",        "docker-compose",  "#1 [internal]",
    "=> [internal]",  "writing image sha256:", "naming to docker.io/", "failed to solve:"});
const core::text_slicer::DetectWords KUBECTL_MARKERS(core::text_slicer::DetectWords::Case::Folded, {
    "kubectl rollout", "kubectl apply", "kubectl diff", "deployment.apps/",       "statefulset.apps/",
    "daemonset.apps/", "service/",      "configmap/",   "waiting for deployment", "error: deployment"});
constexpr std::array<std::string_view, 4> JSON_MESSAGE_KEYS = {"message", "log", "content", "msg"};

// The [\w-] bytes of ASCII, from a table (a name run is walked byte by byte).
constexpr std::array<bool, 128> ASCII_NAME_CHARS = [] {
  std::array<bool, 128> t{};
  for (size_t c = 0; c < 128; ++c)
    t[c] = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return t;
}();

// Length of the [\w-] character at `i`, 0 when the character there is something else (or the text ends).
size_t name_char_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return ASCII_NAME_CHARS[b] ? 1 : 0;
  size_t len = 0;
  const char32_t c = u::decode_utf8(s, i, &len);
  return u::is_regex_word_char(c) ? std::max<size_t>(len, 1) : 0;
}

bool is_suffix_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The end of `[\w\-]+-[a-z0-9]{5,10}-[a-z0-9]{5}` matched at `b` as the backtracking engine picks it: the longest
// first part ending before a '-', then the longest middle part; run_end is the end of the [\w-] run at b.
std::optional<size_t> pod_end(std::string_view s, size_t b, size_t run_end) {
  for (size_t d = run_end; d-- > b + 1;) {
    if (s[d] != '-') continue;
    // The middle part is the whole [a-z0-9] run after the dash: a '-' must follow it.
    size_t k = 0;
    while (k <= 10 && d + 1 + k < s.size() && is_suffix_char(s[d + 1 + k])) ++k;
    if (k < 5 || k > 10) continue;
    const size_t dash = d + 1 + k;
    if (dash >= s.size() || s[dash] != '-') continue;
    size_t tail = 0;
    while (tail < 5 && dash + 1 + tail < s.size() && is_suffix_char(s[dash + 1 + tail])) ++tail;
    if (tail == 5) return dash + 6;
  }
  return std::nullopt;
}

bool is_id_value(std::string_view v) {
  if (v.size() < 12 || v.size() > 64) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_pod_value(std::string_view v) {
  if (v.size() < 13) return false;
  for (size_t i = 0; i < v.size();) {
    const size_t len = name_char_at(v, i);
    if (len == 0) return false;
    i += len;
  }
  const auto end = pod_end(v, 0, v.size());
  return end && *end == v.size();
}

bool is_namespace_value(std::string_view v) {
  if (v.empty()) return false;
  for (size_t i = 0; i < v.size();) {
    const size_t len = name_char_at(v, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

const u::Regex& K8S_POD_RE() {
  static const u::Regex re(R"((?P<ns>[\w\-]+)/(?P<pod>[\w\-]+-[a-z0-9]{5,10}-[a-z0-9]{5}))");
  return re;
}

const u::Regex& DOCKER_ID_RE() {
  static const u::Regex re(R"(\b[0-9a-f]{12,64}\b)");
  return re;
}

std::optional<PodMatch> find_pod(std::string_view s, size_t from) {
  size_t run_start = std::string_view::npos;
  for (size_t i = from; i < s.size();) {
    if (s[i] == '/') {
      if (run_start != std::string_view::npos) {
        size_t run_end = i + 1;
        while (const size_t len = name_char_at(s, run_end)) run_end += len;
        if (auto end = pod_end(s, i + 1, run_end)) return PodMatch{run_start, i, *end};
      }
      run_start = std::string_view::npos;
      ++i;
      continue;
    }
    const size_t len = name_char_at(s, i);
    if (len == 0) {
      run_start = std::string_view::npos;
      size_t skip = 0;
      u::decode_utf8(s, i, &skip);
      i += std::max<size_t>(skip, 1);
      continue;
    }
    if (run_start == std::string_view::npos) run_start = i;
    i += len;
  }
  return std::nullopt;
}

bool is_docker_ci_output(std::string_view text) { return DOCKER_MARKERS.in(text); }
bool is_kubernetes_ci_output(std::string_view text) { return KUBECTL_MARKERS.in(text); }

namespace {

// The end of the [\w-] run starting at `i` (name_char_at's walk).
size_t name_run_end(std::string_view s, size_t i) {
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!ASCII_NAME_CHARS[b]) break;
      ++i;
    } else if (const size_t len = name_char_at(s, i)) {
      i += len;
    } else {
      break;
    }
  }
  return i;
}

// Whether find_pod finds a pod, without its walk of every byte: a '/' opens a match when a pod name follows it and a
// name character stands before it. A byte before it that is ASCII is a character of its own (a multi-byte character
// never takes one in); one that is not is left to find_pod.
bool holds_pod(std::string_view s) {
  for (size_t i = s.find('/'); i != std::string_view::npos;) {
    // The next '/' is searched for from here: a name run holds none, and in a path it often stands right there.
    size_t next = i + 1;
    const unsigned char before = i == 0 ? ' ' : static_cast<unsigned char>(s[i - 1]);
    if (before >= 0x80 || ASCII_NAME_CHARS[before]) {
      const size_t run_end = name_run_end(s, i + 1);
      // A pod name ("x-abcde-fghij") is 13 bytes at least.
      if (run_end - i > 13 && pod_end(s, i + 1, run_end)) {
        if (before >= 0x80) return find_pod(s).has_value();
        return true;
      }
      next = run_end;
    }
    i = next < s.size() && s[next] == '/' ? next : s.find('/', next);
  }
  return false;
}

bool is_lower_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// False when `s` has no run of 12 lower-case hex digits, so DOCKER_ID_RE cannot match.
bool may_have_id(std::string_view s) { return u::has_byte_run(s, 12, is_lower_hex); }

}  // namespace

bool holds_docker_id(std::string_view text) { return u::holds_hex_word(text, 12, 64, false); }

float detection_score(std::string_view text) { return detection_score(core::text_slicer::Slice::viewing(text)); }

namespace {

// The cues other than the id, each read once: detect rules a slice out on them before the id walk.
struct Cues {
  bool pod, docker, kubectl, json;
};

Cues cues_of(const core::text_slicer::Slice& slice) {
  const std::string_view text = slice.text;
  return {holds_pod(text), slice.found(DOCKER_MARKERS), slice.found(KUBECTL_MARKERS),
          u::trim_start(text).starts_with('{') && (text.find("\"message\"") != std::string_view::npos ||
                                                   text.find("\"logGroup\"") != std::string_view::npos)};
}

float score_of(std::string_view text, const Cues& cues) {
  float score = cues.pod ? 0.5f : 0.0f;
  if (holds_docker_id(text)) score += 0.3f;
  if (cues.docker) score += 0.5f;
  if (cues.kubectl) score += 0.5f;
  if (cues.json) score += 0.6f;
  return score;
}

}  // namespace

float detection_score(const core::text_slicer::Slice& slice) { return score_of(slice.text, cues_of(slice)); }

std::optional<std::string> json_message(std::string_view text) {
  // Only a slice that is the one record: a record among other lines keeps them all.
  const std::string_view t = u::trim(text);
  if (!t.starts_with('{') || !t.ends_with('}')) return std::nullopt;
  const auto found = u::json::extract_json_object(t);
  if (!found || found->start != 0 || found->end != t.size()) return std::nullopt;
  const auto value = u::json::parse(found->object);
  if (!value || !value->object()) return std::nullopt;
  for (std::string_view key : JSON_MESSAGE_KEYS) {
    auto it = value->object()->find(key);
    if (it != value->object()->end() && it->second.string()) return *it->second.string();
  }
  return std::nullopt;
}

std::string tokenize(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                     const KubernetesDockerConfig& config) {
  // A pod name or id gets a token only when the text holds it at least twice: a token for a text seen once only
  // lengthens the result and costs an entry. Each pass copies the text only when it finds something to replace
  // (two more copies of a large slice without a pod name were most of what the plugin held).
  std::string pods;
  std::string_view after_pods = text;
  if (config.tokenize_pods && text.find('/') != std::string_view::npos) {
    std::vector<PodMatch> found;
    kit::RepeatedTexts names;
    for (auto m = find_pod(text); m; m = find_pod(text, m->end)) {
      // A token the next character would run on into ("$P1-x") is never read back: that pod stays as written.
      if (!core::path_optimizer::is_token_boundary_at(text, m->end)) continue;
      found.push_back(*m);
      names.add(text.substr(m->slash + 1, m->end - m->slash - 1));
    }
    // A namespace token is read back only before "/$P": it goes with a pod token, counted where it does.
    kit::RepeatedTexts namespaces;
    if (names.any_repeated()) {
      for (const PodMatch& m : found)
        if (names.repeated(text.substr(m.slash + 1, m.end - m.slash - 1)))
          namespaces.add(text.substr(m.start, m.slash - m.start));
    }
    size_t copied = 0;
    for (const PodMatch& m : found) {
      const std::string_view pod = text.substr(m.slash + 1, m.end - m.slash - 1);
      if (!names.repeated(pod)) continue;
      if (copied == 0) pods.reserve(text.size());
      const std::string_view ns = text.substr(m.start, m.slash - m.start);
      pods.append(text.substr(copied, m.start - copied));
      pods += namespaces.repeated(ns) ? engine.add_package(ns) : std::string(ns);
      pods += '/';
      pods += engine.add_path_layered(pod);
      copied = m.end;
    }
    if (copied != 0) {
      pods.append(text.substr(copied));
      after_pods = pods;
    }
  }
  if (!config.tokenize_container_ids || !may_have_id(after_pods))
    return after_pods.data() == text.data() ? std::string(text) : std::move(pods);
  std::vector<u::Span> ids = DOCKER_ID_RE().find_all(after_pods);
  std::erase_if(ids,
                [&](const u::Span& id) { return !core::path_optimizer::is_token_boundary_at(after_pods, id.end); });
  kit::RepeatedTexts seen;
  for (const u::Span& id : ids) seen.add(after_pods.substr(id.start, id.end - id.start));
  if (!seen.any_repeated()) return after_pods.data() == text.data() ? std::string(text) : std::move(pods);
  std::string out;
  out.reserve(after_pods.size());
  size_t copied = 0;
  for (const u::Span& id : ids) {
    const std::string_view value = after_pods.substr(id.start, id.end - id.start);
    if (!seen.repeated(value)) continue;
    out.append(after_pods.substr(copied, id.start - copied));
    out += engine.add_path_layered(value);
    copied = id.end;
  }
  out.append(after_pods.substr(copied));
  return out;
}

namespace {

std::optional<std::string> restore_span(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  std::string out;
  size_t copied = 0;
  for (size_t i = text.find("$P"); i != std::string_view::npos; i = text.find("$P", i)) {
    const bool package = text.substr(i, 3) == "$PK";
    size_t j = i + (package ? 3 : 2);
    const size_t digits = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == digits || !core::path_optimizer::is_token_boundary_at(text, j)) {
      i = j;
      continue;
    }
    const std::string_view token = text.substr(i, j - i);
    std::optional<std::string> value;
    if (package) {
      // A namespace token stands before the pod's "/$P".
      if (text.substr(j, 3) == "/$P") {
        value = dictionary.resolve(token);
        if (value && !is_namespace_value(*value)) value.reset();
      }
    } else {
      value = dictionary.resolve(token);
      if (value && !is_id_value(*value) && !is_pod_value(*value)) value.reset();
    }
    if (value) {
      out.append(text.substr(copied, i - copied));
      out.append(*value);
      copied = j;
    }
    i = j;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string restore_tokens(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  auto restorer = kit::span_restorer([&dictionary](std::string_view line) { return restore_span(line, dictionary); });
  return kit::restore_lines_or_copy(text, *restorer);
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> KubernetesDockerPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::span_restorer([&dictionary](std::string_view line) { return restore_span(line, dictionary); });
}

core::plugin_dispatcher::Detection KubernetesDockerPlugin::detect(const core::text_slicer::Slice& slice) const {
  // An id alone scores 0.3, no match: without a pod name or another cue the id walk over the text is not needed.
  const Cues cues = cues_of(slice);
  if (!cues.pod && !cues.docker && !cues.kubectl && !cues.json) return {false, 0.0f};
  const float score = score_of(slice.text, cues);
  return {score > 0.3f && !kit::behind_print_command(slice), std::min(score, 1.0f)};
}

core::plugin_dispatcher::CompressResult KubernetesDockerPlugin::compress(
    const core::text_slicer::Slice& slice, core::dictionary_engine::DictionaryEngine& dictionary,
    core::dedup_engine::DedupEngine&, std::pmr::memory_resource& arena) const {
  std::optional<std::string> message;
  if (config().extract_json_message) message = json_message(slice.text);
  const std::string_view working = message ? std::string_view(*message) : slice.text;
  return kit::single_text_result(slice, arena, tokenize(working, dictionary, config()), IDENTITY.name);
}

std::string KubernetesDockerPlugin::decompress(std::string_view text,
                                               const core::dictionary_engine::Dictionary& dictionary) const {
  if (!decompress_needed(text)) return std::string(text);
  return restore_tokens(text, dictionary);
}

bool KubernetesDockerPlugin::decompress_needed(std::string_view text) const {
  return text.find("$P") != std::string_view::npos;
}

std::string KubernetesDockerPlugin::normalize(std::string_view text) const {
  static const u::Regex id(R"(\b[a-f0-9]{12,64}\b)");
  static const u::Regex ip(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)");
  return ip.replace_all_literal(id.replace_all_literal(text, "[ID]"), "[IP]");
}

}  // namespace mossglint::plugins::kubernetes_docker_plugin

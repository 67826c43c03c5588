#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/spring_boot_plugin/types.h"

namespace mossglint::plugins::spring_boot_plugin {
namespace {

namespace u = core::utils;
using u::Regex;

const Regex& MAVEN_DOWNLOAD_RE() {
  static const Regex re(R"(^(Download(?:ing|ed))\s+from\s+[\w\-]+:\s+(?P<url>https?://.*)$)");
  return re;
}
const Regex& BEAN_INIT_RE() {
  static const Regex re(R"(Initializing (?:ExecutorService|Bean) '(?P<name>.*?)')");
  return re;
}
// Pieces of the lifecycle layout, each read at a known place so a long line costs one pass.
const Regex& LEVEL_RE() {
  static const Regex re(R"(\s(?:INFO|DEBUG)(?=\s))");
  return re;
}
const Regex& WHITE_SPACE_RE() {
  static const Regex re(R"(\G\s)");
  return re;
}
const Regex& THREAD_OPEN_RE() {
  static const Regex re(R"(\s---\s+\[)");
  return re;
}
const Regex& LOGGER_TAIL_RE() {
  static const Regex re(R"(\G\]\s+(?P<logger>[\w\.]+)\s+:\s+(?P<msg>.*)$)");
  return re;
}
const Regex& THREAD_TAG_RE() {
  static const Regex re(R"(\[[\w\-]{2,}\])");
  return re;
}
const Regex& CONTEXT_ID_RE() {
  static const Regex re(R"(/[a-f0-9]{8,16}/)");
  return re;
}

using core::utils::contains;

}  // namespace

// The layout's pattern, "^(.*)\s+(INFO|DEBUG)\s+.*\s+---\s+\[.*\]\s+([\w\.]+)\s+:\s+(.*)$", read without its
// backtracking: the logger is always the one after the line's last "]" that the tail fits, and the line matches
// when the earliest level and the earliest "---  [" after it come before that "]".
std::optional<LifecycleLine> match_lifecycle(std::string_view line) {
  if (!contains(line, "---")) return std::nullopt;
  // The level's word is ASCII whatever white space surrounds it: a line without either is read no further.
  if (!contains(line, "INFO") && !contains(line, "DEBUG")) return std::nullopt;
  const auto level = LEVEL_RE().find(line);
  if (!level) return std::nullopt;
  const size_t after_space = WHITE_SPACE_RE().find(line, level->end)->end;
  const auto open = THREAD_OPEN_RE().find(line, after_space);
  if (!open) return std::nullopt;
  const size_t bracket = open->end - 1;
  // The line is valid UTF-8 (the level matched on it): not checked again for every "]".
  for (size_t j = line.rfind(']'); j != std::string_view::npos && j > bracket; j = line.rfind(']', j - 1)) {
    if (const auto tail = LOGGER_TAIL_RE().captures_valid(line, j))
      return LifecycleLine{tail->str("logger"), tail->str("msg")};
  }
  return std::nullopt;
}

namespace {

const core::text_slicer::DetectWords DOWNLOADS(core::text_slicer::DetectWords::Case::Exact,
                                               {"Downloaded from", "Downloading from"});
const core::text_slicer::DetectWords BANNERS(core::text_slicer::DetectWords::Case::Exact,
                                             {"Spring Boot", "Starting application"});
// A lifecycle line names its level in these letters.
const core::text_slicer::DetectWords LEVELS(core::text_slicer::DetectWords::Case::Exact, {"INFO", "DEBUG"});

}  // namespace

namespace {

// The first "---" at or after `pos`: sixteen places a step, each tested for three dashes from it.
size_t find_dashes(std::string_view text, size_t pos) {
  const char* const p = text.data();
  const size_t n = text.size();
  size_t i = pos;
#if defined(__SSE2__)
  const __m128i dash = _mm_set1_epi8('-');
  for (; i + 18 <= n; i += 16) {
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), dash);
    if (_mm_movemask_epi8(a) == 0) continue;
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1)), dash);
    const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2)), dash);
    if (const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), c)))
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 3 <= n; ++i)
    if (p[i] == '-' && p[i + 1] == '-' && p[i + 2] == '-') return i;
  return std::string_view::npos;
}

}  // namespace

bool holds_lifecycle_line(std::string_view text) {
  // A lifecycle line holds "---": only such lines are read, each once (lines split as for_each_line_crlf).
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = find_dashes(text, pos);
    if (at == std::string_view::npos) return false;
    const size_t before = text.rfind('\n', at);
    const size_t start = before == std::string_view::npos ? 0 : before + 1;
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string_view::npos ? text.size() : (nl > start && text[nl - 1] == '\r' ? nl - 1 : nl);
    if (match_lifecycle(text.substr(start, end - start))) return true;
    if (nl == std::string_view::npos) return false;
    pos = nl + 1;
  }
  return false;
}

float spring_boot_score(std::string_view text) { return spring_boot_score(core::text_slicer::Slice::viewing(text)); }

float spring_boot_score(const core::text_slicer::Slice& slice) {
  float score = slice.found(DOWNLOADS) ? 0.6f : 0.0f;
  if (slice.found(BANNERS)) score += 0.5f;
  if (slice.found(LEVELS) && holds_lifecycle_line(slice.text)) score += 0.4f;
  return score;
}

std::string compact_spring_boot(std::string_view text, const SpringBootConfig& config,
                                const core::dictionary_engine::DictionaryEngine& engine) {
  std::string out;
  out.reserve(text.size() + 1);
  u::for_each_line_crlf(text, [&](std::string_view l) {
    if (config.rewrite_downloads && l.starts_with("Download")) {
      if (const auto m = MAVEN_DOWNLOAD_RE().captures(l)) {
        out.append(m->str(1)).append(" ").append(engine.add_path_layered(m->str("url"))).push_back('\n');
        return;
      }
    }
    if (config.condense_lifecycle) {
      if (const auto life = match_lifecycle(l)) {
        if (const auto bean = BEAN_INIT_RE().captures(life->message)) {
          out.append("  Init bean ").append(engine.add_macro(bean->str("name"))).push_back('\n');
          return;
        }
        if (config.tokenize_loggers)
          out += engine.add_package(life->logger);
        else
          out.append(life->logger);
        out.append(" ").append(life->message).push_back('\n');
        return;
      }
    }
    out.append(l).push_back('\n');
  });
  return out;
}

std::string normalize_spring_boot(std::string_view text) {
  return CONTEXT_ID_RE().replace_all_literal(THREAD_TAG_RE().replace_all_literal(text, "[THREAD]"), "/[CTX]/");
}

core::plugin_dispatcher::Detection SpringBootPlugin::detect(const core::text_slicer::Slice& slice) const {
  const float score = spring_boot_score(slice);
  return {score > 0.3f && !kit::behind_print_command(slice), std::min(score, 1.0f)};
}

core::plugin_dispatcher::CompressResult SpringBootPlugin::compress(const core::text_slicer::Slice& slice,
                                                                   core::dictionary_engine::DictionaryEngine& dictionary,
                                                                   core::dedup_engine::DedupEngine&,
                                                                   std::pmr::memory_resource& arena) const {
  return kit::single_text_result(slice, arena, compact_spring_boot(slice.text, config(), dictionary), IDENTITY.name);
}

}  // namespace mossglint::plugins::spring_boot_plugin

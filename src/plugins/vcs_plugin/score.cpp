#include "plugins/vcs_plugin/score.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/terminal/session.h"
#include "core/text_slicer/detect_words.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"
#include "plugins/vcs_plugin/compact_mode.h"
#include "plugins/vcs_plugin/detectors.h"

namespace mossglint::plugins::vcs_plugin {
namespace {

using core::plugin_dispatcher::Detection;

using vcs_kit::contains;

// Level with the unified-diff plugin's full score; the registry lists this plugin first.
constexpr float DIFF_UNDER_COMMAND = 1.0f;

const core::text_slicer::DetectWords DIFF_GIT(core::text_slicer::DetectWords::Case::Folded, {"diff --git"});
// The words of the generic score, found in a slice's keyword pass.
const core::text_slicer::DetectWords STATUS_WORDS(core::text_slicer::DetectWords::Case::Folded,
                                                  {"status", "changes not staged"});
const core::text_slicer::DetectWords REVISION_WORDS(core::text_slicer::DetectWords::Case::Folded,
                                                    {"revision", "changeset"});

// "diff --git" in the lowered text.
bool holds_diff_git(const VcsText& in) { return holds_any(in, DIFF_GIT); }

// Whether `w` occurs framed by " w ", " w\n" or "\nw ".
bool framed(std::string_view lowered, std::string_view w) {
  for (size_t pos = lowered.find(w); pos != std::string_view::npos; pos = lowered.find(w, pos + 1)) {
    if (pos == 0 || pos + w.size() >= lowered.size()) continue;
    char before = lowered[pos - 1];
    char after = lowered[pos + w.size()];
    if ((before == ' ' && (after == ' ' || after == '\n')) || (before == '\n' && after == ' ')) return true;
  }
  return false;
}

// Calls f(i) for the place of each blank or line feed of `s`, in order: sixteen bytes a step where the CPU allows (a
// progress line holds a blank every few bytes, a long token none).
template <typename F>
void for_each_blank(std::string_view s, F&& f) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), feed = _mm_set1_epi8('\n');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, feed))));
    for (; mask != 0; mask &= mask - 1) f(i + static_cast<size_t>(__builtin_ctz(mask)));
  }
#endif
  for (; i < s.size(); ++i)
    if (s[i] == ' ' || s[i] == '\n') f(i);
}

// `word` in lower case: itself when it has no capital (every default word), else lowered into `buf`.
std::string_view lowered_word(std::string_view word, std::string& buf) {
  if (std::none_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return word;
  buf = core::utils::to_ascii_lower(word);
  return buf;
}

// An empty word sits between two framing characters.
bool framed_empty(std::string_view lowered) {
  return contains(lowered, "  ") || contains(lowered, " \n") || contains(lowered, "\n ");
}

// Content steps of the classification, in order; the first that holds names the tool.
std::optional<VcsTool> tool_by_content(const VcsText& in) {
  if (is_git_show_block(in) || is_git_log_block(in) || contains(in.lowered(), "diff --git ")) return VcsTool::Git;
  if (is_svn_log_block(in) || is_svn_diff_block(in)) return VcsTool::Svn;
  if (is_hg_log_block(in)) return VcsTool::Hg;
  if (is_hg_diff_block(in)) return VcsTool::Hg;
  if (is_p4_changes_block(in) || is_p4_describe_block(in) || is_p4_labels_block(in)) return VcsTool::P4;
  if (is_cvs_log_block(in) || is_cvs_diff_block(in)) return VcsTool::Cvs;
  if (is_bzr_log_block(in) || is_bzr_diff_block(in)) return VcsTool::Bzr;
  if (is_fossil_log_block(in) || is_fossil_diff_block(in)) return VcsTool::Fossil;
  if (is_darcs_log_block(in) || is_darcs_diff_block(in)) return VcsTool::Darcs;
  if (is_git_status_fragment(in)) return VcsTool::Git;
  if (is_p4_fstat_block(in) || is_p4_where_block(in)) return VcsTool::P4;
  if (is_p4_info_block(in) || is_p4_dirs_block(in)) return VcsTool::P4;
  if (is_svn_blame_block(in) || is_svn_list_block(in) || is_svn_prop_block(in) || is_svn_info_block(in) ||
      is_svn_status_block(in))
    return VcsTool::Svn;
  if (is_hg_status_block(in)) return VcsTool::Hg;
  if (is_p4_opened_block(in)) return VcsTool::P4;
  if (is_cvs_status_block(in)) return VcsTool::Cvs;
  if (is_bzr_status_block(in)) return VcsTool::Bzr;
  if (is_fossil_status_block(in)) return VcsTool::Fossil;
  if (is_darcs_status_block(in)) return VcsTool::Darcs;
  return std::nullopt;
}

std::optional<VcsTool> tool_by_signatures(const VcsText& in, const ToolLists& signatures,
                                          const ToolLists& whitelists) {
  std::optional<VcsTool> best;
  uint32_t best_score = 0;
  for (VcsTool tool : ALL_TOOLS) {
    auto sig = signatures.find(tool);
    if (sig == signatures.end()) continue;
    uint32_t hits = 0;
    std::string buf;
    for (const std::string& phrase : sig->second)
      if (contains(in.lowered(), lowered_word(phrase, buf))) ++hits;
    if (hits == 0) continue;
    uint32_t score = 2 * hits;
    auto wl = whitelists.find(tool);
    if (wl != whitelists.end() && command_hits(in.lowered(), wl->second) > 0) score += 1;
    if (!best || score > best_score) {
      best = tool;
      best_score = score;
    }
  }
  return best;
}

// Whether the output opens with a usage text: git's answer to "-h" or, after its "error:" line, to an option it
// refuses ("usage: git diff [<options>] ...", "   or: git diff ..."), CVS's "Usage: cvs diff ...". It shows how a
// command is typed: no output of the tool's to read, and its lines stay as written.
bool opens_with_usage(const VcsText& in) {
  const std::string_view text = in.text();
  size_t at = 0;
  if (in.head().tool) {  // past the echoed command and its continuation lines
    const size_t first = static_cast<size_t>(in.first_line().data() - text.data());
    const size_t start = first == 0 ? 0 : text.rfind('\n', first - 1) + 1;
    at = start + core::terminal::echoed_command(text.substr(start)).read;
  }
  constexpr size_t MAX_ERROR_LINES = 4;
  size_t errors = 0;
  for (size_t next = at; at < text.size(); at = next) {
    const size_t nl = text.find('\n', at);
    next = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = core::utils::trim_end(text.substr(at, next - at));
    if (line.empty()) continue;
    if (line.starts_with("error: ") && ++errors <= MAX_ERROR_LINES) continue;
    return line.size() > 7 && core::utils::to_ascii_lower(line.substr(0, 7)) == "usage: ";
  }
  return false;
}

}  // namespace

uint32_t command_hits(std::string_view lowered, const std::vector<std::string>& words) {
  // A word without a blank or a line feed is framed exactly where it is a whole run between them: the runs are
  // read off the text once for all such words (a list of commands is long, each word's search read all the text).
  std::vector<std::string> buf(words.size());
  std::vector<std::string_view> low(words.size());
  std::vector<std::string_view> runs;  // the plain words, sorted: each found once
  for (size_t i = 0; i < words.size(); ++i) {
    low[i] = lowered_word(words[i], buf[i]);
    if (!low[i].empty() && low[i].find_first_of(" \n") == std::string_view::npos) runs.push_back(low[i]);
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  // Most runs are no word: told by their length and end bytes before any comparison.
  const auto key = [](std::string_view w) {
    return (static_cast<size_t>(static_cast<unsigned char>(w.front())) * 131 +
            static_cast<size_t>(static_cast<unsigned char>(w.back())) * 17 + w.size()) %
           4096;
  };
  std::bitset<4096> maybe;
  for (const std::string_view w : runs) maybe.set(key(w));
  std::vector<char> found(runs.size(), 0);
  const auto blank = [](char c) { return c == ' ' || c == '\n'; };
  // Each run ends at a blank; a run at the very start or end of the text never counts.
  size_t a = 0;  // where the run ending at the next blank starts
  const auto run_ends = [&](size_t b) {
    const size_t start = a;
    a = b + 1;
    if (start == 0 || b == start) return;
    const std::string_view run = lowered.substr(start, b - start);
    if (!maybe.test(key(run))) return;
    const char before = lowered[start - 1], after = lowered[b];
    if (!((before == ' ' && blank(after)) || (before == '\n' && after == ' '))) return;
    const auto it = std::lower_bound(runs.begin(), runs.end(), run);
    if (it != runs.end() && *it == run) found[static_cast<size_t>(it - runs.begin())] = 1;
  };
  if (!runs.empty()) for_each_blank(lowered, run_ends);
  uint32_t hits = 0;
  for (const std::string_view w : low) {
    bool hit;
    if (w.empty()) {
      hit = framed_empty(lowered);
    } else if (w.find_first_of(" \n") != std::string_view::npos) {
      hit = framed(lowered, w);
    } else {
      hit = found[static_cast<size_t>(std::lower_bound(runs.begin(), runs.end(), w) - runs.begin())] != 0;
    }
    if (hit) ++hits;
  }
  return hits;
}

std::optional<VcsTool> classify_tool(const VcsText& in, const ToolLists& signatures, const ToolLists& whitelists) {
  const vcs_kit::CommandHead& head = in.head();
  if (head.tool) return head.tool;
  if (head.non_vcs) return std::nullopt;
  if (std::optional<VcsTool> tool = tool_by_content(in)) return tool;
  return tool_by_signatures(in, signatures, whitelists);
}

Detection detection_score(const VcsText& in, const ToolLists& signatures, const ToolLists& whitelists) {
  uint8_t profile = compact_profile();
  if (compact_mode_on() && profile >= 1 && profile <= 4) return {true, 1.0f};

  std::optional<VcsTool> tool = classify_tool(in, signatures, whitelists);
  // A diff when another command of its list runs first ("sed -i ... && git diff", "make x && git diff", "go vet
  // ./... && git diff HEAD"): a version-control command anywhere in the echoed line's list gives the output the
  // default road. The terminal reader says which commands the line runs.
  const bool listed = !tool && in.head().non_vcs && !compact_mode_on() && holds_diff_git(in) && in.echoes_a_list() &&
                      in.list_runs_a_tool();
  if ((!tool && !listed) || opens_with_usage(in)) return {false, 0.0f};
  // Most slices name no tool: the lowered text is read from here on only.
  std::string_view lowered = in.lowered();
  // A diff under its echoed command ("git diff src/main.c") is that command's output and keeps its text, also
  // when a status or log the same command line runs prints beside it ("git diff; git status"); a bare diff is
  // left to the unified-diff plugin.
  const bool diff = listed || holds_diff_git(in);
  if (diff && (in.head().tool || listed)) return {true, DIFF_UNDER_COMMAND};
  if (*tool == VcsTool::Git) {
    if (is_git_status_block(in) || is_git_status_fragment(in)) return {true, 0.99f};
    if (is_git_log_block(in)) return {true, 0.95f};
  }

  float s = holds_any(in, STATUS_WORDS) ? 0.65f : 0.45f;
  if (holds_any(in, REVISION_WORDS)) s += 0.10f;
  if (auto wl = whitelists.find(*tool); wl != whitelists.end())
    s += std::min(0.20f, static_cast<float>(command_hits(lowered, wl->second)) * 0.04f);
  if (diff) s = std::min(s, 0.55f);
  s = std::min(s, 0.95f);
  return {true, s};
}

}  // namespace mossglint::plugins::vcs_plugin

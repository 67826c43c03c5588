/*
 * Turns the lines of a text that match the configured pattern into a drawn tree. Each match's path
 * is split into segments, and the entries must pass two gates: how many matched, and how many
 * leading segments they share. Entries that pass go into the trie, through the optional collapse
 * and sort, and on to the renderer. The compiled pattern is cached per thread.
 */
#include "core/tree_restructure/methods.h"

#include <memory>

#include "core/tree_restructure/render.h"
#include "core/tree_restructure/trie.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::core::tree_restructure {
namespace {

namespace u = core::utils;

// Used when the configured pattern does not compile: a path with an extension between blanks or line ends.
constexpr std::string_view FALLBACK_PATTERN = R"((?:^|\s)([a-zA-Z0-9_./\\-]+\.[a-zA-Z0-9]+)(?:\s|$))";

const u::Regex& FALLBACK_RE() {
  static const u::Regex re(FALLBACK_PATTERN, u::Regex::NONE, "E_TREE_RESTRUCTURE_REGEX_FALLBACK_COMPILE");
  return re;
}

// Callers pass the same pattern call after call; keep the last one compiled per thread.
const u::Regex& compiled(const std::string& pattern) {
  struct Cache {
    std::string pattern;
    std::unique_ptr<u::Regex> re;
    bool valid = false;
  };
  thread_local Cache cache;
  // valid tells an unfilled cache apart from a matching pattern; a failed compile is cached too,
  // so each new bad pattern is compiled only once.
  if (!cache.valid || cache.pattern != pattern) {
    cache.re = u::Regex::try_new(pattern);
    cache.pattern = pattern;
    cache.valid = true;
  }
  return cache.re ? *cache.re : FALLBACK_RE();
}

std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t sep = u::find_any_of(path, "/\\", pos);
    size_t end = sep == std::string_view::npos ? path.size() : sep;
    // Empty pieces are skipped, so "/a//b\c.txt" gives a, b, c.txt.
    if (end > pos) out.emplace_back(path.substr(pos, end - pos));
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  return out;
}

}  // namespace

std::string restructure_as_tree(std::string_view text, const TreeRestructureConfig& config) {
  const u::Regex& re = compiled(config.pattern);

  std::vector<MatchedEntry> entries;
  u::for_each_line(text, [&](std::string_view line) {
    auto caps = re.captures(line);
    if (!caps || caps->size() < 2 || !caps->matched(1)) return;
    std::string_view path = caps->str(1);
    std::vector<std::string> segments = split_segments(path);
    if (segments.empty()) return;
    // Prefix and suffix are cut around the whole match, not around group 1.
    entries.push_back({std::string(path), std::move(segments), std::string(u::trim(line.substr(0, caps->start(0)))),
                       std::string(u::trim(line.substr(caps->end(0))))});
  });
  if (entries.size() < config.min_entries) return std::string(text);

  // E.g. for a/b/c.txt, a/b/d.txt and a/e.txt, common goes 3, 2, 1; with no entries it stays 0.
  size_t common = entries.empty() ? 0 : entries.front().segments.size();
  for (const MatchedEntry& e : entries) {
    size_t k = 0;
    while (k < common && k < e.segments.size() && e.segments[k] == entries.front().segments[k]) ++k;
    common = k;
  }
  if (common < config.min_common_depth) return std::string(text);

  TrieNode root;
  for (const MatchedEntry& e : entries) insert_path(root, e.segments, e.prefix, e.suffix);
  // Collapse runs before sort, so a merged chain is sorted by its first segment, the key it keeps.
  if (config.collapse) collapse_single_child(root);
  if (config.sort) sort_node(root);
  return render_tree(root, config.style);
}

}  // namespace mossglint::core::tree_restructure

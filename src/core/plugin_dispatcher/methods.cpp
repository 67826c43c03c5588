#include "core/plugin_dispatcher/methods.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "core/dictionary_engine/token.h"
#include "core/dictionary_manager/dictionary_manager.h"
#include "core/plugin_dispatcher/error_lines.h"
#include "core/utils/text.h"

namespace mossglint::core::plugin_dispatcher {

namespace {

// Found by the slice's one keyword pass with every plugin's cue words (Slice::found).
const text_slicer::DetectWords DISPATCH_KEYWORDS(text_slicer::DetectWords::Case::Exact, {
    "gcc",    "g++",    "make[",  "error:", "warning:", "note:",      "at ",  "Traceback", "Exception",
    "Caused by:", "{",  "[",      "http",   "https",    "diff --git", "--- ", "+++ ",      "SELECT",
    "INSERT", "UPDATE", "DELETE", "/",      "\\",       ".",          "-",    "_",         ":",
});

CompressResult passthrough(const Slice& slice) {
  CompressResult r;
  r.tokens.push_back(Token::text_view(slice.text));
  return r;
}

struct Candidate {
  const Plugin* plugin;
  float confidence;
};

// `line` with every path token the call minted written out (the writer's; a token the user wrote was never minted).
std::string with_paths_resolved(std::string_view line, const DictionaryEngine& dictionary) {
  const dictionary_manager::DictionaryManager* manager = dictionary.manager.get();
  std::string out;
  size_t copied = 0;
  for (size_t at = line.find('$'); manager != nullptr && at != std::string_view::npos; at = line.find('$', at + 1)) {
    const size_t end = dictionary_engine::token_end(line, at);
    if (auto text = manager->path_text(line.substr(at, end - at))) {
      out.append(line.substr(copied, at - copied)).append(*text);
      copied = end;
      at = end - 1;
    }
  }
  return out.append(line.substr(copied));
}

}  // namespace

void carry_foreign_marker_lines(CompressResult& result, std::span<const Plugin* const> writers, bool writer_tags,
                                ForeignMarkers& guard, const Slice& slice, std::pmr::memory_resource& arena,
                                const DictionaryEngine& dictionary) {
  std::vector<Token> out;  // filled once a first line is carried
  bool split = false;
  for (size_t i = 0; i < result.tokens.size(); ++i) {
    Token& token = result.tokens[i];
    const compression::TokenText* text = token.as_text();
    const std::string_view s = text ? text->str() : std::string_view();
    const bool passed_through = text && text->is_view() && s.data() >= slice.text.data() &&
                                s.data() + s.size() <= slice.text.data() + slice.text.size();
    std::string_view base;  // `s`, or its copy in the arena once the token is split
    size_t copied = 0;
    for (size_t at = text && !passed_through ? guard.next_candidate(s, 0) : std::string_view::npos;
         at != std::string_view::npos;) {
      const size_t start = at == 0 ? 0 : s.rfind('\n', at - 1) + 1;  // npos + 1 == 0: the first line
      const size_t nl = s.find('\n', at);
      const size_t stop = nl == std::string_view::npos ? s.size() : nl;
      const std::string_view line = s.substr(start, nl == std::string_view::npos ? s.size() - start : nl + 1 - start);
      if (guard.foreign(line, writers, writer_tags)) {
        if (!split) {
          out.reserve(result.tokens.size() + 2);
          for (size_t k = 0; k < i; ++k) out.push_back(std::move(result.tokens[k]));
          split = true;
        }
        if (base.data() == nullptr) base = text->is_view() ? s : copy_to_arena(arena, s);
        if (start > copied) out.push_back(Token::text_view(base.substr(copied, start - copied)));
        // The line end stays text: the slice's line ends are put back around the Marker as around any line.
        out.push_back(Token::marker(compression::MarkerKind::LogLine,
                                    with_paths_resolved(s.substr(start, stop - start), dictionary)));
        copied = stop;
      }
      at = nl == std::string_view::npos ? std::string_view::npos : guard.next_candidate(s, nl + 1);
    }
    if (base.data() != nullptr) {
      if (copied < s.size()) out.push_back(Token::text_view(base.substr(copied)));
    } else if (split) {
      out.push_back(std::move(token));
    }
  }
  if (split) result.tokens = std::move(out);
}

bool has_dispatch_keyword(std::string_view text) { return DISPATCH_KEYWORDS.in(text); }

CompressResult with_parse_tier(CompressResult result, ParseTier tier, std::string_view reason) {
  // Every slice's result is stamped: each value is written in place, with no key or value built twice.
  ResultMetadata& meta = result.metadata ? *result.metadata : result.metadata.emplace();
  const auto put = [&meta](std::string_view key, std::string_view value) {
    const auto at = meta.lower_bound(key);
    if (at != meta.end() && at->first == key)
      at->second.assign(value);
    else
      meta.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
  };
  put("parse_tier", parse_tier_text(tier));
  put("parse_reason", reason);
  return result;
}

PluginDispatcher::PluginDispatcher(PluginList plugins) : plugins_(std::move(plugins)) {
  index_.reserve(plugins_.size());
  for (size_t i = 0; i < plugins_.size(); ++i) index_.insert_or_assign(plugins_[i]->name(), i);
  for (const PluginPtr& p : plugins_)
    if (Plugin::SecretMask mask = p->secret_mask()) secret_masks_.push_back(mask);
  text_slicer::detect_word_count();  // build the shared automaton before any worker needs it
}

std::optional<std::string> PluginDispatcher::mask_secrets(std::string_view text) const {
  std::optional<std::string> masked;
  for (Plugin::SecretMask mask : secret_masks_)
    if (auto m = mask(masked ? std::string_view(*masked) : text, nullptr, {}, nullptr)) masked = std::move(m);
  return masked;
}

std::optional<std::string> PluginDispatcher::mask_secrets(std::string_view text, MaskCarry& open, std::string_view after,
                                                          size_t* read_ahead) const {
  open.resize(secret_masks_.size());
  std::optional<std::string> masked;
  for (size_t k = 0; k < secret_masks_.size(); ++k)
    if (auto m = secret_masks_[k](masked ? std::string_view(*masked) : text, &open[k], after, read_ahead))
      masked = std::move(m);
  return masked;
}

const Plugin* PluginDispatcher::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : plugins_[it->second].get();
}

std::optional<std::string> PluginDispatcher::unwrap_recursive(std::string_view text) const {
  std::optional<std::string> current;
  for (size_t pass = 0; pass < MAX_UNWRAP_PASSES; ++pass) {
    std::string_view view = current ? std::string_view(*current) : text;
    std::optional<std::string> inner;
    for (const PluginPtr& p : plugins_) {
      inner = p->unwrap(view);
      if (inner) break;
    }
    if (!inner) break;
    current = std::move(inner);
  }
  return current;
}

CompressResult PluginDispatcher::run_chain_keeping_errors(const Plugin& plugin, const Slice& slice,
                                                          DictionaryEngine& dictionary, DedupEngine& dedup,
                                                          std::pmr::memory_resource& arena,
                                                          TimestampConverter& timestamps,
                                                          ForeignMarkers* guard) const {
  if (!may_hold_error_lines(slice))
    return execute_plugin_chain_fast(plugin, slice, dictionary, dedup, arena, timestamps, 0, guard).value();
  dictionary_manager::TokenLog log;
  CompressResult r = execute_plugin_chain_fast(plugin, slice, dictionary, dedup, arena, timestamps, 0, guard).value();
  keep_error_lines(r, slice, plugins_, log);
  return r;
}

CompressResult PluginDispatcher::dispatch_slice_sticky(const Slice& slice, DictionaryEngine& dictionary,
                                                       DedupEngine& dedup, std::pmr::memory_resource& arena,
                                                       TimestampConverter& timestamps, StickySlot& sticky,
                                                       ForeignMarkers* guard) const {
  if (sticky) {
    if (const Plugin* p = find(*sticky)) {
      Detection d = p->detect(slice);
      if (d.matched && d.confidence > STICKY_MIN_CONFIDENCE) {
        slice.release_lower();
        return with_parse_tier(run_chain_keeping_errors(*p, slice, dictionary, dedup, arena, timestamps, guard),
                               ParseTier::Full, "sticky_plugin");
      }
    }
  }

  if (slice.text.size() < QUICK_SKIP_BELOW_BYTES && !slice.found(DISPATCH_KEYWORDS))
    return with_parse_tier(passthrough(slice), ParseTier::Passthrough, "quick_skip_no_keyword");

  // Below the threshold (and NaN) can never win. The ranking is by confidence, ties kept in the plugins' order:
  // only its head is used, so it is kept as the plugins are asked, with no list or sort per slice.
  Candidate top{nullptr, 0.0f};
  for (const PluginPtr& p : plugins_) {
    Detection d = p->detect(slice);
    if (d.matched && d.confidence > CANDIDATE_MIN_CONFIDENCE && (top.plugin == nullptr || d.confidence > top.confidence))
      top = {p.get(), d.confidence};
  }
  if (top.plugin == nullptr)
    return with_parse_tier(passthrough(slice), ParseTier::Passthrough, "no_plugin_candidate");

  // Compaction has no failure result, so the best-ranked candidate always produces the slice's result.
  const Plugin& best = *top.plugin;
  slice.release_lower();  // detection is over
  CompressResult r = run_chain_keeping_errors(best, slice, dictionary, dedup, arena, timestamps, guard);
  sticky = best.name();
  return with_parse_tier(std::move(r), ParseTier::Full, "plugin_match");
}

CompressResult PluginDispatcher::dispatch_in_paragraph(const Slice& slice, DictionaryEngine& dictionary,
                                                       DedupEngine& dedup, std::pmr::memory_resource& arena,
                                                       TimestampConverter& timestamps, StickySlot& sticky,
                                                       StickySlot& paragraph, ForeignMarkers* guard) const {
  if (!slice.continues_paragraph) {
    if (!slice.after_limit_cut) sticky.reset();
    CompressResult r = dispatch_slice_sticky(slice, dictionary, dedup, arena, timestamps, sticky, guard);
    // A plugin took the slice: the sticky slot names it (kept or just chosen); else the paragraph went as written.
    const bool passed = r.metadata && r.metadata->count("parse_tier") &&
                        r.metadata->at("parse_tier") == parse_tier_text(ParseTier::Passthrough);
    paragraph = passed ? StickySlot() : sticky;
    return r;
  }
  if (const Plugin* p = paragraph ? find(*paragraph) : nullptr) {
    const Detection d = p->detect(slice);
    if (d.matched && d.confidence > CANDIDATE_MIN_CONFIDENCE) {
      slice.release_lower();
      return with_parse_tier(run_chain_keeping_errors(*p, slice, dictionary, dedup, arena, timestamps, guard),
                             ParseTier::Full, "paragraph_piece");
    }
  }
  return with_parse_tier(passthrough(slice), ParseTier::Passthrough, "paragraph_piece_as_written");
}

std::optional<CompressResult> PluginDispatcher::execute_plugin_chain_fast(
    const Plugin& plugin, const Slice& slice, DictionaryEngine& dictionary, DedupEngine& dedup,
    std::pmr::memory_resource& arena, TimestampConverter& timestamps, size_t depth, ForeignMarkers* guard,
    ChainWriters* writers) const {
  if (depth > MAX_CHAIN_DEPTH) return std::nullopt;
  ChainWriters first;
  if (writers == nullptr) {
    first.tags_before = timestamps.pipeline_tags();
    writers = &first;
  }
  const size_t links = writers->count;
  writers->plugins[writers->count++] = &plugin;
  struct Pop {
    ChainWriters* w;
    size_t n;
    ~Pop() { w->count = n; }
  } pop{writers, links};
  CompressContext ctx{slice, dictionary, dedup, arena, timestamps};
  CompressResult result = plugin.compress_with_context(ctx);
  if (guard != nullptr)
    carry_foreign_marker_lines(result, std::span<const Plugin* const>(writers->plugins.data(), writers->count),
                               timestamps.pipeline_tags() != writers->tags_before, *guard, slice, arena, dictionary);

  // The links the last plugin declined, in order: the next plugin is offered the same texts, and a link kept
  // keeps the keyword pass its detect made (made again per plugin, it was most of a chain's cost).
  std::vector<Slice> declined, declined_now;
  for (std::string_view next_name : plugin.next_plugins()) {
    const Plugin* next = find(next_name);
    if (!next) continue;
    std::vector<Token> tokens;
    tokens.reserve(result.tokens.size());
    bool replaced = false;
    size_t kept = 0;
    declined_now.clear();
    for (Token& token : result.tokens) {
      const compression::TokenText* text = token.as_text();
      if (!text) {
        tokens.push_back(std::move(token));
        continue;
      }
      // The link's slice: the token's text, the other fields those of `slice`. A view already outlives the
      // chain; owned text is copied into the arena once, and a declined token becomes a view of that copy, so
      // the next link does not copy it again (a long line handed down a chain of eight cost eight copies).
      const bool copied = !text->is_view();
      const bool again = !copied && kept < declined.size() && declined[kept].text.data() == text->str().data() &&
                         declined[kept].text.size() == text->str().size();
      Slice link = again ? std::move(declined[kept++]) : slice;
      if (!again) {
        link.storage.reset();
        link.id = 0;
        link.text = copied ? copy_to_arena(arena, text->str()) : text->str();
      }
      // A chained plugin only takes text it recognises: summarisers chained after a transcript (pytest, maven,
      // ...) would otherwise cut lines out of any text handed to them. Declined text stays as it is.
      if (!next->detect(link).matched) {
        tokens.push_back(copied ? Token::text_view(link.text) : std::move(token));
        replaced = true;
        link.release_lower();  // a large text's copy is not held through the chain
        declined_now.push_back(std::move(link));
        continue;
      }
      auto sub = execute_plugin_chain_fast(*next, link, dictionary, dedup, arena, timestamps, depth + 1, guard, writers);
      if (!sub) {
        tokens.push_back(std::move(token));
        continue;
      }
      replaced = true;
      for (Token& t : sub->tokens) tokens.push_back(std::move(t));
    }
    result.tokens = std::move(tokens);
    std::swap(declined, declined_now);
    if (!replaced) break;
  }
  return result;
}

}  // namespace mossglint::core::plugin_dispatcher

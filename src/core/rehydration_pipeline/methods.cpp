#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/dictionary_engine/entry_join.h"
#include "core/dictionary_engine/token.h"
#include "core/rehydration_pipeline/line_walk.h"
#include "core/rehydration_pipeline/pipeline_forms.h"
#include "core/rehydration_pipeline/rebuilt_size.h"
#include "core/rehydration_pipeline/resolved_tokens.h"
#include "core/rehydration_pipeline/split_rebuild.h"
#include "core/rehydration_pipeline/token_table.h"
#include "core/rehydration_pipeline/types.h"
#include "core/utils/heap.h"
#include "core/utils/regex.h"
#include "core/utils/string_room.h"
#include "core/utils/text.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

using compression::Token;
using dictionary_engine::Dictionary;

constexpr size_t PARALLEL_MIN_TOKENS = 16384;  // below this tokens are sized on the calling thread

// With `expand_text`, dictionary tokens inside Text count as expanded, as plugins' decompress expands them.
uint64_t token_size(const Token& token, SizeEstimator& est, uint64_t cap, bool expand_text = false) {
  switch (token.kind()) {
    case Token::Kind::Text: {
      std::string_view text = token.get_if<Token::Text>()->text.str();
      return expand_text ? est.text_size(text) : text.size();
    }
    case Token::Kind::DictRef: return est.text_size(token.get_if<Token::DictRef>()->token.str());
    case Token::Kind::Marker: return token.get_if<Token::Marker>()->value.size();
    case Token::Kind::Diff: {
      const auto* d = token.get_if<Token::Diff>();
      return saturating_add(est.text_size(d->base.str()), d->patch.size());
    }
    case Token::Kind::Repeat: {
      const auto* r = token.get_if<Token::Repeat>();
      if (!r->token || r->count == 0) return 0;
      uint64_t inner = token_size(*r->token, est, cap, expand_text);
      return saturating_mul(inner, r->count);
    }
  }
  return 0;
}

bool is_utf8(const Token& token) {
  switch (token.kind()) {
    case Token::Kind::Text: return utils::is_valid_utf8(token.get_if<Token::Text>()->text.str());
    case Token::Kind::DictRef: return utils::is_valid_utf8(token.get_if<Token::DictRef>()->token.str());
    case Token::Kind::Marker: return utils::is_valid_utf8(token.get_if<Token::Marker>()->value.str());
    case Token::Kind::Diff: {
      const auto* d = token.get_if<Token::Diff>();
      return utils::is_valid_utf8(d->base.str()) && utils::is_valid_utf8(d->patch.str());
    }
    case Token::Kind::Repeat: {
      const auto* r = token.get_if<Token::Repeat>();
      return !r->token || is_utf8(*r->token);
    }
  }
  return false;
}

bool dictionary_utf8(const Dictionary& dict) {
  auto map_ok = [](const dictionary_engine::StringMap& m) {
    for (const auto& [key, value] : m)
      if (!utils::is_valid_utf8(key) || !utils::is_valid_utf8(value)) return false;
    return true;
  };
  if (!map_ok(dict.paths) || !map_ok(dict.packages) || !map_ok(dict.macros) || !map_ok(dict.files) ||
      !map_ok(dict.directories) || !map_ok(dict.flags) || !map_ok(dict.aliases))
    return false;
  for (const auto& [name, m] : dict.custom)
    if (!map_ok(m)) return false;
  for (const std::string& value : dict.macros_by_id.values())
    if (!utils::is_valid_utf8(value)) return false;
  return true;
}

// "$M1 -> $M2 -> $M1"; a long ring by its first entries and its length.
std::string ring_text(const std::vector<std::string>& cycle) {
  constexpr size_t NAMED = 8;
  std::string ring;
  for (size_t i = 0; i < std::min(cycle.size(), NAMED); ++i) ring += cycle[i] + " -> ";
  if (cycle.size() > NAMED) ring += "... -> ";
  ring += cycle.front();
  if (cycle.size() > NAMED) ring += " (" + std::to_string(cycle.size()) + " entries)";
  return ring;
}

}  // namespace

std::string RehydrationError::to_string() const {
  switch (kind) {
    case Kind::UnknownToken: return "E_REHYDRATION_UNKNOWN_TOKEN:" + detail;
    case Kind::DictResolutionFailed: return "E_REHYDRATION_DICT_RESOLUTION_FAILED:" + detail;
    case Kind::PluginNotFound: return "E_REHYDRATION_PLUGIN_NOT_FOUND:" + detail;
    case Kind::PluginDecompressFailed: return "E_REHYDRATION_PLUGIN_DECOMPRESS_FAILED:" + detail;
    case Kind::AstReconstructionFailed: return "E_REHYDRATION_AST_RECONSTRUCTION_FAILED";
    case Kind::DictCycle: return "E_REHYDRATION_DICT_CYCLE:" + detail;
  }
  return "E_REHYDRATION_AST_RECONSTRUCTION_FAILED";
}

RehydrationPipeline::RehydrationPipeline(Dictionary dictionary, plugin_dispatcher::PluginList plugins,
                                         uint64_t max_output)
    : dictionary_(std::move(dictionary)), max_output_(max_output) {
  auto kept = std::make_shared<plugin_dispatcher::PluginList>();
  for (auto& plugin : plugins) {
    bool replaced = false;
    for (auto& k : *kept) {
      if (k->name() == plugin->name()) {
        k = std::move(plugin);
        replaced = true;
        break;
      }
    }
    if (!replaced) kept->push_back(std::move(plugin));
  }
  plugins_ = kept.get();
  owner_ = std::move(kept);
}

RehydrationPipeline RehydrationPipeline::with_shared(Dictionary dictionary, plugin_dispatcher::SharedDispatcher plugins,
                                                     uint64_t max_output) {
  const plugin_dispatcher::PluginList& list = plugins->plugins();
  return RehydrationPipeline(std::move(dictionary), list, std::move(plugins), max_output);
}

uint64_t RehydrationPipeline::expanded_size(std::span<const Token> tokens, uint64_t cap, bool expand_text) const {
  SizeEstimator est(dictionary_, cap);
  uint64_t total = 0;
  for (const Token& token : tokens) {
    total = saturating_add(total, token_size(token, est, cap, expand_text));
    if (total > cap) return cap + 1;
  }
  return total;
}

std::string RehydrationPipeline::rehydrate_tokens(const std::vector<Token>& tokens) const {
  std::string out;
  ResolvedTokens resolved(dictionary_, max_output_);
  for (const Token& token : tokens) append_token(out, token, dictionary_, resolved);
  return out;
}

Result<std::string> RehydrationPipeline::rehydrate(const compression::CompressionOutput& output, bool texts_utf8) const {
  // Entries that name each other in a ring make no text: refused before anything is sized or built.
  // So is one whose expansion runs a token into the next part: the token read there is one no text names.
  const dictionary_engine::EntryFault fault = dictionary_engine::entry_fault(dictionary_);
  if (!fault.ring.empty()) return RehydrationError{RehydrationError::Kind::DictCycle, ring_text(fault.ring)};
  if (const auto& join = fault.join)
    return RehydrationError{RehydrationError::Kind::DictCycle,
                            join->entry + ": " + join->left + " runs into " + join->right};
  // The estimate below catches the common blow-ups before anything is built; the budget catches the rest
  // (tokens the result's texts run together with an entry's, tokens that plugins expand inside text).
  dictionary_engine::ExpansionBudget budget(max_output_);
  try {
    return rehydrate_checked(output.tokens, texts_utf8);
  } catch (const dictionary_engine::ExpansionLimitExceeded&) {
    return too_large(UINT64_MAX, max_output_);
  }
}

Result<std::string> RehydrationPipeline::rehydrate_checked(std::span<const Token> tokens, bool texts_utf8) const {
  // Tokens inside Text are counted too: plugins expand them later, past what the first size would show. The
  // same walk over the tokens checks their texts are UTF-8.
  const TokenTable table(dictionary_);
  const size_t workers = tokens.size() >= PARALLEL_MIN_TOKENS ? utils::processors() : 1;
  // Runs of tokens sized on up to `workers` threads; the running total only grows, so the sum of the runs is past
  // the limit exactly when the running total would have passed it somewhere.
  const size_t runs = tokens.size() >= PARALLEL_MIN_TOKENS && workers > 1 ? 4 * workers : 1;
  struct Run {
    uint64_t size = 0;
    uint64_t largest = 0;  // the largest token's text
    bool utf8 = true;
  };
  std::vector<Run> sized(runs);
  std::atomic<bool> past_limit = false;
  auto size_run = [&](size_t r) {
    SizeEstimator est(dictionary_, max_output_, &table);
    Run& run = sized[r];
    const size_t n = tokens.size();
    for (size_t i = n * r / runs, end = n * (r + 1) / runs; i < end; ++i) {
      const Token& token = tokens[i];
      const uint64_t size = token_size(token, est, max_output_, true);
      run.size = saturating_add(run.size, size);
      run.largest = std::max(run.largest, size);
      if (run.size > max_output_ || past_limit.load(std::memory_order_relaxed)) {
        past_limit = true;
        return;
      }
      run.utf8 = run.utf8 && (texts_utf8 || is_utf8(token));
    }
  };
  if (runs == 1) size_run(0);
  else utils::parallel_for(runs, workers, size_run);
  // Every text the rebuilt text is made of is UTF-8, so every text on the way is too: plugins cut lines only at
  // ASCII bytes. Some plugins' whole-text decompress leaves a text that is not UTF-8 alone, which a walk over its
  // lines cannot know.
  uint64_t expanded = 0, largest = 0;
  bool utf8 = texts_utf8 || dictionary_utf8(dictionary_);
  for (const Run& run : sized) {
    expanded = saturating_add(expanded, run.size);
    largest = std::max(largest, run.largest);
    utf8 = utf8 && run.utf8;
  }
  if (past_limit || expanded > max_output_) return too_large(UINT64_MAX, max_output_);

  std::vector<LineWalk::Stage> stages;
  bool by_line = utf8;
  for (const auto& plugin : *plugins_) {
    if (!by_line) break;
    if (plugin->decompress_keeps_text()) continue;
    auto restorer = plugin->line_restorer(dictionary_);
    if (!restorer) {
      by_line = false;
      break;
    }
    stages.push_back({plugin.get(), std::move(restorer)});
  }

  std::string text;
  // A token whose text is a large part of the whole is one thread's work either way; on one thread the restorers
  // write its line straight into the text, where the parts would hand it from copy to copy.
  if (by_line && runs > 1 && expanded <= SplitRebuild::MAX_BYTES && largest <= SplitRebuild::MAX_TOKEN_BYTES) {
    std::vector<uint64_t> hints(runs);
    for (size_t r = 0; r < runs; ++r) hints[r] = sized[r].size;
    FinishForms forms;
    Ranges shielded;
    SplitRebuild split(tokens, dictionary_, *plugins_, table, max_output_);
    if (auto built = split.run(hints, workers, forms, shielded))
      return finish_text(std::move(*built), dictionary_, max_output_, &forms, &table, std::move(shielded));
  }
  if (by_line) {
    // Every plugin restores line by line: the tokens are expanded a stretch of lines at a time and each stretch
    // goes through the walk at once, so the text is built once, in its final form.
    LineWalk walk(std::move(stages));
    auto line_stages = [&] {
      std::vector<LineWalk::Stage> fresh;
      for (const auto& plugin : *plugins_)
        if (!plugin->decompress_keeps_text()) fresh.push_back({plugin.get(), plugin->line_restorer(dictionary_)});
      return fresh;
    };
    Ranges shielded;
    size_t plain_from = 0;  // the forms are looked for from here on (not in a Marker value)
    // Plugins' own markers rebuild more than the estimate counts: room for a quarter more, as growing a large
    // text by doubling copies it into memory that is touched a page at a time. Never past the size limit.
    text.reserve(std::min(expanded + expanded / 4, max_output_));
    advise_huge_pages(text);
    std::string stretch;
    ResolvedTokens resolved(dictionary_, max_output_, &table);
    FinishForms forms;
    std::optional<RehydrationError> failure;
    auto flush = [&](bool all) {
      const size_t cut = all ? stretch.size() : stretch.rfind('\n') + 1;  // npos + 1 == 0: no whole line yet
      if (cut == 0) return;
      const uint64_t room = std::min<uint64_t>(text.capacity() + std::max(text.capacity() / 2, 2 * cut), max_output_);
      if (text.capacity() - text.size() < 2 * cut && room > text.capacity()) {
        text.reserve(room);
        advise_huge_pages(text);
      }
      const size_t before = text.size();
      walk.run(std::string_view(stretch).substr(0, cut), text);
      // Searched while the new lines are in cache; from a little before them, should a form straddle.
      const size_t from = before < FUZZY_MARKER.size() ? 0 : before - FUZZY_MARKER.size();
      forms.add(std::string_view(text).substr(std::max(from, plain_from)));
      resolved.flushed(cut);
      stretch.erase(0, cut);
      if (text.size() > max_output_ && !failure) {
        const plugin_dispatcher::Plugin* last = walk.last();
        failure = RehydrationError{RehydrationError::Kind::PluginDecompressFailed,
                                   std::string(last ? last->name() : "") + ": rebuilt text exceeds the size limit"};
      }
    };
    for (const Token& token : tokens) {
      if (shielded_token(token)) {
        // A Marker value, as it stands, after the lines before it; the restorers start afresh after it.
        flush(true);
        if (failure) return *std::move(failure);
        const size_t at = text.size();
        append_shielded(token, text);
        shielded.emplace_back(at, text.size());
        plain_from = text.size();
        resolved.flushed(text.size() - at);
        if (text.size() > max_output_)
          return RehydrationError{RehydrationError::Kind::PluginDecompressFailed,
                                  std::string(walk.last() ? walk.last()->name() : "") + ": rebuilt text exceeds the size limit"};
        walk = LineWalk(line_stages());
        continue;
      }
      append_token(stretch, token, dictionary_, resolved);
      if (stretch.size() >= STRETCH_BYTES) flush(false);
      if (failure) return *std::move(failure);
    }
    flush(true);
    if (failure) return *std::move(failure);
    return finish_text(std::move(text), dictionary_, max_output_, &forms, &table, std::move(shielded));
  }
  text.reserve(expanded_size(tokens, max_output_));
  Ranges shielded;
  {
    ResolvedTokens resolved(dictionary_, max_output_, &table);
    for (const Token& token : tokens) {
      if (!shielded_token(token)) {
        append_token(text, token, dictionary_, resolved);
        continue;
      }
      const size_t at = text.size();
      append_shielded(token, text);
      shielded.emplace_back(at, text.size());
    }
  }
  if (shielded.empty()) {
    if (auto failure = restore_plugin_markers(text, utf8)) return *std::move(failure);
    return finish_text(std::move(text), dictionary_, max_output_);
  }
  // The text between Marker values restored piece by piece, the values kept as they stand.
  std::string restored;
  size_t from = 0;
  for (auto& [start, end] : shielded) {
    std::string piece = text.substr(from, start - from);
    if (auto failure = restore_plugin_markers(piece, utf8)) return *std::move(failure);
    restored += piece;
    from = end;
    const size_t at = restored.size();
    restored.append(text, start, end - start);
    start = at;
    end = restored.size();
  }
  std::string piece = text.substr(from);
  if (auto failure = restore_plugin_markers(piece, utf8)) return *std::move(failure);
  restored += piece;
  if (restored.size() > max_output_) return too_large(restored.size(), max_output_);
  return finish_text(std::move(restored), dictionary_, max_output_, nullptr, nullptr, std::move(shielded));
}

std::optional<RehydrationError> RehydrationPipeline::restore_plugin_markers(std::string& text, bool by_line) const {
  // Consecutive line-wise plugins share one walk; a whole-text plugin runs on the text as it stands.
  std::vector<LineWalk::Stage> stages;
  auto too_big = [&](const plugin_dispatcher::Plugin* plugin) -> std::optional<RehydrationError> {
    if (text.size() <= max_output_) return std::nullopt;
    return RehydrationError{RehydrationError::Kind::PluginDecompressFailed,
                            std::string(plugin ? plugin->name() : "") + ": rebuilt text exceeds the size limit"};
  };
  auto walk = [&]() -> std::optional<RehydrationError> {
    if (stages.empty()) return std::nullopt;
    LineWalk lines(std::move(stages));
    stages.clear();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    lines.run(text, out);
    text = std::move(out);
    return too_big(lines.last());
  };
  for (const auto& plugin : *plugins_) {
    if (plugin->decompress_keeps_text()) continue;
    if (by_line) {
      if (auto restorer = plugin->line_restorer(dictionary_)) {
        stages.push_back({plugin.get(), std::move(restorer)});
        continue;
      }
    }
    if (auto failure = walk()) return failure;
    if (!plugin->decompress_needed(text)) continue;  // none of its markers: decompress would copy the text
    text = plugin->decompress(text, dictionary_);
    if (auto failure = too_big(plugin.get())) return failure;
  }
  return walk();
}

bool is_utf8_text(std::string_view text) {
  constexpr size_t PART_BYTES = size_t{1} << 20;
  const size_t workers = text.size() >= 4 * PART_BYTES ? utils::processors() : 1;
  if (workers == 1) return utils::is_valid_utf8(text);
  // Parts start at a character's first byte (a stray continuation byte fails in the part it starts).
  const size_t parts = std::min(4 * workers, text.size() / PART_BYTES);
  std::vector<size_t> cuts(parts + 1, text.size());
  cuts[0] = 0;
  for (size_t i = 1; i < parts; ++i) {
    size_t cut = text.size() / parts * i;
    for (int k = 0; k < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) ++cut;
    cuts[i] = cut;
  }
  std::atomic<bool> valid = true;
  utils::parallel_for(parts, workers, [&](size_t i) {
    if (valid.load(std::memory_order_relaxed) && !utils::is_valid_utf8(text.substr(cuts[i], cuts[i + 1] - cuts[i])))
      valid = false;
  });
  return valid;
}

std::string apply_patch(std::string_view base, std::string_view patch) {
  std::string out;
  append_patched(base, patch, out);
  return out;
}

namespace {

// f(index, new word) for each well-formed entry of a patch, in order: exactly one ":" and after it exactly one "->";
// an index that is no plain number counts as 9999.
template <typename F>
void for_each_patch_entry(std::string_view patch, F&& f) {
  for (size_t from = 0; from <= patch.size();) {
    size_t comma = patch.find(',', from);
    if (comma == std::string_view::npos) comma = patch.size();
    const std::string_view entry = patch.substr(from, comma - from);
    from = comma + 1;
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) continue;
    const std::string_view change = entry.substr(colon + 1);
    const size_t arrow = change.find("->");
    if (arrow == std::string_view::npos || change.find("->", arrow + 2) != std::string_view::npos) continue;
    f(utils::parse_u64(entry.substr(0, colon)).value_or(9999), change.substr(arrow + 2));
  }
}

}  // namespace

void append_patched(std::string_view base, std::string_view patch, std::string& out) {
  if (patch.empty()) {
    out.append(base);
    return;
  }
  // The changes sorted by word; a later entry for a word overrides an earlier one. Past a few thousand entries
  // (a crafted patch) only those naming a word of the base are kept.
  constexpr size_t FEW_ENTRIES = 4096;
  uint64_t entries = 0;
  for_each_patch_entry(patch, [&](uint64_t, std::string_view) { ++entries; });
  uint64_t words = UINT64_MAX;
  if (entries > FEW_ENTRIES) {
    words = 0;
    utils::for_each_white_space_word(base, [&](std::string_view) {
      ++words;
      return true;
    });
  }
  struct Change {
    uint64_t index;
    std::string_view word;
  };
  std::vector<Change> changes;
  for_each_patch_entry(patch, [&](uint64_t index, std::string_view word) {
    if (index < words) changes.push_back({index, word});
  });
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.index < b.index; });
  uint64_t index = 0;
  size_t next = 0;
  utils::for_each_white_space_word(base, [&](std::string_view word) {
    while (next < changes.size() && changes[next].index < index) ++next;
    while (next + 1 < changes.size() && changes[next + 1].index == index) ++next;
    if (index > 0) out += ' ';
    out.append(next < changes.size() && changes[next].index == index ? changes[next].word : word);
    ++index;
    return true;
  });
}

}  // namespace mossglint::core::rehydration_pipeline

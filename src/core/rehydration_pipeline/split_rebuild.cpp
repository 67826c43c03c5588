#include "core/rehydration_pipeline/split_rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/rehydration_pipeline/line_walk.h"
#include "core/rehydration_pipeline/rebuilt_size.h"
#include "core/utils/string_room.h"
#include "core/utils/worker_pool.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

using compression::Token;

}  // namespace

std::optional<std::string> SplitRebuild::run(const std::vector<uint64_t>& hints, size_t workers, FinishForms& forms,
                                             Ranges& shielded) {
  const size_t runs = hints.size();
  parts_ = std::vector<Part>(runs);
  uint64_t slots = 0;
  for (size_t r = 0; r < runs; ++r) {
    parts_[r].slot_at = slots;
    parts_[r].slot = hints[r] + hints[r] / 8 + (size_t{64} << 10);
    slots += parts_[r].slot;
  }
  if (slots > MAX_BYTES) return std::nullopt;
  std::string text;
  // Room for the pipeline forms after, as the one-thread rebuild leaves.
  text.reserve(std::max<uint64_t>(slots, std::min<uint64_t>(slots + slots / 8, cap_)));
  advise_huge_pages(text);
  utils::resize_for_overwrite(text, slots);
  shared_ = std::make_unique<SharedEntries>(table_.size());
  std::atomic<size_t> next = 0;
  try {
    // Runs taken in order by whichever thread is free; each keeps its scratch buffers from one run to the next.
    utils::parallel_for(std::min(workers, runs), workers, [&](size_t) {
      Scratch scratch;
      for (size_t r = next++; r < runs; r = next++) rebuild_run(r, text.data(), scratch);
    });
  } catch (const dictionary_engine::ExpansionLimitExceeded&) {
    return std::nullopt;
  } catch (const NotSplittable&) {
    return std::nullopt;
  }
  uint64_t raw = 0, size = 0, charged = 0;
  bool in_place = true;  // every part moves left, never onto a part not yet moved
  for (const Part& p : parts_) {
    if (p.open && !p.at_end) return std::nullopt;
    raw += p.raw;
    size += p.written + p.spill.size();
    charged = saturating_add(charged, p.charged);
    in_place = in_place && size <= p.slot_at + p.slot;
    forms.tags = forms.tags || p.forms.tags;
    forms.fuzzy = forms.fuzzy || p.forms.fuzzy;
  }
  if (raw > cap_ || size > cap_ || size > MAX_BYTES || charged > dictionary_engine::expansion_budget_left())
    return std::nullopt;
  dictionary_engine::charge_expansion(charged);  // what the one thread would have spent
  uint64_t part_at = 0;
  for (const Part& p : parts_) {
    for (const auto& [start, end] : p.shielded) shielded.emplace_back(part_at + start, part_at + end);
    part_at += p.written + p.spill.size();
  }
  if (in_place) {
    size_t at = 0;
    for (Part& p : parts_) {
      if (at != p.slot_at) std::memmove(text.data() + at, text.data() + p.slot_at, p.written);
      std::memcpy(text.data() + at + p.written, p.spill.data(), p.spill.size());
      at += p.written + p.spill.size();
    }
    text.resize(size);
    return text;
  }
  std::string joined;
  joined.reserve(std::min<uint64_t>(size + size / 4, std::max(cap_, size)));
  advise_huge_pages(joined);
  for (const Part& p : parts_) {
    joined.append(text, p.slot_at, p.written);
    joined += p.spill;
  }
  return joined;
}

void SplitRebuild::rebuild_run(size_t r, char* buffer, Scratch& scratch) {
  Part& part = parts_[r];
  const size_t n = tokens_.size(), runs = parts_.size();
  const size_t own_end = n * (r + 1) / runs;
  dictionary_engine::ExpansionBudget budget(cap_);
  auto fresh_walk = [&] {
    std::vector<LineWalk::Stage> stages;
    for (const auto& plugin : plugins_) {
      if (plugin->decompress_keeps_text()) continue;
      auto restorer = plugin->line_restorer(dict_);
      if (!restorer) throw NotSplittable();
      stages.push_back({plugin.get(), std::move(restorer)});
    }
    return LineWalk(std::move(stages));
  };
  LineWalk walk = fresh_walk();
  ResolvedTokens resolved(dict_, cap_, &table_, shared_.get());
  std::string& stretch = scratch.stretch;
  stretch.clear();
  SlotWriter out{buffer + part.slot_at, part};
  // The forms in the part's bytes from `from` on (slot, then spill), not before the end of its last Marker value.
  auto look_for_forms = [&](uint64_t from) {
    from = std::max(from, part.plain_from);
    const std::string_view slot(buffer + part.slot_at, part.written);
    if (from < slot.size()) {
      part.forms.add(slot.substr(from));
      if (part.spill.empty()) return;
      // A form across the slot's end and the spill's start.
      std::string seam(slot.substr(std::max<uint64_t>(from, slot.size() < FUZZY_MARKER.size() ? 0 : slot.size() - FUZZY_MARKER.size())));
      seam.append(std::string_view(part.spill).substr(0, FUZZY_MARKER.size()));
      part.forms.add(seam);
      from = slot.size();
    }
    part.forms.add(std::string_view(part.spill).substr(from - slot.size()));
  };
  auto walk_lines = [&](size_t cut) {
    const uint64_t before = part.written + part.spill.size();
    walk.run(std::string_view(stretch).substr(0, cut), out);
    // Whole lines: a form spans no two calls; from a little before them, should one straddle.
    look_for_forms(before < FUZZY_MARKER.size() ? 0 : before - FUZZY_MARKER.size());
    part.raw += cut;
    resolved.flushed(cut);
    stretch.erase(0, cut);
  };
  // A Marker value: written as it stands, after the lines before it; the restorers start afresh after it.
  auto write_shielded = [&](const Token& token) {
    std::string value;
    append_shielded(token, value);
    const uint64_t at = part.written + part.spill.size();
    out.append(value);
    part.shielded.emplace_back(at, at + value.size());
    part.plain_from = at + value.size();
    part.raw += value.size();
    resolved.flushed(value.size());
    walk = fresh_walk();
  };
  size_t i = n * r / runs;
  bool started = r == 0;  // the text before the run's first line end belongs to the run before
  for (; i < own_end; ++i) {
    if (shielded_token(tokens_[i])) {
      // The run before ends its last line here.
      if (started) walk_lines(stretch.size());
      else stretch.clear();
      started = true;
      write_shielded(tokens_[i]);
      continue;
    }
    if (!started && charges_each_use(tokens_[i])) {
      // The thread before expands this token too, and charges it (past the limit it fails, and so does this).
      dictionary_engine::ExpansionBudget uncharged(cap_);
      append_token(stretch, tokens_[i], dict_, resolved);
    } else {
      append_token(stretch, tokens_[i], dict_, resolved);
    }
    if (!started) {
      const size_t nl = stretch.find('\n');
      resolved.flushed(nl == std::string::npos ? stretch.size() : nl + 1);
      stretch.erase(0, nl == std::string::npos ? std::string::npos : nl + 1);
      started = nl != std::string::npos;
    }
    if (stretch.size() >= STRETCH_BYTES) {
      const size_t cut = stretch.rfind('\n') + 1;  // npos + 1 == 0: no whole line yet
      if (cut > 0) walk_lines(cut);
    }
  }
  if (started) {
    // On into the next runs up to the end of the line that runs past this one, or to a Marker, which ends it.
    const size_t own = stretch.size();
    size_t nl = std::string::npos;
    while (i < n && !shielded_token(tokens_[i]) && (nl = stretch.find('\n', own)) == std::string::npos)
      append_token(stretch, tokens_[i++], dict_, resolved);
    if (nl == std::string::npos) nl = stretch.find('\n', own);
    const bool at_marker = nl == std::string::npos && i < n;
    part.at_end = nl == std::string::npos && !at_marker;
    walk_lines(nl == std::string::npos ? stretch.size() : nl + 1);
    part.open = !at_marker && !walk.at_rest();  // a Marker ends every block, on one thread too
  }
  part.charged = cap_ - dictionary_engine::expansion_budget_left();
}

bool SplitRebuild::charges_each_use(const Token& token) {
  if (token.kind() == Token::Kind::Diff) return true;
  const auto* r = token.get_if<Token::Repeat>();
  return r != nullptr && r->token && charges_each_use(*r->token);
}

}  // namespace mossglint::core::rehydration_pipeline

#include "core/rehydration_pipeline/pipeline_forms.h"

#include <algorithm>
#include <optional>

#include "core/rehydration_pipeline/rebuilt_size.h"
#include "core/utils/text.h"

namespace mossglint::core::rehydration_pipeline {
namespace {

using dictionary_engine::Dictionary;


// Finds, from `next` on, the first range ending after `pos`; whether `pos` lies in it.
bool in_ranges(const Ranges* ranges, size_t& next, size_t pos) {
  if (ranges == nullptr) return false;
  while (next < ranges->size() && (*ranges)[next].second <= pos) ++next;
  return next < ranges->size() && (*ranges)[next].first <= pos;
}

// Whether [start, end) meets a range, looking from `next` on (which is kept).
bool meets_ranges(const Ranges* ranges, size_t next, size_t start, size_t end) {
  if (ranges == nullptr) return false;
  while (next < ranges->size() && (*ranges)[next].second <= start) ++next;
  return next < ranges->size() && (*ranges)[next].first < end;
}

// The timestamp converter writes "$PL" only before a blank or a line end, so "$PL" followed by anything
// else ("$PLATFORM", "\"$PL\"") is the user's own text and stays. f(at) for each tag of `line` (its "\r" kept).
constexpr std::string_view TAG = "$PL";
constexpr std::string_view TAG_TEXT = "[Pipeline]";

template <typename F>
void for_each_tag(std::string_view line, F&& f) {
  for (size_t hit = line.find(TAG); hit != std::string_view::npos; hit = line.find(TAG, hit + TAG.size())) {
    const size_t after = hit + TAG.size();
    if (after < line.size() && line[after] != ' ' && line[after] != '\n' && line[after] != '\r') continue;
    f(hit);
  }
}

// Whether expanding the tokens of `line` after its tags are restored changes nothing but the tags: no token but a
// tag resolves. A tag's text holds no token character at either end, so no token forms across it.
bool only_tags_change(std::string_view line, const Dictionary& dict) {
  // One pass over the "$"s: a tag is "$PL" that for_each_tag would take (a blank or the line's end after it).
  for (size_t i = line.find('$'); i != std::string_view::npos; i = line.find('$', i)) {
    const size_t end = dictionary_engine::token_end(line, i);
    const std::string_view token = line.substr(i, end - i);
    const bool tag = token == TAG && (end == line.size() || line[end] == ' ' || line[end] == '\n' || line[end] == '\r');
    if (!tag && dict.find_one_level(token) != nullptr) return false;
    i = end;
  }
  return true;
}

// Appends `line` (its "\r" kept) with its tags restored and its tokens expanded: each stretch between tags on its
// own, written straight into `out`.
void append_tags_and_tokens(std::string_view line, const Dictionary& dict, std::string& out) {
  size_t from = 0;
  for_each_tag(line, [&](size_t at) {
    dict.append_resolved(line.substr(from, at - from), out);
    out += TAG_TEXT;
    from = at + TAG.size();
  });
  dict.append_resolved(line.substr(from), out);
}

// Rebuilds fuzzy-duplicate lines one line at a time.
class FuzzyLines {
 public:
  FuzzyLines(const Dictionary& dict, uint64_t cap) : dict_(dict), cap_(cap), est_(dict, cap) {}

  // What a line becomes: rebuilt from `base` and `patch` (views of the line or of the resolved base), or kept.
  struct Form {
    bool rebuilt = false;
    std::string_view base, patch;
  };

  // Appends `line` (no line feed), rebuilt when it is a marker line with a usable base, and a line feed.
  // `before`: bytes of the rebuilt text that precede `out`, for the size check.
  std::optional<RehydrationError> append(std::string_view line, std::string& out, uint64_t before = 0) {
    Form form;
    if (auto failure = read(line, form)) return failure;
    if (form.rebuilt)
      append_patched(form.base, form.patch, out);
    else
      out += line;
    out += '\n';
    if (before + out.size() > cap_) return too_large(before + out.size(), cap_);
    return std::nullopt;
  }

  // The form of `line` (no line feed); the base is resolved here when it names tokens.
  std::optional<RehydrationError> read(std::string_view line, Form& form) {
    size_t marker = find_marker(line);
    if (marker != std::string_view::npos) {
      std::string_view rest = utils::trim(line.substr(marker + FUZZY_MARKER.size()));
      std::string_view raw, base, patch;
      bool has_base = false;
      size_t start = 0;
      while (start <= rest.size()) {
        size_t sep = rest.find(", ", start);
        std::string_view part = rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part.size() >= 5 && part.starts_with("base=")) {
          raw = part.substr(5);
          has_base = true;
        } else if (part.size() > 5 && part.starts_with("patch=")) {
          patch = part.substr(6);
        }
        if (sep == std::string_view::npos) break;
        start = sep + 2;
      }
      if (has_base) {
        if (raw.find('$') == std::string_view::npos) {
          base = raw;  // nothing to resolve: used where it stands
        } else if (have_last_ && raw == last_raw_) {
          base = last_resolved_;  // repeated marker lines usually name the same base
        } else {
          if (est_.text_size(raw) > cap_) return too_large(UINT64_MAX, cap_);
          last_resolved_ = dict_.resolve_recursive(raw);
          // Kept for the next line only when short: a long base is seldom named twice and would cost a copy.
          have_last_ = raw.size() <= KEPT_RAW;
          if (have_last_) last_raw_.assign(raw);
          base = last_resolved_;
        }
      }
      // A token base the dictionary does not hold (the user's own "// [FUZZY_DUP]" text) leaves the line as
      // written; a literal base is used as it stands.
      const bool unknown_token = raw.starts_with('$') && base == raw;
      if (!base.empty() && !unknown_token) form = {true, base, patch};
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t KEPT_RAW = 4096;
  const Dictionary& dict_;
  uint64_t cap_;
  SizeEstimator est_;
  std::string last_raw_, last_resolved_;
  bool have_last_ = false;
};

// Ranges of a text and what replaces them, collected in order and applied at once: in place when no
// replacement is longer than its range, or none shorter, as a copy of a large text costs a fresh page per 4 KiB.
class Splices {
 public:
  // Replaces [start, end) of the text, after every range added before; equal text is no change.
  void add(std::string_view text, size_t start, size_t end, std::string replacement) {
    if (text.substr(start, end - start) == replacement) return;
    const int64_t grown = static_cast<int64_t>(replacement.size()) - static_cast<int64_t>(end - start);
    grows_ |= grown > 0;
    shrinks_ |= grown < 0;
    delta_ += grown;
    changes_.push_back({start, end, std::move(replacement)});
  }
  // Rebuilt size less the original, so far.
  int64_t delta() const { return delta_; }

  // `extra`: bytes the caller adds after, room for which a copy reserves. `kept`: ranges of the text no change
  // touches, moved to where they stand after the changes.
  void apply(std::string& text, size_t extra = 0, Ranges* kept = nullptr) {
    if (kept) {
      size_t c = 0;
      int64_t shift = 0;
      for (auto& [start, end] : *kept) {
        for (; c < changes_.size() && changes_[c].end <= start; ++c)
          shift += static_cast<int64_t>(changes_[c].line.size()) - static_cast<int64_t>(changes_[c].end - changes_[c].start);
        start = static_cast<size_t>(static_cast<int64_t>(start) + shift);
        end = static_cast<size_t>(static_cast<int64_t>(end) + shift);
      }
    }
    if (changes_.empty()) {
    } else if (!grows_) {
      // Forward: the write position never passes the read position.
      size_t w = changes_.front().start, r = w;
      for (const Change& c : changes_) {
        std::memmove(text.data() + w, text.data() + r, c.start - r);
        w += c.start - r;
        std::memcpy(text.data() + w, c.line.data(), c.line.size());
        w += c.line.size();
        r = c.end;
      }
      std::memmove(text.data() + w, text.data() + r, text.size() - r);
      text.resize(w + (text.size() - r));
    } else if (!shrinks_) {
      // Backward from the end of the longer text: the write position never falls behind the read position.
      size_t r = text.size();
      text.resize(text.size() + static_cast<size_t>(delta_));
      size_t w = text.size();
      for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
        const size_t tail = r - c->end;
        std::memmove(text.data() + w - tail, text.data() + c->end, tail);
        w -= tail;
        std::memcpy(text.data() + w - c->line.size(), c->line.data(), c->line.size());
        w -= c->line.size();
        r = c->start;
      }
    } else {
      std::string out;
      out.reserve(static_cast<size_t>(static_cast<int64_t>(text.size()) + delta_) + extra);
      advise_huge_pages(out);
      size_t r = 0;
      for (const Change& c : changes_) {
        out.append(text, r, c.start - r);
        out += c.line;
        r = c.end;
      }
      out.append(text, r, std::string::npos);
      text = std::move(out);
    }
    changes_.clear();
  }

 private:
  struct Change {
    size_t start, end;
    std::string line;
  };
  std::vector<Change> changes_;
  int64_t delta_ = 0;
  bool grows_ = false, shrinks_ = false;
};

// Rebuilds fuzzy-duplicate lines; every output line ends with a line feed. Only the marker lines are taken one
// by one and spliced into the text.
Result<std::string> rebuild_fuzzy_lines(std::string text, const Dictionary& dict, uint64_t cap,
                                        const Ranges* shielded = nullptr) {
  Splices splices;
  FuzzyLines fuzzy(dict, cap);
  std::string rebuilt;
  size_t pos = 0;  // end of the last marker line
  size_t range = 0;
  for (size_t hit = find_marker(text); hit != std::string::npos; hit = find_marker(text, pos)) {
    const size_t before = text.rfind('\n', hit);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    const size_t nl = text.find('\n', hit);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (meets_ranges(shielded, range, start, end)) {  // a Marker value's line stays as it is
      in_ranges(shielded, range, start);
      pos = end;
      if (pos >= text.size()) break;
      continue;
    }
    const std::string_view line = std::string_view(text).substr(start, (nl == std::string::npos ? text.size() : nl) - start);
    const uint64_t before_line = static_cast<uint64_t>(static_cast<int64_t>(start) + splices.delta());
    FuzzyLines::Form form;
    if (auto failure = fuzzy.read(line, form)) return *std::move(failure);
    if (form.rebuilt && form.patch.empty() && form.base.data() >= line.data() &&
        form.base.data() + form.base.size() <= line.data() + line.size()) {
      // The line becomes a stretch of itself: what stands around it goes, the stretch stays where it is.
      if (before_line + form.base.size() + 1 > cap) return too_large(before_line + form.base.size() + 1, cap);
      const size_t kept = static_cast<size_t>(form.base.data() - text.data());
      splices.add(text, start, kept, std::string());
      splices.add(text, kept + form.base.size(), end, "\n");
    } else {
      rebuilt.clear();
      rebuilt.reserve(line.size() + 1);  // a patched line is seldom longer than the line it stood on
      if (auto failure = fuzzy.append(line, rebuilt, before_line)) return *std::move(failure);
      splices.add(text, start, end, std::move(rebuilt));
      rebuilt = std::string();
    }
    pos = end;
    if (pos >= text.size()) break;
  }
  const bool end_line = pos < text.size() && text.back() != '\n';
  const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(text.size()) + splices.delta()) + (end_line ? 1 : 0);
  if (size > cap) return too_large(size, cap);
  splices.apply(text, end_line ? 1 : 0);
  if (end_line) text += '\n';
  return text;
}

}  // namespace

Result<std::string> finish_text(std::string text, const Dictionary& dict, uint64_t cap, const FinishForms* known,
                                const TokenTable* table, Ranges shielded) {
  FinishForms forms;
  if (known) {
    forms = *known;
  } else {
    size_t from = 0;
    for (const auto& [start, end] : shielded) {
      forms.add(std::string_view(text).substr(from, start - from));
      from = end;
    }
    forms.add(std::string_view(text).substr(from));
  }
  const bool tags = forms.tags;
  // Expanding tokens never takes the marker apart: it holds no token character next to a "$".
  const bool fuzzy = forms.fuzzy;
  if (!tags && !fuzzy) return text;
  const Ranges* kept = shielded.empty() ? nullptr : &shielded;
  if (!tags) return rebuild_fuzzy_lines(std::move(text), dict, cap, kept);
  {
    SizeEstimator est(dict, cap, table);
    if (est.text_size(text) > cap) return too_large(UINT64_MAX, cap);
  }
  // A line holding a "$" ("$PL" before the line end is a tag, as before a line feed in the whole text): its tags
  // restored and its tokens expanded, with its end, appended to `out`.
  auto rebuild_line = [&](std::string_view line, std::string_view end, std::string& out) {
    append_tags_and_tokens(std::string_view(line.data(), line.size() + (end.starts_with('\r') ? 1 : 0)), dict, out);
    if (end.ends_with('\n')) out += '\n';
  };
  if (!fuzzy) {
    // Only the lines holding a "$" change: they are spliced into the text; where no token resolves, only the tags.
    Splices splices;
    bool late_marker = false;
    const std::string_view all(text);
    std::string region;
    size_t range = 0;
    for (size_t pos = 0; pos < all.size();) {
      const size_t hit = all.find('$', pos);
      if (hit == std::string_view::npos) break;
      const size_t before = all.rfind('\n', hit);
      const size_t start = before == std::string_view::npos || before < pos ? pos : before + 1;
      const size_t nl = all.find('\n', hit);
      pos = nl == std::string_view::npos ? all.size() : nl + 1;
      if (meets_ranges(kept, range, start, pos)) {
        in_ranges(kept, range, start);
        continue;
      }
      utils::for_each_line_with_end(all.substr(start, pos - start), [&](std::string_view line, std::string_view end) {
        const std::string_view full(line.data(), line.size() + (end.starts_with('\r') ? 1 : 0));
        const size_t at = static_cast<size_t>(full.data() - all.data());
        if (only_tags_change(full, dict)) {
          for_each_tag(full, [&](size_t tag) {
            splices.add(all, at + tag, at + tag + TAG.size(), std::string(TAG_TEXT));
          });
          return true;
        }
        region.clear();
        rebuild_line(line, end, region);
        late_marker = late_marker || find_marker(region) != std::string::npos;
        splices.add(all, at, at + line.size() + end.size(), std::move(region));
        region = std::string();
        return true;
      });
    }
    splices.apply(text, 0, kept ? &shielded : nullptr);
    if (late_marker) return rebuild_fuzzy_lines(std::move(text), dict, cap, kept);
    return text;
  }
  // Tags and fuzzy-duplicate lines: the lines holding a "$" or a marker are rebuilt and spliced into the text, and
  // every line ends with a line feed. The size of the text so far is counted as if it were copied line by line.
  Splices splices;
  FuzzyLines fuzzy_lines(dict, cap);
  std::optional<RehydrationError> failure;
  uint64_t out_size = 0;
  std::string region;  // what the lines of one hit become
  std::string resolved;
  auto finish_line = [&](std::string_view line, std::string_view end) {
    resolved.clear();
    rebuild_line(line, end, resolved);
    if (region.empty() && find_marker(resolved) == std::string::npos) {
      // No marker: the fuzzy rebuild would give its lines back as they are, each ended; taken over whole.
      // Each line ended: the text's size and one more when its last line has no end. Walked line by line only
      // past the cap, to name the size at the first line beyond it.
      const bool unended = !resolved.empty() && resolved.back() != '\n';
      if (out_size + resolved.size() + (unended ? 1 : 0) > cap) {
        uint64_t size = out_size;
        utils::for_each_line_keep_cr(resolved, [&](std::string_view piece) {
          size += piece.size() + 1;
          if (size > cap) failure = too_large(size, cap);
          return !failure;
        });
        if (failure) return false;
      }
      region.swap(resolved);
      if (!region.empty() && region.back() != '\n') region += '\n';
      return true;
    }
    // A token's text may hold line feeds: the fuzzy rebuild goes by the lines of the expanded text.
    utils::for_each_line_keep_cr(resolved, [&](std::string_view piece) {
      failure = fuzzy_lines.append(piece, region, out_size);
      return !failure;
    });
    return !failure;
  };
  // Whole lines that stay as they are. The fuzzy rebuild checks the size after each line: a failure names the
  // size at the first line past the cap.
  auto copy_lines = [&](std::string_view lines) -> std::optional<RehydrationError> {
    const uint64_t before = out_size;
    out_size += lines.size();
    if (out_size <= cap) return std::nullopt;
    const size_t nl = before >= cap ? 0 : lines.find('\n', cap - before);
    return too_large(nl == std::string_view::npos ? out_size + 1 : before + nl + 1, cap);
  };
  const std::string_view all(text);
  size_t pos = 0;  // start of the text not yet gone through, a line start
  size_t dollar = all.find('$'), marker = find_marker(all);
  size_t range = 0;
  while (pos < all.size()) {
    if (dollar < pos) dollar = all.find('$', pos);
    if (marker < pos) marker = find_marker(all, pos);
    const size_t hit = std::min(dollar, marker);
    if (hit == std::string_view::npos) break;
    const size_t before = all.rfind('\n', hit);
    const size_t start = before == std::string_view::npos || before < pos ? pos : before + 1;
    if (auto failure = copy_lines(all.substr(pos, start - pos))) return *std::move(failure);
    const size_t nl = all.find('\n', hit);
    pos = nl == std::string_view::npos ? all.size() : nl + 1;
    if (meets_ranges(kept, range, start, pos)) {  // a Marker value's line is kept as it stands
      in_ranges(kept, range, start);
      if (auto failure = copy_lines(all.substr(start, pos - start))) return *std::move(failure);
      continue;
    }
    region.clear();
    utils::for_each_line_with_end(all.substr(start, pos - start), finish_line);
    if (failure) return *std::move(failure);
    out_size += region.size();
    splices.add(all, start, pos, std::move(region));
    region = std::string();
  }
  bool end_line = false;
  if (pos < all.size()) {
    if (auto failure = copy_lines(all.substr(pos))) return *std::move(failure);
    // The fuzzy rebuild ends every line, the last one too.
    if (all.back() != '\n') {
      end_line = true;
      ++out_size;
      if (out_size > cap) return too_large(out_size, cap);
    }
  }
  splices.apply(text, end_line ? 1 : 0);
  if (end_line) text += '\n';
  return text;
}

}  // namespace mossglint::core::rehydration_pipeline

#include "core/compression_pipeline/chunk_worker.h"

#include <algorithm>
#include <chrono>
#include <memory_resource>

#include "core/compression_pipeline/kept_buffers.h"
#include "core/compression_pipeline/slice_output.h"
#include "core/rehydration_pipeline/shield.h"
#include "core/terminal/drawing.h"
#include "core/text_slicer/methods.h"

namespace mossglint::core::compression_pipeline {
namespace {

using compression::Token;
using plugin_dispatcher::CompressResult;
using stream_reader::SliceInput;
using text_slicer::Slice;

constexpr size_t WORKER_TOKEN_ROOM = 16384;
// Tokens a worker that writes JSON holds before writing them: every worker in hand holds its list at once, and
// lists of 4,096 (up to 460 KB each) were 1.6 MB of a 4 MB call on 8 processors; 1,024 writes more, smaller runs
// at no measured cost.
constexpr size_t JSON_RUN_TOKENS = 1024;
constexpr size_t JSON_START_ROOM = 256;

// A chunk's line macros, found by census slot, or by text through the census (for the manager's macro calls).
class ChunkLineMacros final : public dictionary_manager::DictionaryManager::UntabledMacros {
 public:
  explicit ChunkLineMacros(const LineCensus& census) : census_(census) {}

  // Room for `expected` lines; before the first add.
  void reserve(size_t expected) {
    size_t size = 16;
    while (size < 2 * expected) size *= 2;
    table_.assign(size, 0);
  }

  const LineMacro* by_slot(size_t slot) const {
    if (table_.empty()) return nullptr;
    const uint64_t key = static_cast<uint64_t>(slot) + 1;
    for (size_t i = home(slot);; i = (i + 1) & (table_.size() - 1)) {
      const uint64_t cell = table_[i];
      if (cell == 0) return nullptr;
      if ((cell >> 32) == key) return &lines_[static_cast<uint32_t>(cell)];
    }
  }

  void add(size_t slot, std::string_view text, uint64_t id) {
    if (table_.empty()) reserve(0);
    if (2 * (lines_.size() + 1) > table_.size()) grow();
    place(slot, static_cast<uint32_t>(lines_.size()));
    lines_.push_back({text, id});
  }

  std::optional<uint64_t> find(std::string_view text) const override {
    if (lines_.empty() || text.size() < dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) return std::nullopt;
    const std::optional<size_t> slot = census_.find_added(LineCensus::hash(text));
    if (!slot) return std::nullopt;
    const LineMacro* line = by_slot(*slot);
    if (line == nullptr || line->text != text) return std::nullopt;
    return line->id;
  }

  std::vector<LineMacro> take() {
    std::vector<uint64_t>().swap(table_);
    return std::move(lines_);
  }

 private:
  size_t home(size_t slot) const {
    return static_cast<size_t>((static_cast<uint64_t>(slot) * 0x9E3779B97F4A7C15ULL) >> 20) & (table_.size() - 1);
  }
  void place(size_t slot, uint32_t index) {
    size_t i = home(slot);
    while (table_[i] != 0) i = (i + 1) & (table_.size() - 1);
    table_[i] = ((static_cast<uint64_t>(slot) + 1) << 32) | index;
  }
  void grow() {
    std::vector<uint64_t> old(table_.size() * 2, 0);
    old.swap(table_);
    for (uint64_t cell : old)
      if (cell != 0) place(static_cast<size_t>((cell >> 32) - 1), static_cast<uint32_t>(cell));
  }

  const LineCensus& census_;
  std::vector<LineMacro> lines_;
  std::vector<uint64_t> table_;  // (slot + 1) << 32 | index in lines_; 0 is empty
};

// Whether a token views bytes of `s` (its whole capacity, so no view into it is missed).
bool views_into(const compression::TokenText& text, const std::string& s) {
  if (!text.is_view()) return false;
  const std::less<const char*> before;
  const char* p = text.str().data();
  return !before(p, s.data()) && before(p, s.data() + s.capacity() + 1);
}

bool views_into(const Token& t, const std::string& s) {
  switch (t.kind()) {
    case Token::Kind::Text: return views_into(t.get_if<Token::Text>()->text, s);
    case Token::Kind::DictRef: return views_into(t.get_if<Token::DictRef>()->token, s);
    case Token::Kind::Marker: return views_into(t.get_if<Token::Marker>()->value, s);
    case Token::Kind::Diff: {
      const auto* d = t.get_if<Token::Diff>();
      return views_into(d->base, s) || views_into(d->patch, s);
    }
    case Token::Kind::Repeat: {
      const auto* r = t.get_if<Token::Repeat>();
      return r->token && views_into(*r->token, s);
    }
  }
  return true;
}

bool any_views_into(const std::vector<Token>& tokens, const std::string& s) {
  for (const Token& t : tokens)
    if (views_into(t, s)) return true;
  return false;
}

// One chunk's worker. Tokens view the chunk text, the arena or slice texts held in `held_` until the chunk
// is fused; only then are they copied, once, into owned strings of exact size.
class ChunkWorker {
 public:
  ChunkWorker(const RoadShared& road, const SliceInput& chunk, std::string_view text, uint64_t line_count,
              const LineCensus& census, std::vector<uint32_t> codes,
              const std::optional<timestamp_converter::UtcDateTime>& base, bool text_kept)
      : road_(road),
        chunk_(chunk),
        census_(census),
        line_macros_(census),
        text_(text),
        manager_(dictionary_manager::DictionaryManager::create_local(*road.manager)),
        dictionary_(manager_),
        dedup_(road.config.dedup_settings),
        slicer_(road.config.suppress_newline_slices, road.config.slicer_mode, manager_),
        line_mode_(road.config.slicer_mode == 0),
        // As on the sequential road: between slices the input's own bytes are written back.
        keep_structure_(!line_mode_ && road.config.suppress_newline_slices),
        shield_(road.dispatcher.plugins()),
        shielding_(keep_structure_ && shield_.look_at(text)) {
    (void)line_count;
    if (base) timestamps_.seed(*base);
    slicer_.set_views_input(true);  // lines view text_, which outlives every token until the chunk is fused
    codes_ = std::move(codes);
    const auto refs = static_cast<size_t>(std::count_if(codes_.begin(), codes_.end(), [](uint32_t c) { return c != 0; }));
    // Repeated lines are numbered here rather than stored in the manager when their text outlives the join: the
    // call's input, or the chunk's own text (unwrapped or masked) kept with its result.
    lines_untabled_ = text_kept || text_.data() == chunk_.content.data();
    if (lines_untabled_ && refs > 0) {
      line_macros_.reserve(refs);
      manager_->set_untabled(&line_macros_);
    }
    // Every repeat becomes a token of its own: room for them all at once, so the list never grows by copying
    // (freed copies stay resident once the allocator keeps large blocks on its heap). Written as JSON, the list
    // is written out every JSON_RUN_TOKENS tokens, and it grows from a little room: most chunks hold far fewer
    // tokens (a summarised log a few dozen), and room for all of them on every worker at once was 3.5 MiB of a
    // 1 MiB call's peak on 8 processors.
    tokens_.reserve(road.write_json ? JSON_START_ROOM : WORKER_TOKEN_ROOM + refs);
  }

  void continue_hunk(const utils::HunkCounts& hunk) {
    if (hunk.open()) slicer_.continue_hunk(hunk);
  }

  void continue_reading(std::string_view saved) { slicer_.continue_reading(saved); }

  void set_around(std::string_view around, uint64_t offset) { slicer_.set_around(around, offset); }

  ChunkResult run() {
    uint64_t index = 0;
    size_t key_index = 0;
    for_each_piece(text_, [&](std::string_view piece, size_t start) {
      if (road_.write_json && tokens_.size() >= JSON_RUN_TOKENS) write_json(false);
      const bool had_line_feed = piece.back() == '\n';
      std::string_view stripped = piece;
      if (had_line_feed) stripped.remove_suffix(1);
      if (!stripped.empty() && stripped.back() == '\r') stripped.remove_suffix(1);
      // Carriage returns before a line feed all belong to the line's end (a pty writes a CRLF file's lines with
      // "\r\r\n"): the slices hold the line, its end is written back from the input.
      if (had_line_feed) stripped = core::terminal::without_line_end_crs(stripped);
      if (keep_structure_) lines_.emplace_back(start, stripped.size());
      const uint64_t i = index++;
      const uint64_t line = chunk_.line + i;
      const bool file_header = file_headers_.take(stripped, [&] {
        const size_t next = start + piece.size();
        return next < text_.size() ? text_.substr(next, text_.find('\n', next) - next) : std::string_view();
      });

      // A repeat of an earlier line of the input becomes a reference to a macro of the line's own bytes, so
      // it expands to exactly what was there (CRLF included).
      uint32_t code = 0;
      if (piece.size() >= dedup_engine::SharedDedupEngine::MIN_LINE_BYTES) {
        code = key_index < codes_.size() ? codes_[key_index] : 0;
        ++key_index;
      }
      // A line decompress would rewrite though no plugin wrote it goes out as it stands, in a Marker token (as
      // on the sequential road; never a macro, which decompress would expand where restorers see it).
      if (shielding_ && shield_.claims(piece)) {
        for (const Slice& slice : slicer_.flush()) process_slice(slice);
        slicer_.pass_over(stripped);
        emit_gap(start);
        tokens_.push_back(Token::marker_view(compression::MarkerKind::LogLine, piece));
        emitted_ = start + piece.size();
        drop_lines_through(i);
        return;
      }
      // A repeated hunk header, line of a hunk or line of a file header stays text: a reference would cut its hunk.
      if (piece.size() >= dedup_engine::SharedDedupEngine::MIN_LINE_BYTES && code != 0 &&
          (census_.state(code - 1) & LineCensus::REFUSED) == 0 && !file_header && !slicer_.hunk_line(stripped)) {
        if (keep_structure_) {
          // Read with its paragraph, as the sequential road reads it (a summariser given the pieces a reference
          // cut off read them otherwise); a reference only where its slice comes back as written.
          repeats_.push_back({i, start, piece.size(), stripped.size(), code - 1});
        } else {
          std::string token = line_macro(code - 1, piece);
          // Everything before this line goes out first: the open paragraph.
          for (const Slice& slice : slicer_.flush()) process_slice(slice);
          slicer_.pass_over(stripped);
          tokens_.push_back(Token::dict_ref(std::move(token)));
          return;
        }
      }
      SliceInput input{stripped, chunk_.offset + start, line, chunk_.source};
      slicer_.push_slices_by_mode(input, slices_);
      for (const Slice& slice : slices_) process_slice(slice);
      slices_.clear();
      if (keep_structure_) {
        // Lines before the open paragraph (or all pushed lines when none is open) can end no later slice.
        const std::optional<uint64_t> open = slicer_.open_paragraph_line();
        if (!open) drop_lines_through(i);
        else if (*open > chunk_.line) drop_lines_through(*open - chunk_.line - 1);
      }
      if (line_mode_ && had_line_feed) tokens_.push_back(Token::text_view("\n"));
    });
    for (const Slice& slice : slicer_.flush()) process_slice(slice);
    if (keep_structure_) emit_gap(text_.size());
    repeats_.clear();

    ChunkResult result;
    if (road_.write_json) {
      write_json(true);
      result.runs = std::move(runs_);
      result.estimate = estimate_;
    } else {
      result.tokens = CompressionPipeline::fuse_tokens_local(std::move(tokens_));
      for (Token& t : result.tokens) t.make_owned();
    }
    if (timestamps_.marked()) result.base = timestamps_.base();
    result.delta = std::move(delta_);
    manager_->set_untabled(nullptr);
    result.lines = line_macros_.take();
    result.manager = manager_;
    return result;
  }

 private:
  // The token of a repeated line in census slot `slot`: a macro of the line's own bytes. Numbered here when
  // the line is untabled; a text holding "$" (its tokens are renumbered one by one at the join) or one whose
  // slot another text took (equal hashes) is stored in the manager.
  std::string line_macro(size_t slot, std::string_view piece) {
    if (lines_untabled_ && piece.find('$') == std::string_view::npos) {
      const LineMacro* known = line_macros_.by_slot(slot);
      if (known == nullptr) {
        const auto [id, stored] = manager_->mint_untabled_macro(piece);
        if (!stored) line_macros_.add(slot, piece, id);
        return dictionary_engine::make_token(dictionary_engine::TokenKind::Macro, id);
      }
      if (known->text == piece) return dictionary_engine::make_token(dictionary_engine::TokenKind::Macro, known->id);
    }
    return dictionary_.add_macro(piece);
  }

 private:
  void process_slice(const Slice& slice) {
    // The pieces a shielded line cuts off a paragraph are read as the paragraph's first piece was, a piece the
    // slicer's limit cut off is offered to the plugin of the piece before first, and every other paragraph is ranked,
    // as on the sequential road: what else the chunk holds never decides how an output is read.
    const auto t0 = std::chrono::steady_clock::now();
    CompressResult result = road_.dispatcher.dispatch_in_paragraph(slice, dictionary_, dedup_, arena_, timestamps_,
                                                                   sticky_, paragraph_, &shield_);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    metrics::collect_dispatch_metrics_delta(delta_, result, std::chrono::duration_cast<metrics::Duration>(elapsed), 1,
                                            slice.id);
    if (keep_structure_ && place_in_input(slice, result)) return;
    if (slice.end_line >= chunk_.line) drop_repeats_through(slice.end_line - chunk_.line);
    append(slice, result);
  }

  // Writes the slice where its lines stand in the chunk text; false when it cannot be placed there.
  bool place_in_input(const Slice& slice, CompressResult& result) {
    if (slice.start_offset < chunk_.offset || slice.start_line < chunk_.line) return false;
    const uint64_t first = slice.start_offset - chunk_.offset;
    const uint64_t last_index = slice.end_line - chunk_.line;
    if (first < emitted_ || last_index < lines_first_ || last_index - lines_first_ >= lines_.size()) return false;
    const auto [line_start, line_len] = lines_[last_index - lines_first_];
    const uint64_t end = line_start + line_len;
    if (end < first || end > text_.size()) return false;
    emit_gap(first);
    if (result.tokens.empty()) {  // read with an earlier slice: it leaves no line, nor a line end, behind
      emitted_ = past_line_end(text_, end);
      drop_lines_through(last_index);
      return true;
    }
    if (is_unchanged(result, slice)) {
      emit_with_references(first, end, last_index);
    } else {
      const uint64_t first_index = slice.start_line - chunk_.line;
      LineSpans spans = first_index <= last_index && first_index >= lines_first_
                            ? LineSpans(lines_).subspan(first_index - lines_first_, last_index - first_index + 1)
                            : LineSpans();
      restore_line_ends(result.tokens, text_, first, end, spans, slice.text);
      refer_kept_repeats(result.tokens, last_index);
      append(slice, result);
    }
    emitted_ = std::max(emitted_, end);  // a reference ending the slice holds the line end too
    drop_lines_through(last_index);
    return true;
  }

  // The slice's bytes from `first` to `end` as written, each repeated line in them (up to chunk line `last_index`)
  // a reference to the line's macro, its line end included.
  void emit_with_references(uint64_t first, uint64_t end, uint64_t last_index) {
    uint64_t at = first;
    for (; next_repeat_ < repeats_.size() && repeats_[next_repeat_].index <= last_index; ++next_repeat_) {
      const Repeat& r = repeats_[next_repeat_];
      if (r.start < at) continue;
      if (r.start > at) tokens_.push_back(Token::text_view(text_.substr(at, r.start - at)));
      tokens_.push_back(Token::dict_ref(line_macro(r.slot, text_.substr(r.start, r.size))));
      at = r.start + r.size;
    }
    if (end > at) tokens_.push_back(Token::text_view(text_.substr(at, end - at)));
    emitted_ = at;
    drop_read_repeats();
  }

  // The repeated lines of a slice a plugin rewrote (those up to chunk line `last_index`) that its output keeps whole,
  // line end included, become references there, as many as the slice repeats each: the text decompress rebuilds
  // before any plugin restores its lines is the same.
  void refer_kept_repeats(std::vector<Token>& tokens, uint64_t last_index) {
    const size_t from = next_repeat_;
    while (next_repeat_ < repeats_.size() && repeats_[next_repeat_].index <= last_index) ++next_repeat_;
    struct Wanted {
      std::string_view piece;
      size_t slot;
      size_t left;  // occurrences still to refer
    };
    std::vector<Wanted> wanted;
    for (size_t k = from; k < next_repeat_; ++k)
      wanted.push_back({text_.substr(repeats_[k].start, repeats_[k].size), repeats_[k].slot, 1});
    if (wanted.empty()) return;
    // The slice's last line has no line end in the output (it follows as written): when that line is a repeat and
    // the output ends with it, the reference takes the end along.
    const Repeat last = repeats_[next_repeat_ - 1];
    bool tail = false;
    if (last.index == last_index && !tokens.empty()) {
      if (const compression::TokenText* text = tokens.back().as_text()) {
        const std::string_view s = text->str();
        const size_t nl = s.rfind('\n');
        const size_t at = nl == std::string_view::npos ? 0 : nl + 1;
        const bool line_start = at > 0 || tokens.size() == 1 ||
                                (tokens[tokens.size() - 2].as_text() && tokens[tokens.size() - 2].as_text()->str().ends_with('\n'));
        if (line_start && s.substr(at) == text_.substr(last.start, last.body)) {
          const std::string_view base = text->is_view() ? s : plugin_dispatcher::copy_to_arena(arena_, s);
          tokens.back() = Token::text_view(base.substr(0, at));
          tail = true;
          wanted.pop_back();
        }
      }
    }
    drop_read_repeats();
    // One entry per text, so a line is found by one binary search.
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.piece < b.piece; });
    size_t kept = 0;
    for (size_t k = 0; k < wanted.size(); ++k) {
      if (kept > 0 && wanted[kept - 1].piece == wanted[k].piece) ++wanted[kept - 1].left;
      else wanted[kept++] = wanted[k];
    }
    wanted.resize(kept);
    std::vector<Token> out;
    bool split = false;
    bool line_start = true;  // a slice's output starts at a line start
    for (size_t t = 0; t < tokens.size(); ++t) {
      const compression::TokenText* text = tokens[t].as_text();
      if (text == nullptr) {
        if (split) out.push_back(std::move(tokens[t]));
        line_start = false;
        continue;
      }
      const std::string_view s = text->str();
      std::string_view base;  // `s`, or its copy in the arena once the token is split
      size_t copied = 0;
      size_t at = line_start ? 0 : s.find('\n');
      if (!line_start && at != std::string_view::npos) ++at;
      for (size_t nl; at < s.size() && (nl = s.find('\n', at)) != std::string_view::npos; at = nl + 1) {
        const std::string_view line = s.substr(at, nl + 1 - at);
        const auto hit = std::lower_bound(wanted.begin(), wanted.end(), line,
                                          [](const Wanted& w, std::string_view l) { return w.piece < l; });
        if (hit == wanted.end() || hit->piece != line || hit->left == 0) continue;
        --hit->left;
        if (!split) {
          out.reserve(tokens.size() + 2);
          for (size_t k = 0; k < t; ++k) out.push_back(std::move(tokens[k]));
          split = true;
        }
        if (base.data() == nullptr) base = text->is_view() ? s : plugin_dispatcher::copy_to_arena(arena_, s);
        if (at > copied) out.push_back(Token::text_view(base.substr(copied, at - copied)));
        out.push_back(Token::dict_ref(line_macro(hit->slot, hit->piece)));
        copied = nl + 1;
      }
      line_start = s.empty() ? line_start : s.back() == '\n';
      if (base.data() != nullptr) {
        if (copied < s.size()) out.push_back(Token::text_view(base.substr(copied)));
      } else if (split) {
        out.push_back(std::move(tokens[t]));
      }
    }
    if (split) tokens = std::move(out);
    if (tail) {
      tokens.push_back(Token::dict_ref(line_macro(last.slot, text_.substr(last.start, last.size))));
      emitted_ = last.start + last.size;
    }
  }

  // Repeated lines up to chunk line `index` stay as their slice's plugin wrote them.
  void drop_repeats_through(uint64_t index) {
    while (next_repeat_ < repeats_.size() && repeats_[next_repeat_].index <= index) ++next_repeat_;
    drop_read_repeats();
  }

  void drop_read_repeats() {
    if (next_repeat_ < 1024 || next_repeat_ * 2 < repeats_.size()) return;
    repeats_.erase(repeats_.begin(), repeats_.begin() + static_cast<std::ptrdiff_t>(next_repeat_));
    next_repeat_ = 0;
  }

  // Lines up to `index` are written: no later slice can end in them, so their positions are let go (in
  // batches, so each line is moved at most once on average).
  void drop_lines_through(uint64_t index) {
    if (index < lines_first_) return;
    const uint64_t dead = std::min<uint64_t>(index + 1 - lines_first_, lines_.size());
    if (dead < 1024 || dead * 2 < lines_.size()) return;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dead));
    lines_first_ += dead;
  }

  void append(const Slice& slice, CompressResult& result) {
    // A paragraph's buffer is kept only while a token views it: most outputs view the arena or the chunk
    // text, and freeing the buffer now lets the next paragraph reuse it instead of growing the heap.
    if (slice.storage && any_views_into(result.tokens, *slice.storage)) held_.push_back(slice.storage);
    for (Token& t : result.tokens) tokens_.push_back(std::move(t));
  }

  // Writes the tokens so far as JSON while their views are alive (with `all` false, not a Text run at the end,
  // which the next tokens may continue): a run takes a fraction of the tokens' memory, and the chunk's runs
  // are renumbered as text after the join. Adjacent texts are joined as they are written, not copied first.
  void write_json(bool all) {
    size_t end = tokens_.size();
    if (!all) {
      // Only tokens added since the last look are read: a chunk of texts alone (every slice given back as
      // text) was rescanned whole on every line.
      while (end > all_text_ && tokens_[end - 1].as_text()) --end;
      if (end == all_text_) {
        all_text_ = tokens_.size();
        return;
      }
    }
    if (end == 0) return;
    // Empty texts are left out, as fusing the list would.
    const auto kept = std::remove_if(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(end), [](const Token& t) {
      const compression::TokenText* text = t.as_text();
      return text != nullptr && text->size() == 0;
    });
    const std::span<const Token> head(tokens_.data(), static_cast<size_t>(kept - tokens_.begin()));
    estimate_ += tokens_size_estimate(head);
    runs_.push_back(compression::write_token_run(head, &RunBuffers::take));
    tokens_.erase(tokens_.begin(), tokens_.begin() + static_cast<std::ptrdiff_t>(end));
    all_text_ = tokens_.size();  // what is left is the run of texts after the last token written
    std::erase_if(held_, [&](const std::shared_ptr<const std::string>& s) { return !any_views_into(tokens_, *s); });
  }

  // The input bytes from the last written position up to `until` (line ends, blank lines).
  void emit_gap(uint64_t until) {
    if (until < emitted_) return;
    std::string_view gap = text_.substr(emitted_, until - emitted_);
    if (!gap.empty()) tokens_.push_back(Token::text_view(gap));
    emitted_ = until;
  }

  const RoadShared& road_;
  const SliceInput& chunk_;
  const LineCensus& census_;
  ChunkLineMacros line_macros_;  // repeated lines numbered in order but not stored in the manager
  bool lines_untabled_ = false;
  std::string_view text_;  // the chunk's text, unwrapped when it was an envelope
  std::pmr::monotonic_buffer_resource arena_{ArenaBlocks::FIRST_BLOCK, &ArenaBlocks::get()};
  std::vector<Token> tokens_;
  std::shared_ptr<dictionary_manager::DictionaryManager> manager_;  // this chunk's tokens, renumbered at the join
  dictionary_engine::DictionaryEngine dictionary_;
  dedup_engine::DedupEngine dedup_;
  text_slicer::TextSlicer slicer_;
  timestamp_converter::TimestampConverter timestamps_;
  plugin_dispatcher::StickySlot sticky_;     // the plugin of the slice before, for a piece the limit cut off
  plugin_dispatcher::StickySlot paragraph_;  // the plugin of the paragraph under way
  metrics::DispatchMetricsDelta delta_;
  const bool line_mode_;
  const bool keep_structure_;
  rehydration_pipeline::LineShield shield_;
  const bool shielding_;

  std::vector<Slice> slices_;
  std::vector<std::shared_ptr<const std::string>> held_;  // slice texts that tokens may view
  std::vector<compression::TokenRun> runs_;  // tokens already written, when the road writes JSON
  uint64_t estimate_ = 0;                    // tokens_size_estimate of the written tokens
  size_t all_text_ = 0;                      // tokens_[0, all_text_) are known to be texts
  std::vector<std::pair<uint64_t, uint64_t>> lines_;  // start and length of each line not yet written, line end excluded
  uint64_t lines_first_ = 0;                           // index in the chunk of lines_[0]
  utils::FileHeaderLines file_headers_;
  std::vector<uint32_t> codes_;    // per key line: 0, or 1 + its census slot when it repeats an earlier line
  // A repeated line read with its paragraph: chunk line index, start in text_, bytes with its line end, census slot.
  struct Repeat {
    uint64_t index;
    uint64_t start;
    uint64_t size;
    uint64_t body;  // bytes without the line end
    size_t slot;
  };
  std::vector<Repeat> repeats_;  // in input order; those from next_repeat_ on are still to be placed
  size_t next_repeat_ = 0;
  uint64_t emitted_ = 0;           // bytes of text_ already represented in the output
};

}  // namespace

ChunkResult run_chunk_worker(const RoadShared& road, const SliceInput& chunk, std::string_view text, uint64_t line_count,
                             const LineCensus& census, std::vector<uint32_t> codes,
                             const std::optional<timestamp_converter::UtcDateTime>& base,
                             const utils::HunkCounts& open_hunk, std::string_view reading, bool text_kept,
                             std::string_view around, uint64_t around_offset) {
  ChunkWorker worker(road, chunk, text, line_count, census, std::move(codes), base, text_kept);
  worker.continue_hunk(open_hunk);
  worker.continue_reading(reading);
  if (around.empty()) worker.set_around(text, chunk.offset);
  else worker.set_around(around, around_offset);
  return worker.run();
}

std::vector<Token> CompressionPipeline::fuse_tokens_local(std::vector<Token> tokens) {
  // In place: the fused list is never longer than the input, so no second list is held beside it.
  size_t out = 0;
  for (size_t i = 0; i < tokens.size();) {
    if (!tokens[i].as_text()) {
      if (out != i) tokens[out] = std::move(tokens[i]);
      ++out;
      ++i;
      continue;
    }
    size_t j = i, bytes = 0;
    for (; j < tokens.size() && tokens[j].as_text(); ++j) bytes += tokens[j].as_text()->size();
    if (bytes > 0) {
      // Joined at its exact size, so each run is allocated once.
      std::string joined;
      joined.reserve(bytes);
      for (size_t k = i; k < j; ++k) joined.append(tokens[k].as_text()->str());
      tokens[out++] = Token::text(std::move(joined));
    }
    i = j;
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(out), tokens.end());
  if (tokens.capacity() > 2 * tokens.size() + 1024) tokens.shrink_to_fit();  // a near-full list is not copied again
  return tokens;
}

}  // namespace mossglint::core::compression_pipeline

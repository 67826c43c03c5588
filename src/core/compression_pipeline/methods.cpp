#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>

#include "core/compression_pipeline/colour_removal.h"
#include "core/compression_pipeline/entry_references.h"
#include "core/compression_pipeline/entry_writeout.h"
#include "core/compression_pipeline/slice_output.h"
#include "core/compression_pipeline/types.h"
#include "core/metrics/dispatch_delta.h"
#include "core/rehydration_pipeline/shield.h"
#include "core/terminal/drawing.h"
#include "core/text_slicer/methods.h"

namespace mossglint::core::compression_pipeline {
namespace {

using compression::Token;
using plugin_dispatcher::CompressResult;
using stream_reader::SliceInput;
using stream_reader::StreamReader;
using text_slicer::Slice;

uint64_t token_estimate(const Token& token) {
  switch (token.kind()) {
    case Token::Kind::Text: return token.get_if<Token::Text>()->text.size();
    case Token::Kind::DictRef: return token.get_if<Token::DictRef>()->token.size();
    case Token::Kind::Marker: return token.get_if<Token::Marker>()->value.size() + 4;
    case Token::Kind::Diff: {
      const auto* d = token.get_if<Token::Diff>();
      return d->base.size() + d->patch.size() + 10;
    }
    case Token::Kind::Repeat: {
      const auto* r = token.get_if<Token::Repeat>();
      return 4 + (r->token ? token_estimate(*r->token) : 0);
    }
  }
  return 0;
}

uint64_t dictionary_bytes(const dictionary_engine::Dictionary& d) {
  if (d.paths.empty() && d.packages.empty() && d.macros.empty() && d.files.empty() && d.directories.empty() &&
      d.flags.empty() && d.aliases.empty() && d.custom.empty())
    return 0;  // most calls' dictionary
  uint64_t total = 0;
  for (const auto* map : {&d.paths, &d.packages, &d.macros, &d.files, &d.directories, &d.flags, &d.aliases})
    for (const auto& [k, v] : *map) total += k.size() + v.size();
  for (const auto& [name, map] : d.custom) {
    total += name.size();
    for (const auto& [k, v] : map) total += k.size() + v.size();
  }
  return total;
}

float ratio(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

// The line of `text` at `offset` (`len` bytes without its end) with its end, as the line iterator cut it.
std::string_view line_with_end(std::string_view text, uint64_t offset, uint64_t len) {
  size_t end = offset + len;
  if (text.substr(end, 2) == "\r\n") end += 2;
  else if (end < text.size() && (text[end] == '\n' || text[end] == '\r')) end += 1;
  return text.substr(offset, end - offset);
}

// The input lines of one chunk, so each slice can be mapped back to the bytes it came from.
struct ChunkLayout {
  std::string_view text;  // the (unwrapped) chunk text
  uint64_t offset = 0;    // chunk offset in the reader's text
  uint64_t first_line = 1;
  std::vector<std::pair<uint64_t, uint64_t>> lines;  // start and length of each line, line end excluded
  uint64_t emitted = 0;  // bytes of `text` already represented in the output
};

}  // namespace

std::string PipelineError::to_string() const {
  static constexpr std::string_view CODES[] = {
      "E_PIPELINE_STREAM:",     "E_PIPELINE_SLICER:", "E_PIPELINE_ANALYZER:", "E_PIPELINE_DISPATCHER:",
      "E_PIPELINE_DICTIONARY:", "E_PIPELINE_DEDUP:",  "E_PIPELINE_IO:",       "E_PIPELINE_CUSTOM:",
  };
  return std::string(CODES[static_cast<size_t>(kind)]) + detail;
}

uint64_t tokens_size_estimate(std::span<const Token> tokens) {
  uint64_t total = 0;
  for (const Token& t : tokens) total += token_estimate(t);
  return total;
}


// Whether `output` spells `input` byte for byte in Text and Marker tokens, with no dictionary entry.
bool is_input_as_written(const compression::CompressionOutput& output, std::string_view input) {
  if (dictionary_bytes(output.dictionary) != 0) return false;
  for (const Token& token : output.tokens) {
    std::string_view piece;
    if (const auto* text = token.get_if<Token::Text>()) piece = text->text.str();
    else if (const auto* marker = token.get_if<Token::Marker>()) piece = marker->value.str();
    else return false;
    if (!input.starts_with(piece)) return false;
    input.remove_prefix(piece.size());
  }
  return input.empty();
}

uint64_t estimate_tokens(uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0 ? 1 : 0); }

CompressionPipeline::CompressionPipeline(PipelineConfig config, plugin_dispatcher::PluginList plugins,
                                         metrics::MetricsCollector metrics)
    : CompressionPipeline(std::move(config), std::make_shared<const plugin_dispatcher::PluginDispatcher>(std::move(plugins)),
                          std::move(metrics)) {}

CompressionPipeline::CompressionPipeline(PipelineConfig config, plugin_dispatcher::SharedDispatcher plugins,
                                         metrics::MetricsCollector metrics)
    : config_(std::move(config)),
      manager_(dictionary_manager::DictionaryManager::create()),
      dispatcher_(std::move(plugins)),
      dictionary_(manager_),
      metrics_(std::move(metrics)) {}

PipelineResult CompressionPipeline::compress_str(std::string_view text) {
  return compress_stream(StreamReader::from_str(text));
}

bool CompressionPipeline::takes_parallel_road(const StreamReader& reader) const {
  return reader.text().size() >= std::max<uint64_t>(config_.parallel_threshold, 1) &&
         !config_.reorder_settings.reorder_logs;
}

compression::CompressionOutput CompressionPipeline::compress_output(const StreamReader& reader) {
  if (metrics_.config().enabled) metrics_.input_bytes = reader.text().size();
  metrics_.start_module("compression_pipeline");
  // Minted tokens must never equal token-like text the user wrote (the parallel road reads them on its workers).
  if (!takes_parallel_road(reader)) manager_->set_reserved_tokens(reader.text());
  compression::CompressionOutput output = takes_parallel_road(reader) ? parallel_road(reader) : sequential_road(reader);
  metrics_.end_module("compression_pipeline");
  return output;
}

PipelineResult CompressionPipeline::compress_stream(const StreamReader& reader) { return compress_output(reader); }

std::variant<std::string, PipelineError> CompressionPipeline::compress_str_json(std::string_view text, char* writable) {
  const StreamReader reader = StreamReader::from_str(text);
  if (!takes_parallel_road(reader)) return compression::write_output(compress_output(reader));
  if (metrics_.config().enabled) metrics_.input_bytes = reader.text().size();
  metrics_.start_module("compression_pipeline");
  std::string json;
  parallel_road(reader, &json, writable);
  metrics_.end_module("compression_pipeline");
  return json;
}

CompressResult CompressionPipeline::compress_one_slice(const Slice& slice, std::pmr::memory_resource& arena,
                                                       plugin_dispatcher::ForeignMarkers* guard,
                                                       plugin_dispatcher::StickySlot& sticky,
                                                       plugin_dispatcher::StickySlot& paragraph) {
  dedup_engine::DedupEngine dedup(config_.dedup_settings);
  return dispatcher_->dispatch_in_paragraph(slice, dictionary_, dedup, arena, timestamps_, sticky, paragraph, guard);
}

std::vector<Token> CompressionPipeline::merge_adjacent_tokens_static(std::vector<Token> tokens) {
  std::vector<Token> merged;
  merged.reserve(tokens.size());
  std::string run;  // the open run of Text tokens, appended in place
  bool in_run = false;
  auto close_run = [&] {
    if (in_run) merged.push_back(Token::text(std::move(run)));
    run = std::string();
    in_run = false;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& token = tokens[i];
    if (auto* text = token.get_if<Token::Text>()) {
      if (!in_run) {
        // The run's bytes are counted first: it is built in one allocation, not grown piece by piece.
        size_t bytes = text->text.str().size();
        size_t end = i + 1;
        for (; end < tokens.size(); ++end) {
          const auto* next = tokens[end].get_if<Token::Text>();
          if (!next) break;
          bytes += next->text.str().size();
        }
        if (end == i + 1) {
          run = std::move(text->text).take();
        } else {
          run = std::string();
          run.reserve(bytes);
          run.append(text->text.str());
        }
        in_run = true;
      } else {
        run.append(text->text.str());
      }
      continue;
    }
    close_run();
    merged.push_back(std::move(token));
  }
  close_run();
  return merged;
}

compression::CompressionOutput CompressionPipeline::sequential_road(const StreamReader& reader) {
  const auto start = std::chrono::steady_clock::now();
  timestamps_.reset();
  std::pmr::monotonic_buffer_resource arena;
  std::vector<Token> tokens;
  metrics::DispatchMetricsDelta delta;
  metrics_.start_module("plugin_dispatcher");

  text_slicer::TextSlicer slicer(config_.suppress_newline_slices, config_.slicer_mode, manager_);
  const bool line_mode = config_.slicer_mode == 0;
  const bool reorder = config_.reorder_settings.reorder_logs;
  // Between slices the input's own bytes are written back (see types.h). Line mode adds "\n" tokens
  // itself, and separator slices carry the line ends when suppression is off.
  const bool keep_structure = !line_mode && !reorder && config_.suppress_newline_slices;
  // Each chunk's paragraphs are closed before its text goes (see below): a paragraph views its lines, uncopied.
  slicer.set_views_input(keep_structure);
  uint64_t line_count = 0;
  // Reorderer output lines, alive while slices may view them (made only when reordering: an empty deque allocates).
  std::optional<std::deque<std::string>> reordered;
  if (reorder) reordered.emplace();
  if (reorder && !reorderer_) reorderer_.emplace(config_.reorder_settings);

  // Lines decompress would rewrite though no plugin wrote them go out as they stand, in Marker tokens: the
  // input's, and those that only became marker syntax through a plugin's rewrite.
  rehydration_pipeline::LineShield shield(dispatcher_->plugins());
  plugin_dispatcher::StickySlot paragraph;  // the plugin of the paragraph under way, for the pieces a shield cuts off
  plugin_dispatcher::StickySlot sticky;     // the plugin of the slice before, for a piece the slicer's limit cut off
  const bool timed = metrics_.config().enabled;  // the delta is read only into figures someone reads
  auto run_slice = [&](const Slice& slice) -> CompressResult {
    if (!timed) return compress_one_slice(slice, arena, &shield, sticky, paragraph);
    const auto t0 = std::chrono::steady_clock::now();
    CompressResult result = compress_one_slice(slice, arena, &shield, sticky, paragraph);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    metrics::collect_dispatch_metrics_delta(delta, result,
                                            std::chrono::duration_cast<metrics::Duration>(elapsed), 1, slice.id);
    return result;
  };
  // Text that follows Text joins it as it comes, as the output holds it: each piece is copied once, into the run
  // it extends, and makes no token of its own.
  auto push_text = [&](std::string_view piece) {
    if (!tokens.empty())
      if (auto* last = tokens.back().get_if<Token::Text>()) return last->text.append(piece);
    tokens.push_back(Token::text(std::string(piece)));
  };
  auto append_result = [&](CompressResult& result) {
    for (Token& t : result.tokens) {
      if (const compression::TokenText* text = t.as_text(); text && !tokens.empty() && tokens.back().as_text())
        push_text(text->str());
      else
        tokens.push_back(std::move(t).into_owned());
    }
  };
  auto emit_gap = [&](ChunkLayout& layout, uint64_t until) {
    std::string_view gap = layout.text.substr(layout.emitted, until - layout.emitted);
    if (!gap.empty()) push_text(gap);
    layout.emitted = until;
  };
  auto process_slice = [&](const Slice& slice, ChunkLayout* layout) {
    CompressResult result = run_slice(slice);
    if (layout != nullptr && slice.start_line >= layout->first_line) {
      const uint64_t first = slice.start_offset - layout->offset;
      const uint64_t last_index = slice.end_line - layout->first_line;
      if (slice.start_offset >= layout->offset && first >= layout->emitted && last_index < layout->lines.size()) {
        const auto [line_start, line_len] = layout->lines[last_index];
        const uint64_t end = line_start + line_len;
        if (end >= first && end <= layout->text.size()) {
          emit_gap(*layout, first);
          if (result.tokens.empty()) {  // read with an earlier slice: it leaves no line, nor a line end, behind
            layout->emitted = past_line_end(layout->text, end);
            return;
          }
          if (is_unchanged(result, slice)) {
            push_text(layout->text.substr(first, end - first));
          } else {
            const uint64_t first_index = slice.start_line - layout->first_line;
            LineSpans spans = first_index <= last_index
                                  ? LineSpans(layout->lines).subspan(first_index, last_index - first_index + 1)
                                  : LineSpans();
            restore_line_ends(result.tokens, layout->text, first, end, spans, slice.text);
            append_result(result);
          }
          layout->emitted = end;
          return;
        }
      }
    }
    append_result(result);
  };

  uint64_t colour_bytes = 0;
  // The whole input without colour and with secrets masked, as keep_input would make it again (a terminal
  // recording is replayed once, not twice).
  std::optional<StreamReader> ready;
  for (const SliceInput& chunk : reader.split_for_parallel(1)) {
    std::optional<std::string> inner = dispatcher_->unwrap_recursive(chunk.content);
    const bool as_kept = !inner && chunk.content.data() == reader.text().data() &&
                         chunk.content.size() == reader.text().size();
    colour_bytes += remove_colour(inner, chunk.content);
    if (auto masked = dispatcher_->mask_secrets(inner ? std::string_view(*inner) : chunk.content)) inner = std::move(masked);
    const bool changed = inner.has_value();
    // An unchanged chunk is read where it stands: the input outlives the call.
    StreamReader chunk_reader =
        inner ? StreamReader::from_str_owned(std::move(*inner)) : StreamReader::from_str(chunk.content);
    ChunkLayout layout{chunk_reader.text(), chunk.offset, chunk.line, {}, 0};
    ChunkLayout* tracked = keep_structure ? &layout : nullptr;
    if (!reorder) slicer.set_around(layout.text, chunk.offset);
    // Lines decompress would rewrite though no plugin wrote them go out as they stand, in Marker tokens.
    const bool shielding = tracked && shield.look_at(layout.text);
    auto lines = chunk_reader.iter_lines();
    uint64_t reorder_returned = 0;
    while (auto item = lines.next()) {
      ++line_count;
      if (reorder) {
        for (std::string& out : reorderer_->process_line(std::string(item->text))) {
          reordered->push_back(std::move(out));
          SliceInput input{reordered->back(), item->offset + chunk.offset, chunk.line + reorder_returned, nullptr};
          ++reorder_returned;
          for (const Slice& slice : slicer.push_slices_by_mode(input)) process_slice(slice, nullptr);
        }
        continue;
      }
      // Carriage returns before a line feed all belong to the line's end (a pty writes a CRLF file's lines with
      // "\r\r\n"; the iterator takes one): the slices hold the line, its end is written back from the input.
      const std::string_view content = terminal::without_line_end_crs(item->text);
      if (tracked) layout.lines.emplace_back(item->offset, content.size());
      if (shielding) {
        const std::string_view whole = line_with_end(layout.text, item->offset, item->text.size());
        if (shield.claims(whole)) {
          for (const Slice& slice : slicer.flush()) process_slice(slice, tracked);
          slicer.pass_over(content);
          emit_gap(layout, item->offset);
          tokens.push_back(Token::marker(compression::MarkerKind::LogLine, std::string(whole)));
          layout.emitted = item->offset + whole.size();
          continue;
        }
      }
      SliceInput input{content, item->offset + chunk.offset, item->line + chunk.line - 1, nullptr};
      for (const Slice& slice : slicer.push_slices_by_mode(input)) process_slice(slice, tracked);
      if (line_mode && item->offset + item->text.size() < layout.text.size()) push_text("\n");
    }
    if (tracked) {
      // The chunk's text ends with it: close the open paragraph while its bytes are still here.
      for (const Slice& slice : slicer.flush()) process_slice(slice, tracked);
      emit_gap(layout, layout.text.size());
    }
    slicer.set_around({}, 0);
    if (as_kept && changed) ready.emplace(std::move(chunk_reader));
  }
  if (reorder) {
    uint64_t returned = 0;
    for (std::string& out : reorderer_->flush()) {
      reordered->push_back(std::move(out));
      SliceInput input{reordered->back(), 0, ++returned, nullptr};
      for (const Slice& slice : slicer.push_slices_by_mode(input)) process_slice(slice, nullptr);
    }
  }
  for (const Slice& slice : slicer.flush()) process_slice(slice, nullptr);

  metrics_.end_module("plugin_dispatcher");
  metrics::apply_dispatch_metrics_delta(metrics_, delta);

  if (metrics_.config().enabled) metrics_.lines += line_count;
  const uint64_t estimate = tokens_size_estimate(tokens);
  compression::CompressionOutput output =
      assemble_output(std::move(tokens), estimate, reader.text().size(), line_count, start, timestamps_.base());
  if (saves_nothing(output, reader.text(), colour_bytes)) {
    if (ready) {
      keep_input(output, ready->text(), false, true, true);
    } else {
      keep_input(output, reader.text());
    }
  }
  return output;
}

bool CompressionPipeline::saves_nothing(const compression::CompressionOutput& output, std::string_view input,
                                        uint64_t colour_bytes) const {
  if (!config_.keep_input_when_larger) return false;
  const uint64_t measured = output.metadata.compressed_size + colour_bytes;
  if (measured != output.metadata.original_size) return measured > output.metadata.original_size;
  return colour_bytes > 0 || !is_input_as_written(output, input);
}

void CompressionPipeline::keep_input(compression::CompressionOutput& output, std::string_view input, bool view,
                                     bool plain, bool ready) const {
  // Masked values never come back, whichever form the result takes.
  std::optional<std::string> masked = plain || ready ? std::nullopt : colour_removed(input);
  if (!ready) {
    if (auto m = dispatcher_->mask_secrets(masked ? std::string_view(*masked) : input)) masked = std::move(m);
  }
  output.tokens.clear();
  output.dictionary = {};
  const std::string_view text = masked ? std::string_view(*masked) : input;
  const bool changed = ready || masked;
  auto piece = [&](size_t from, size_t to) {
    if (to > from) output.tokens.push_back(view && !changed ? Token::text_view(text.substr(from, to - from))
                                                           : Token::text(std::string(text.substr(from, to - from))));
  };
  // Lines decompress would rewrite though no plugin wrote them go out in Marker tokens, as on the compacting road.
  rehydration_pipeline::LineShield shield(dispatcher_->plugins());
  size_t emitted = 0;
  if (shield.look_at(text)) {
    for (size_t pos = 0; pos < text.size();) {
      const size_t nl = text.find('\n', pos);
      const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
      const std::string_view line = text.substr(pos, next - pos);
      if (shield.claims(line)) {
        piece(emitted, pos);
        output.tokens.push_back(Token::marker(compression::MarkerKind::LogLine, std::string(line)));
        emitted = next;
      }
      pos = next;
    }
  }
  if (emitted == 0 && masked) {
    output.tokens.push_back(Token::text(std::move(*masked)));
  } else if (emitted == 0 && ready) {
    output.tokens.push_back(Token::text(std::string(text)));  // one token, as above, even when empty
  } else {
    piece(emitted, text.size());
  }
  fill_sizes(output.metadata, tokens_size_estimate(output.tokens));
  // No relative time is left in the text.
  output.metadata.base_timestamp.reset();
}

void CompressionPipeline::fill_sizes(compression::CompressionMetadata& meta, uint64_t compressed_size) {
  meta.compressed_size = compressed_size;
  meta.original_tokens = estimate_tokens(meta.original_size);
  meta.compressed_tokens = estimate_tokens(meta.compressed_size);
  meta.token_savings = meta.original_tokens > meta.compressed_tokens ? meta.original_tokens - meta.compressed_tokens : 0;
  meta.compression_ratio = ratio(meta.compressed_size, meta.original_size);
  meta.token_ratio = ratio(meta.compressed_tokens, meta.original_tokens);
}

compression::CompressionOutput CompressionPipeline::assemble_output(
    std::vector<Token> tokens, uint64_t estimate, uint64_t original_size, uint64_t slice_count,
    std::chrono::steady_clock::time_point start, const std::optional<timestamp_converter::UtcDateTime>& base,
    uint64_t listed_bytes, std::optional<dictionary_engine::Dictionary> dictionary) {
  // The dictionary is made in its place in the output (its eight maps are neither moved nor assigned). Without
  // `dictionary` the call is over: the texts move into the output instead of being held twice.
  compression::CompressionOutput output =
      dictionary ? compression::CompressionOutput{std::move(tokens), std::move(*dictionary), {}}
                 : compression::CompressionOutput{std::move(tokens), manager_->take_snapshot(), {}};
  if (metrics_.config().enabled) metrics_.output_bytes = estimate;
  if (!dictionary) {
    const auto& d = output.dictionary;
    // A call that minted nothing has no entry to drop or write out.
    if (!d.paths.empty() || !d.packages.empty() || !d.macros.empty() || !d.directories.empty() || !d.flags.empty()) {
      EntryReferences refs(output.dictionary);
      refs.add_tokens(output.tokens);
      drop_unreferenced(output.dictionary, std::move(refs));
      estimate += write_out_unpaid_entries(output.tokens, output.dictionary, dispatcher_->plugins());
    }
    if (metrics_.config().enabled) metrics_.output_bytes = estimate;
  }

  auto& meta = output.metadata;
  meta.original_size = original_size;
  fill_sizes(meta, estimate + dictionary_bytes(output.dictionary) + listed_bytes);
  meta.slice_count = slice_count;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  meta.processing_time_ms =
      static_cast<compression::u128>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  meta.order_info = std::nullopt;
  if (base) meta.base_timestamp = timestamp_converter::format_rfc3339(*base);
  return output;
}

}  // namespace mossglint::core::compression_pipeline

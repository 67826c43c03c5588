// Collection walk and the plugin operations.
#include <array>
#include <cstdint>
#include <optional>

#include "core/utils/json_value.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/cloud_log_plugin/records.h"
#include "plugins/cloud_log_plugin/types.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/signal_lines.h"

namespace mossglint::plugins::cloud_log_plugin {
namespace {

using core::utils::trim;

constexpr size_t DETECT_LINES = 12;

// The text up to the end of its 12th line.
std::string_view head_lines(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text;
    pos = nl + 1;
  }
  return text.substr(0, pos);
}

// A line of a table drawn with bars or corners ("| a | b |", "+---+").
bool is_table_line(std::string_view t) { return !t.empty() && (t.front() == '|' || t.front() == '+'); }

// The rule row under a table's header: bars or corners, dashes, colons and blanks ("|---|:--:|", "+-----+").
bool is_table_rule_row(std::string_view t) {
  return t.size() >= 2 && is_table_line(t) && t.find_first_not_of("|+-=: \t") == std::string_view::npos &&
         t.find_first_of("-=") != std::string_view::npos;
}

}  // namespace

bool ForeignTable::takes(std::span<const std::string_view> lines, size_t i) {
  // A line led by a printable ASCII byte other than a bar or a corner is no table line, trimmed or not.
  if (i < lines.size() && !lines[i].empty()) {
    const auto first = static_cast<unsigned char>(lines[i][0]);
    if (first > 0x20 && first < 0x80 && first != '|' && first != '+') {
      in_table_ = open_ = false;
      return false;
    }
  }
  auto line = [&](size_t k) { return k < lines.size() ? trim(lines[k]) : std::string_view(); };
  const std::string_view t = line(i);
  if (!is_table_line(t)) {
    in_table_ = open_ = false;
    return false;
  }
  if (in_table_) return open_;
  in_table_ = true;
  // A bordered table, from its first line to its last: the rows of a piece cut from it read as such a table too.
  for (size_t k = i; k < lines.size() && is_table_line(line(k)); ++k)
    if (line(k).front() == '+' && is_table_rule_row(line(k))) return open_ = true;
  // The table's first line: its header row, or a rule row above it. A header row over a rule row is a log
  // query's only when it names a provider's own column.
  const size_t h = is_table_rule_row(t) ? i + 1 : i;
  const std::string_view header = line(h);
  // Rows without such a header: another tool's when a record would lose some of a row's cells.
  if (header.size() < 2 || header.front() != '|' || header.back() != '|' || !is_table_rule_row(line(h + 1)))
    return open_ = header.size() >= 2 && header.front() == '|' && header.back() == '|' && !pipe_row_kept_whole(header);
  auto cells = split_pipe_cells(header);
  if (!cells || cells->size() < 2) return false;
  auto log_header = parse_pipe_header(header);
  open_ = !log_header || !names_provider_column(*log_header);
  return open_;
}

namespace {

// The parse ratio score, or nothing once more than `max_misses` of the lines read are no record. `time_word`:
// whether the text may hold "time" in any case; without it only a line with a quote can be a CSV header.
std::optional<float> parse_ratio_score(std::string_view text, bool may_be_command, uint32_t max_misses,
                                       bool time_word = true) {
  // Each line is trimmed once it is read (the walk often stops early); ForeignTable trims the lines it looks
  // ahead at itself.
  std::array<std::string_view, DETECT_LINES> head;
  size_t count = 0;
  core::utils::for_each_line(text, [&](std::string_view line) {
    head[count++] = line;
    return count < DETECT_LINES;
  });
  const std::span<const std::string_view> lines(head.data(), count);
  uint32_t seen = 0, parsed = 0;
  std::optional<Cells> headers;
  ForeignTable foreign;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view t = head[i] = trim(head[i]);
    const bool table = foreign.takes(lines, i);
    if (t.empty()) continue;
    ++seen;
    if (!table) {
      std::optional<Cells> h;
      if (time_word || t.find('"') != std::string_view::npos) h = parse_csv_header(t);
      if (h) {
        headers = std::move(h);
        ++parsed;
      } else if (parse_cloud_record(t, headers ? &*headers : nullptr, may_be_command)) {
        ++parsed;
      }
    }
    if (seen - parsed > max_misses) return std::nullopt;
  }
  if (seen == 0) return 0.0f;
  return static_cast<float>(parsed) / static_cast<float>(seen) * 0.5f;
}

}  // namespace

float detect_parse_ratio_score(std::string_view text, bool may_be_command) {
  return *parse_ratio_score(text, may_be_command, UINT32_MAX);
}

namespace {

CloudDetection detection_of(float hints, float ratio) {
  float sum = 0.0f;
  sum += hints;
  sum += ratio;
  return {sum >= 0.35f, std::min(sum, 1.0f)};
}

}  // namespace

CloudDetection detect_cloud_log(std::string_view text) {
  return detection_of(detect_hint_scores(text), detect_parse_ratio_score(text));
}

CloudDetection detect_cloud_log(const core::text_slicer::Slice& slice) {
  return detection_of(detect_hint_scores(slice),
                      detect_parse_ratio_score(slice.text, may_hold_cloud_command_line(slice)));
}

namespace {

// Without a hint a match needs a ratio score of 0.35, seven lines in ten read as records: four lines of the twelve
// read that are none rule it out (8 / 12 * 0.5 < 0.35), so the rest is not parsed.
constexpr uint32_t MISSES_WITHOUT_HINT = 3;

// Every CSV header's time column names "time".
const core::text_slicer::DetectWords TIME_WORD(core::text_slicer::DetectWords::Case::Folded, {"time"});

// detect_cloud_log's answer wherever it matches; no match, unscored, where it cannot.
CloudDetection detect_cloud_log_bounded(const core::text_slicer::Slice& slice) {
  const float hints = detect_hint_scores(slice);
  const std::optional<float> ratio = parse_ratio_score(slice.text, may_hold_cloud_command_line(slice),
                                                       hints == 0.0f ? MISSES_WITHOUT_HINT : UINT32_MAX,
                                                       slice.found(TIME_WORD));
  if (!ratio) return {false, 0.0f};
  return detection_of(hints, *ratio);
}

}  // namespace

bool update_collect_state_from_line(std::string_view raw, std::string_view trimmed, CloudCollectState& state,
                                    std::vector<std::string>& command_lines) {
  if (is_cloud_command_line(trimmed)) {
    command_lines.emplace_back(raw);
    return true;
  }
  auto hint_of = [](const Cells& cells) -> std::optional<std::string> {
    if (auto p = infer_provider_from_headers(cells)) return std::string(*p);
    return std::nullopt;
  };
  if (auto csv = parse_csv_header(trimmed)) {
    state.provider_hint = hint_of(*csv);
    state.csv_headers = std::move(csv);
    return true;
  }
  if (auto pipe = parse_pipe_header(trimmed)) {
    state.provider_hint = hint_of(*pipe);
    state.pipe_headers = std::move(pipe);
    return true;
  }
  if (auto hint = infer_provider_hint_from_pipe_line(trimmed)) state.provider_hint = std::string(*hint);
  return false;
}

std::optional<CloudRecord> try_collect_record_from_line(const CloudCollectState& state, std::string_view raw,
                                                        std::string_view trimmed) {
  if (state.pipe_headers)
    if (auto r = parse_pipe_record_with_headers(*state.pipe_headers, trimmed)) return r;
  return parse_cloud_record(raw, state.csv_headers ? &*state.csv_headers : nullptr);
}

CloudCollectOutput collect_cloud_records(std::string_view text) {
  CloudCollectOutput out;
  CloudCollectState state;
  const std::vector<std::string_view> lines = core::utils::lines_crlf(text);
  // Lines before this index are not joined into a multi-line row again: each line is tried in one row at most.
  size_t join_from = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view raw = lines[i];
    std::string_view t = trim(raw);
    if (state.foreign_table.takes(lines, i)) {
      out.unparsed_lines.emplace_back(raw);
      out.order.push_back(LineKind::Unparsed);
      continue;
    }
    size_t commands = out.command_lines.size();
    if (update_collect_state_from_line(raw, t, state, out.command_lines)) {
      if (out.command_lines.size() > commands) out.order.push_back(LineKind::Command);
      continue;
    }
    if (is_table_noise(t)) continue;
    // Under a CSV header a quoted cell may span lines (a traceback): the row runs on until its quotes close.
    if (state.csv_headers && i >= join_from) {
      CsvQuoteState quotes;
      quotes.feed(raw);
      if (!quotes.balanced()) {
        size_t end = i;
        while (!quotes.balanced() && end + 1 < lines.size()) {
          quotes.feed("\n");
          quotes.feed(lines[++end]);
        }
        join_from = end + 1;
        if (quotes.balanced()) {
          std::string row(raw);
          for (size_t k = i + 1; k <= end; ++k) row.append("\n").append(lines[k]);
          if (auto r = parse_csv_record(*state.csv_headers, trim(row))) {
            apply_provider_hint(*r, state.provider_hint);
            out.records.push_back(std::move(*r));
            out.record_lines.push_back(std::move(row));
            out.order.push_back(LineKind::Record);
            i = end;
            continue;
          }
        }
      }
    }
    if (auto r = try_collect_record_from_line(state, raw, t)) {
      apply_provider_hint(*r, state.provider_hint);
      out.records.push_back(std::move(*r));
      out.record_lines.emplace_back(raw);
      out.order.push_back(LineKind::Record);
      continue;
    }
    out.unparsed_lines.emplace_back(raw);
    out.order.push_back(LineKind::Unparsed);
  }
  return out;
}

std::optional<std::vector<AccessRecord>> collect_strict_access_records(const std::vector<CloudRecord>& records) {
  std::vector<AccessRecord> out;
  out.reserve(records.size());
  for (const CloudRecord& r : records) {
    auto a = parse_access_record(r);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

std::string compress_cloud_records(std::string_view text) {
  if (auto csv = render_multiline_csv_records(text)) return core::utils::roi::prefer_non_expanding(text, *csv);
  CloudCollectOutput collected = collect_cloud_records(text);
  if (collected.records.empty()) return std::string(text);
  std::string out;
  append_lines_with_newline(out, collected.command_lines);
  auto access = collect_strict_access_records(collected.records);
  if (access && access->size() >= 2) {
    for (const auto& group : group_access_records(std::move(*access)))
      if (auto line = format_access_summary_line(group)) out.append(*line);
    // The summaries stand for the access records only; every line with an error signal stays as written.
    kit::DistinctLines errors;
    size_t r = 0, u = 0;
    for (LineKind kind : collected.order) {
      if (kind == LineKind::Command) continue;
      const std::string& line = kind == LineKind::Record ? collected.record_lines[r++] : collected.unparsed_lines[u++];
      if (kit::carries_error_signal(line)) errors.add(line);
    }
    errors.append_to(out);
  } else {
    append_cloud_meta_line(out, collected.records);
    append_cloud_records_keeping_error_texts(out, collected.records, collected.record_lines);
    append_lines_with_newline(out, collected.unparsed_lines);
  }
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

bool opens_as_cloud_export(std::string_view text) {
  // Runs on every input before slicing: decide from the first lines. A hint word alone (a mirror URL, a column
  // named in prose) or the parse ratio alone (any log with ISO times) is no export.
  std::string_view head = head_lines(text, DETECT_LINES);
  if (!(detect_hint_scores(head) > 0.0f)) return false;
  std::string_view first;
  core::utils::for_each_line_crlf(head, [&](std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.find_first_not_of("-+") == std::string_view::npos || t.starts_with("|---") ||
        t.starts_with("|==="))
      return true;
    first = t;
    return false;
  });
  if (first.empty()) return false;
  // A table or CSV export names a column of its provider's own (@message, TimeGenerated, __time__, ...); a table
  // of times and messages alone is any tool's.
  auto provider_header = [](const std::optional<Cells>& cells) { return cells && names_provider_column(*cells); };
  bool structured = is_cloud_command_line(first) || provider_header(parse_csv_header(first)) ||
                    provider_header(parse_pipe_header(first));
  if (!structured && first.front() == '{') {
    if (auto value = core::utils::json::parse(first))
      structured = infer_provider_from_json(*value).has_value() && parse_json_record(first).has_value();
  }
  return structured && detect_parse_ratio_score(head) > 0.0f;
}

size_t cloud_export_end(std::string_view text) {
  const std::vector<std::string_view> lines = core::utils::lines_crlf(text);
  ForeignTable foreign;
  bool after_command = false;  // the non-blank line before was a cloud command line
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    if (foreign.takes(lines, i)) return static_cast<size_t>(lines[i].data() - text.data());
    if (t.empty()) continue;
    // A header right under a cloud command is that command's output.
    const bool command = after_command;
    after_command = is_cloud_command_line(t);
    if (command || t.find_first_of(",|") == std::string_view::npos) continue;
    std::optional<Cells> header = parse_csv_header(t);
    if (!header) header = parse_pipe_header(t);
    if (header && !names_provider_column(*header)) return static_cast<size_t>(lines[i].data() - text.data());
  }
  return text.size();
}

std::optional<std::string> unwrap_cloud_export(std::string_view text) {
  if (!opens_as_cloud_export(text)) return std::nullopt;
  // Only the export is unwrapped; from another tool's table or CSV on, the text stays as written.
  const size_t end = cloud_export_end(text);
  CloudCollectOutput collected = collect_cloud_records(text.substr(0, end));
  if (collected.records.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  size_t c = 0, r = 0, u = 0;
  for (LineKind kind : collected.order) {
    switch (kind) {
      case LineKind::Command: out.append(collected.command_lines[c++]); break;
      case LineKind::Unparsed: out.append(collected.unparsed_lines[u++]); break;
      case LineKind::Record: {
        const CloudRecord& rec = collected.records[r];
        const std::string& line = collected.record_lines[r++];
        // A record with an error signal stays as written, its time and source included.
        if (kit::carries_error_signal(line)) {
          out.append(core::utils::trim_end(line));
          break;
        }
        if (rec.level && is_error_level(*rec.level)) out.append(*rec.level).push_back(' ');
        out.append(core::utils::trim_end(rec.message));
        break;
      }
    }
    out.push_back('\n');
  }
  out.append(text.substr(end));
  // A text that reads back as itself (its records all kept as written) is not unwrapped again.
  if (out == text) return std::nullopt;
  return out;
}

namespace {

// Whether the table `text` opens with is another tool's (ForeignTable): bordered however far down (detection reads
// only the first lines), or rows whose cells a record would not keep.
bool opens_foreign_table(std::string_view text) {
  std::vector<std::string_view> table;
  core::utils::for_each_line(text, [&](std::string_view line) {
    if (!is_table_line(trim(line))) return false;
    table.push_back(line);
    return true;
  });
  return ForeignTable().takes(table, 0);
}

}  // namespace

core::plugin_dispatcher::Detection CloudLogPlugin::detect(const core::text_slicer::Slice& slice) const {
  // A table's rows are records only in a provider's table, which no "+---+" rule borders. A piece that opens with a
  // table's rows holds none when the table is bordered further down, when a record would lose some of its cells,
  // or when the piece continues a command's output:
  // the table's header, which says whose table it is (ForeignTable), stood in an earlier piece.
  if (is_table_line(trim(head_lines(slice.text, 1))) &&
      (kit::continues_a_command(slice) || opens_foreign_table(slice.text)))
    return {false, 0.0f};
  CloudDetection d = detect_cloud_log_bounded(slice);
  return {d.matched && !kit::behind_print_command(slice), d.confidence};
}

core::plugin_dispatcher::CompressResult CloudLogPlugin::compress(const core::text_slicer::Slice& slice,
                                                                 core::dictionary_engine::DictionaryEngine&,
                                                                 core::dedup_engine::DedupEngine&,
                                                                 std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compress_cloud_records(slice.text), IDENTITY.name);
}

std::optional<std::string> CloudLogPlugin::unwrap(std::string_view text) const { return unwrap_cloud_export(text); }

}  // namespace mossglint::plugins::cloud_log_plugin

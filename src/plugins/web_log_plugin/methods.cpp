#include <algorithm>
#include <vector>

#include "core/dictionary_engine/engine.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/cr_pieces.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/web_log_plugin/records.h"
#include "plugins/web_log_plugin/summary.h"
#include "plugins/web_log_plugin/types.h"

namespace mossglint::plugins::web_log_plugin {
namespace {

using core::plugin_dispatcher::Detection;
using core::utils::trim;

constexpr size_t DETECT_LINES = 12;
constexpr float MATCH_RATIO = 0.25f;
constexpr float CONFIDENCE_BONUS = 0.2f;
constexpr uint64_t TRUSTED_SUMMARY_RECORDS = 8;

// The combined-format line of an access marker's fields, appended to `out`; `put(field, out)` writes the fields a
// marker may hold tokens in (address, path, agent). Compress checks a marker against it, decompress writes it.
template <typename Put>
void append_access_line(std::string& out, Put&& put, std::string_view ip, std::string_view time,
                        std::string_view method, std::string_view path, std::string_view status,
                        std::string_view bytes, std::string_view referer, std::string_view ua) {
  put(ip, out);
  out.append(" - - [").append(time).append("] \"").append(method).append(" ");
  put(path, out);
  out.append(" HTTP/1.1\" ").append(status).append(" ").append(bytes).append(" \"").append(referer).append("\" \"");
  put(ua, out);
  out += '"';
}

void append_error_line(std::string& out, std::string_view time, std::string_view level, std::string_view msg) {
  out.append(time).append(" [").append(level).append("] 0#0: *0 ").append(msg);
}

std::string restored_access_line(std::string_view ip, std::string_view time, std::string_view method,
                                 std::string_view path, std::string_view status, std::string_view bytes,
                                 std::string_view referer, std::string_view ua) {
  std::string out;
  out.reserve(ip.size() + time.size() + path.size() + referer.size() + ua.size() + 48);
  append_access_line(out, [](std::string_view f, std::string& o) { o.append(f); }, ip, time, method, path, status,
                     bytes, referer, ua);
  return out;
}

std::string restored_error_line(std::string_view time, std::string_view level, std::string_view msg) {
  std::string out;
  append_error_line(out, time, level, msg);
  return out;
}

bool has_pipe(std::string_view s) { return s.find('|') != std::string_view::npos; }

// Appends the access marker of a combined line when the marker gives the line back exactly.
bool append_access_marker(std::string& out, std::string_view line, const core::utils::Captures& c,
                          core::dictionary_manager::DictionaryManager* manager) {
  std::string_view ip = c.str("ip"), time = c.str("time"), method = c.str("method"), path = c.str("path"),
                   status = c.str("status"), bytes = c.str("bytes"), referer = c.str("referer"), ua = c.str("ua");
  // A "|" would shift the fields after it (only the agent, the last field, may hold one).
  if (has_pipe(time) || has_pipe(path) || has_pipe(referer)) return false;
  if (restored_access_line(ip, time, method, path, status, bytes, referer, ua) != line) return false;
  std::string ip_field(ip), path_field(path), ua_field(ua);
  if (manager != nullptr) {
    ip_field = manager->get_or_add_macro(ip);
    path_field = core::dictionary_engine::to_readable_path_token(*manager, path);
    ua_field = manager->get_or_add_macro(ua);
  }
  out.append(ACCESS_MARKER).append(ip_field).append("|").append(time).append("|").append(method).append("|");
  out.append(path_field).append("|").append(status).append("|").append(bytes).append("|").append(referer);
  out.append("|").append(ua_field);
  return true;
}

bool append_error_marker(std::string& out, std::string_view line, const core::utils::Captures& c) {
  std::string_view time = c.str("time"), level = c.str("level"), msg = c.str("msg");
  if (restored_error_line(time, level, msg) != line) return false;
  out.append(ERROR_MARKER).append(time).append("|").append(level).append("|").append(msg);
  return true;
}

std::vector<std::string_view> split_pipes(std::string_view s, size_t max_pieces) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  while (pieces.size() + 1 < max_pieces) {
    size_t bar = s.find('|', pos);
    if (bar == std::string_view::npos) break;
    pieces.push_back(s.substr(pos, bar - pos));
    pos = bar + 1;
  }
  pieces.push_back(s.substr(pos));
  return pieces;
}

// Appends the line a marker stands for to `out`, its fields resolved straight into it; false for a line this
// plugin did not write.
bool append_restored_marker(std::string_view line, const core::dictionary_engine::Dictionary& dict, std::string& out) {
  if (line.starts_with(ACCESS_MARKER)) {
    // The agent is the last field and may hold "|": it runs from piece 9 to the end.
    auto p = split_pipes(line, 10);
    if (p.size() < 10) return false;
    append_access_line(out, [&](std::string_view f, std::string& o) { dict.append_resolved(f, o); }, p[2], p[3], p[4],
                       p[5], p[6], p[7], p[8], p[9]);
    return true;
  }
  if (line.starts_with(ERROR_MARKER)) {
    auto p = split_pipes(line, 5);
    if (p.size() != 5) return false;
    append_error_line(out, p[2], p[3], p[4]);
    return true;
  }
  return false;
}

// error_re opens with "\\d{4}/" (\\d takes any Unicode digit): other lines need no regex run.
bool may_be_error_line(std::string_view line) {
  for (size_t i = 0; i < 4; ++i) {
    if (i >= line.size()) return false;
    if (static_cast<unsigned char>(line[i]) >= 0x80) return true;
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line.size() > 4 && line[4] == '/';
}

struct HeaderStates {
  std::optional<CsvState> csv;
  std::optional<CsvState> w3c;
};

// A W3C extended log's directive: "#", a name of letters and "-", ":" ("#Fields: date time", "#Start-Date: ...").
bool is_w3c_directive(std::string_view line) {
  if (!line.starts_with('#')) return false;
  size_t at = 1;
  const auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; };
  while (at < line.size() && name_char(line[at])) ++at;
  return at > 1 && at < line.size() && line[at] == ':';
}

}  // namespace

Detection detect_web_log(std::string_view text) {
  HeaderStates headers;
  size_t taken = 0, hits = 0;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) -> bool {
    if (taken == DETECT_LINES) return false;
    ++taken;
    std::string_view t = trim(line);
    // A "#Fields:" header opens with '#' and a CSV header holds a ',': most lines are asked neither.
    if (t.starts_with('#')) {
      if (auto names = w3c_header(t)) {
        headers.w3c = CsvState{std::move(*names)};
        ++hits;
      }
      // else a comment: counted in the ratio, never a hit
    } else if (auto names = t.find(',') == std::string_view::npos ? std::nullopt : csv_header(t)) {
      headers.csv = CsvState{std::move(*names)};
      ++hits;
    } else if (holds_access_record(line, t, headers.csv, headers.w3c) ||
               (may_be_error_line(line) && error_re().is_match(line))) {
      ++hits;
    }
    return true;
  });
  if (taken == 0) return {false, 0.0f};
  float ratio = static_cast<float>(hits) / static_cast<float>(taken);
  return {ratio >= MATCH_RATIO, std::min(ratio + CONFIDENCE_BONUS, 1.0f)};
}

std::optional<AccessSummary> compress_access_records(std::string_view text) {
  HeaderStates headers;
  std::vector<WebAccessRecord> records;
  // Room for a record a line, so growing never moves the records.
  records.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::vector<std::string_view> passthrough;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = trim(line);
    if (auto names = w3c_header(t)) {
      headers.w3c = CsvState{std::move(*names)};
    } else if (is_w3c_directive(line)) {
      // the log's own directives ("#Version: 1.0", "#Date: ...") are dropped; another "#" line (a heading, a diff's
      // context line beside the log) is no line of it
    } else if (auto names = csv_header(t)) {
      headers.csv = CsvState{std::move(*names)};
    } else if (is_cloudwatch_table_noise(t)) {
      // table borders and headings are dropped
    } else if (auto record = parse_access_record(line, t, headers.csv, headers.w3c)) {
      records.push_back(std::move(*record));
    } else if (!t.empty()) {
      passthrough.push_back(line);
    }
  });
  if (records.size() < 2) return std::nullopt;

  AccessSummaryStats stats = collect_access_summary_stats(records);
  AccessSummary summary;
  emit_passthrough_lines(summary.text, passthrough);
  summary.own_start = summary.text.size();
  if (!try_emit_compact_health_summary(summary.text, records, stats)) {
    emit_access_summary_block(summary.text, records, stats);
    append_access_v3_ir(summary.text, records, stats);
    emit_access_anomaly_lines(summary.text, stats.error_groups);
    emit_access_slow_lines(summary.text, stats.slow);
  }
  return summary;
}

std::string per_line_form(std::string_view text, core::dictionary_manager::DictionaryManager* manager) {
  std::string out;
  out.reserve(text.size() + 1);
  auto piece_form = [&](std::string_view line) {
    if (auto c = combined_re().captures(line); c && append_access_marker(out, line, *c, manager)) return;
    if (auto c = error_re().captures(line); c && append_error_marker(out, line, *c)) return;
    out.append(line);
  };
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    // A lone "\r" ends a line too: decompress rebuilds each piece between them on its own.
    kit::for_each_cr_piece(line, [&](std::string_view piece, bool last) {
      piece_form(piece);
      out.push_back(last ? '\n' : '\r');
    });
  });
  return out;
}

std::string compact_web_log(std::string_view text, core::dictionary_manager::DictionaryManager* manager) {
  std::optional<AccessSummary> summary = compress_access_records(text);
  if (summary) {
    // The count comes from the plugin's own summary line, never from a pass-through line before it.
    uint64_t count = aggregate_record_count(std::string_view(summary->text).substr(summary->own_start));
    // Decided before the per-line form is built, so a kept summary leaves no unused tokens in the dictionary.
    if (summary->text.size() < text.size() && count >= TRUSTED_SUMMARY_RECORDS)
      return core::utils::roi::prefer_non_expanding(text, std::move(summary->text));
  }
  std::string lines = per_line_form(text, manager);
  if (summary && summary->text.size() < lines.size())
    return core::utils::roi::prefer_non_expanding(text, std::move(summary->text));
  return core::utils::roi::prefer_non_expanding(text, std::move(lines));
}

namespace {

std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(
    const core::dictionary_engine::Dictionary& dictionary) {
  return kit::line_restorer_into("", [&dictionary](std::string_view line, std::string& out) {
    return kit::append_rebuilt_cr_pieces(line, out, [&](std::string_view piece, std::string& into) {
      return append_restored_marker(piece, dictionary, into);
    });
  });
}

}  // namespace

std::string restore_web_log(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> WebLogPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

Detection WebLogPlugin::detect(const core::text_slicer::Slice& slice) const {
  Detection d = detect_web_log(slice.text);
  d.matched = d.matched && !kit::behind_print_command(slice);
  return d;
}

core::plugin_dispatcher::CompressResult WebLogPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine& /*dedup*/,
                                                               std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena, compact_web_log(slice.text, dictionary.manager.get()),
                                                    name());
}

std::string WebLogPlugin::decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const {
  if (!decompress_needed(text)) return std::string(text);
  return restore_web_log(text, dictionary);
}

bool WebLogPlugin::decompress_needed(std::string_view text) const {
  return text.find(ACCESS_MARKER) != std::string_view::npos || text.find(ERROR_MARKER) != std::string_view::npos;
}

}  // namespace mossglint::plugins::web_log_plugin

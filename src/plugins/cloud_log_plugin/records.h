// Cloud log records and the pure functions around them: detection hints and provider inference, line readers
// (JSON entries, CSV exports, pipe tables, text lines), the collection walk over a slice, record rendering
// ("$CL|META|", "$CL|REC|") and access summaries ("$CL|WEB_ACCESS|", "$CL|WEB_HEALTH|"). Nothing here keeps
// state between calls or fails: text no reader understands gives no record. The access-line pieces shared with
// the web log plugin come from plugins/kit/access_lines.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_slicer/types.h"
#include "core/utils/json_value.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::plugins::cloud_log_plugin {

using Cells = std::vector<std::string>;
using Names = std::span<const std::string_view>;

struct CloudRecord {
  std::string provider;  // "aws", "gcp", "azure", "aliyun", "tencent", "huawei", "cloudflare", "oci" or "cloud"
  std::string time;      // as found; empty when the line had none
  std::string message;
  std::optional<std::string> source;
  std::optional<std::string> level;  // case as written

  bool operator==(const CloudRecord&) const = default;
};

// An HTTP access line found in a record's message.
struct AccessRecord {
  std::string provider;
  std::string time;  // compact_cloud_time of the record's time
  std::string level;
  std::string ip;
  std::string method;
  std::string path;
  std::string status;  // three digits
  std::string reason;  // white space compacted
  std::optional<std::string> source;  // compact_cloud_source of the record's source

  bool operator==(const AccessRecord&) const = default;
};

// --- Detection hints and provider inference ---------------------------------------------------------------
// Case-sensitive substring hints over the whole text: 0.45 for a log command, 0.45 for a quoted structured key
// (or "__time__"), 0.35 each for a pipe-table and a CSV time column.
float detect_command_hint_score(std::string_view text);
float detect_structured_field_hint_score(std::string_view text);
float detect_table_or_csv_hint_score(std::string_view text);
// The three above in one pass over the text; for a slice, from its one keyword pass.
float detect_hint_scores(std::string_view text);
float detect_hint_scores(const core::text_slicer::Slice& slice);
// Share of the non-blank lines among the first 12 that are CSV headers or records, times 0.5. `may_be_command`
// false: the caller knows no line is a cloud command line (may_hold_cloud_command_line).
float detect_parse_ratio_score(std::string_view text, bool may_be_command = true);
// The four scores added as floats; matched at 0.35f, confidence capped at 1.0f.
struct CloudDetection {
  bool matched = false;
  float confidence = 0.0f;
};
CloudDetection detect_cloud_log(std::string_view text);
CloudDetection detect_cloud_log(const core::text_slicer::Slice& slice);

bool is_cloud_command_line(std::string_view line);
// False when no line of the slice can be a cloud command line.
bool may_hold_cloud_command_line(const core::text_slicer::Slice& slice);
bool looks_like_cloud_source(std::string_view token);
// A provider word for any text; "cloud" when no keyword occurs. Google's API host suffix is "googleapis.com".
std::string_view infer_provider(std::string_view text);
std::optional<std::string_view> infer_provider_from_headers(const Cells& headers);
// Whether a CSV or table header names a column only a provider's export has: one infer_provider_from_headers
// knows, or a member of Google Cloud's log entries ("textPayload", "logName", "jsonPayload.message", ...).
bool names_provider_column(const Cells& headers);
std::optional<std::string_view> infer_provider_from_json(const core::utils::json::Value& value);
std::optional<std::string_view> infer_provider_hint_from_pipe_line(std::string_view trimmed);
// A record whose provider is "cloud" takes the hint.
void apply_provider_hint(CloudRecord& record, const std::optional<std::string>& hint);

// --- Line readers -------------------------------------------------------------------------------------------
// Longer lines are no record or header (providers cap an entry at 256 KiB): splitting or parsing one of many
// megabytes cost several times its size.
inline constexpr size_t MAX_RECORD_BYTES = size_t{1} << 20;
std::optional<Cells> parse_csv_header(std::string_view trimmed);
std::optional<Cells> parse_pipe_header(std::string_view trimmed);
// The trimmed, non-blank row cell under the first header equal (ASCII case ignored) to a name, names in order.
std::optional<std::string> pick_field_by_header_names(const Cells& headers, const Cells& row, Names names);
std::optional<CloudRecord> parse_csv_record(const Cells& headers, std::string_view trimmed);
std::optional<CloudRecord> parse_pipe_record_with_headers(const Cells& headers, std::string_view trimmed);
// Non-empty trimmed cells of a "|...|" line; nothing for any other line or when no cell is left.
std::optional<Cells> split_pipe_cells(std::string_view line);
std::optional<CloudRecord> parse_pipe_table_record(std::string_view trimmed);
// Whether that record keeps every cell of the row: none but its time, its level and its last cell (the message).
bool pipe_row_kept_whole(std::string_view trimmed);
// A path is its keys joined by "." ("jsonPayload.message"). Strings as they are, numbers and booleans as JSON text.
std::optional<std::string> first_json_string(const core::utils::json::Value& value, Names paths);
std::optional<CloudRecord> parse_json_record(std::string_view trimmed);
// Top-level member: number or boolean as text, non-blank string trimmed.
std::optional<std::string> first_object_string(const core::utils::json::Value& value, Names keys);
// A value of a printed dictionary or JSON fragment: 'key': or "key": then a quoted or bare value.
std::optional<std::string> extract_object_field(std::string_view text, std::string_view key);
// Blank and rule lines, separator rows, and pipe header rows (a cell naming a time or message column, no cell
// holding a time, a level or an error signal).
bool is_table_noise(std::string_view line);
bool looks_like_inner_log(std::string_view message);
// Any line: JSON, CSV (given a header), header-less pipe row, then the text-line patterns. Blank lines, table
// noise and command lines give nothing.
// `may_be_command` false: the caller knows the line is no cloud command line (may_hold_cloud_command_line).
std::optional<CloudRecord> parse_cloud_record(std::string_view line, const Cells* csv_headers,
                                              bool may_be_command = true);
// The text-line patterns, each anchored and linear: time, level, source and message; bracketed level lines;
// bracketed time lines. Lines of a time and a source use kit::stream_re, access messages kit::level_access_re.
const core::utils::Regex& iso_level_re();
const core::utils::Regex& bracket_level_re();
const core::utils::Regex& bracket_time_re();
// The record's message read as "LEVEL: ip:port - "METHOD path HTTP/x" status reason".
std::optional<AccessRecord> parse_access_record(const CloudRecord& record);

// --- Collection -----------------------------------------------------------------------------------------------
// Tables that are no log query's: a table (lines opening with "|" or "+") whose header row, of two or more cells
// over a rule row, names no provider's own column (latencies, jobs, any tool's times and messages), one with no
// such header whose first row holds cells a record would not keep (a piece of any tool's table), and a bordered
// table, whatever its header: one with a "+---+" rule row anywhere among its lines (a database client's result, a
// benchmark's), which no provider's export draws. Such a table is passed through whole, header and rule rows
// included, up to the first line that is no table line; its lines are read once more to find a border.
class ForeignTable {
 public:
  // Whether line `i` of `lines` belongs to such a table; ask for every line in order.
  bool takes(std::span<const std::string_view> lines, size_t i);

 private:
  bool in_table_ = false;  // the line before was a table line
  bool open_ = false;      // and its table is such a table
};

struct CloudCollectState {
  std::optional<Cells> csv_headers;
  std::optional<Cells> pipe_headers;
  std::optional<std::string> provider_hint;
  ForeignTable foreign_table;
};

enum class LineKind : uint8_t { Command, Record, Unparsed };

struct CloudCollectOutput {
  std::vector<std::string> command_lines;
  std::vector<CloudRecord> records;
  // The input text of each record: its line, or the lines of a CSV row whose quoted cell spans lines (joined by
  // line feeds).
  std::vector<std::string> record_lines;
  std::vector<std::string> unparsed_lines;
  // The kind of each kept line in input order; each entry takes the next item of its list.
  std::vector<LineKind> order;
};

bool update_collect_state_from_line(std::string_view raw, std::string_view trimmed, CloudCollectState& state,
                                    std::vector<std::string>& command_lines);
std::optional<CloudRecord> try_collect_record_from_line(const CloudCollectState& state, std::string_view raw,
                                                        std::string_view trimmed);
// Under a CSV header, a row whose quoted cell spans lines (a traceback) is read as one record.
CloudCollectOutput collect_cloud_records(std::string_view text);
// One access record per record, or nothing when some record is no access line.
std::optional<std::vector<AccessRecord>> collect_strict_access_records(const std::vector<CloudRecord>& records);

// --- Rendering ---------------------------------------------------------------------------------------------
// "2024-05-01T12:34:56.789Z" -> "2024-05-01 12:34:56"; only the "T" between a date and a clock splits.
std::string compact_cloud_time(std::string_view time);
// The trimmed value, cut to `max_chars` characters followed by "<TRUNCATED>" when longer.
std::string compact_long_value(std::string_view value, size_t max_chars);
// "/aws/lambda/checkout-service" -> "/aws/checkout".
std::string compact_cloud_source(std::string_view source);
bool contains_error_signal(std::string_view text);
bool is_error_level(std::string_view level);
std::string compact_cloud_record_message(std::string_view message);
std::string normalize_cloud_message_for_dedupe(std::string_view message);
std::optional<std::string> compact_offer_examples(std::string_view value);
std::string merge_structured_message_fields(const Cells& headers, const Cells& row, std::string_view message);
// Nothing for fewer than two records.
void append_cloud_meta_line(std::string& out, std::span<const CloudRecord> records);
// One line per distinct (time, level, message); "!" in front of error records.
void append_cloud_record_messages(std::string& out, std::span<const CloudRecord> records);
// The same, but a record whose input text (`texts`, one per record) holds an error signal is written as that
// text, in its place: once, followed by " [xN]" when the same text stands N > 1 times.
void append_cloud_records_keeping_error_texts(std::string& out, std::span<const CloudRecord> records,
                                              std::span<const std::string> texts);
void append_lines_with_newline(std::string& out, std::span<const std::string> lines);

// --- Access summaries ----------------------------------------------------------------------------------------
std::vector<std::vector<AccessRecord>> group_access_records(std::vector<AccessRecord> records);
std::optional<std::string> format_access_summary_line(std::span<const AccessRecord> group);
// "INFO: ip:0 - "METHOD path HTTP/1.1" status reason" from members of `value` (or of its `container` member).
std::optional<std::string> synthesize_http_access_from_path(const core::utils::json::Value& value,
                                                            std::optional<std::string_view> container, Names ips,
                                                            Names methods, Names paths, Names statuses);
// Quote state of a CSV text read piece by piece: feed each piece (and the line feeds between them) in order.
class CsvQuoteState {
 public:
  void feed(std::string_view piece);
  bool balanced() const { return !inside_ || pending_quote_; }  // a last quote closes

 private:
  bool inside_ = false;
  bool pending_quote_ = false;  // a quote inside quotes whose follower is not read yet
};
// A CSV export whose quoted message cells span Python tracebacks: meta and record lines, or nothing.
std::optional<std::string> render_multiline_csv_records(std::string_view text);

// --- Plugin operations ---------------------------------------------------------------------------------------
// The compacted slice (never longer than it), or the slice itself when it holds no record.
std::string compress_cloud_records(std::string_view text);
// True when the text opens as a cloud export by its own structure: its first non-blank line (past table rules) is
// a cloud command line, a CSV or pipe-table header naming a time and a message column, or a JSON entry carrying a
// provider's own keys; and its first 12 lines hold a cloud hint and a parsed line.
bool opens_as_cloud_export(std::string_view text);
// Where the export of a text that opens as one ends: at the first CSV or table header naming no provider's column
// (but for one right under a cloud command, its output), or table of other columns (ForeignTable); the text's size
// when none follows.
size_t cloud_export_end(std::string_view text);
// The plain messages of a cloud export, in input order (records with an error signal as written), the text after
// its end as written; nothing for a text that does not open as one.
std::optional<std::string> unwrap_cloud_export(std::string_view text);

}  // namespace mossglint::plugins::cloud_log_plugin

// Record rendering, access grouping and summaries, and multi-line CSV exports.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "core/utils/saturating.h"
#include "core/utils/text.h"
#include "plugins/cloud_log_plugin/records.h"
#include "plugins/kit/access_lines.h"
#include "plugins/kit/signal_lines.h"

namespace mossglint::plugins::cloud_log_plugin {
namespace {

namespace json = core::utils::json;
using core::utils::contains;
using core::utils::to_ascii_lower;
using core::utils::trim;

// Appended right after the kept characters when compact_long_value cuts a value, with no space in
// between.
constexpr std::string_view TRUNCATED = "<TRUNCATED>";
// Limits are counted in UTF-8 characters, not bytes: a field value keeps at most 360 characters
// and an example value at most 240 before the marker.
constexpr size_t FIELD_MAX_CHARS = 360;
constexpr size_t EXAMPLES_MAX_CHARS = 240;

// Lowercase header names that merge_structured_message_fields leaves out of the merged message.
// The lookup lowercases the header first, so every entry must itself be lowercase to ever match.
constexpr std::array<std::string_view, 38> ENVELOPE_HEADERS = {
    "msg",          "log",          "time",          "type",         "topic",         "rayid",
    "level",        "source",       "status",        "message",      "content",       "__time__",
    "datetime",     "@message",     "resource",      "category",     "severity",      "loglevel",
    "timestamp",    "logstream",    "levelname",     "@timestamp",   "logmessage",    "logcontent",
    "@logstream",   "resourceid",   "__source__",    "logsetname",   "scriptname",    "textpayload",
    "log_content",  "resourcename", "loggroupname",  "timegenerated", "logstreamname", "containername",
    "severitylevel", "cloud_rolename"};

// Keys whose values are shortened as example lists; matched exactly and case-sensitively against
// the trimmed key.
constexpr std::array<std::string_view, 5> EXAMPLE_KEYS = {"sample", "samples", "example", "examples", "示例"};

bool is_cloud_envelope_header(std::string_view lower_header) {
  return std::find(ENVELOPE_HEADERS.begin(), ENVELOPE_HEADERS.end(), lower_header) != ENVELOPE_HEADERS.end();
}

// For an example key, the offer digest wins when compact_offer_examples finds shop entries;
// otherwise the value is cut at 240 characters. Any other key is cut at 360.
std::string compact_structured_field_value(std::string_view key, std::string_view value) {
  if (std::find(EXAMPLE_KEYS.begin(), EXAMPLE_KEYS.end(), key) != EXAMPLE_KEYS.end()) {
    if (auto offers = compact_offer_examples(value)) return std::move(*offers);
    return compact_long_value(value, EXAMPLES_MAX_CHARS);
  }
  return compact_long_value(value, FIELD_MAX_CHARS);
}

// Always yields at least one piece, and n separators give n+1 pieces, empty ones included: "a | |
// b" split on " | " gives "a", "", "b", and "" gives one empty piece.
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(sep, pos)) != std::string_view::npos; pos = hit + sep.size())
    out.push_back(s.substr(pos, hit - pos));
  out.push_back(s.substr(pos));
  return out;
}

// Groups of " | "-separated pieces: a piece with "=" opens a group, others join the last one with " / ".
template <typename Pieces>
std::vector<std::string> group_pieces(const Pieces& pieces) {
  // Example: "a=1 | x | y | b=2" gives "a=1 / x / y" and "b=2". A leading piece without "=" still
  // opens the first group, so nothing is dropped.
  std::vector<std::string> groups;
  for (std::string_view raw : pieces) {
    std::string_view piece = trim(raw);
    if (contains(piece, "=") || groups.empty()) {
      groups.emplace_back(piece);
    } else {
      groups.back().append(" / ").append(piece);
    }
  }
  return groups;
}

using core::utils::join;

// A status of at most 65535 (optional "+", digits only).
std::optional<uint16_t> parse_status_u16(std::string_view s) {
  auto v = core::utils::parse_u32(s);
  // Values above 65535 give nothing rather than wrapping, so "70000" never reads as a failing
  // status.
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::string normalize_access_path(std::string_view path) {
  std::string_view t = trim(path);
  // A full URL is reduced to the part after its host; anything else is kept trimmed as written.
  if (auto after_host = kit::url_path_after_host(t)) return std::string(*after_host);
  return std::string(t);
}

}  // namespace

std::string compact_cloud_time(std::string_view time) {
  std::string_view t = trim(time);
  // Falls back to the trimmed text when no date-and-clock form is recognised, so odd timestamps
  // pass through unchanged.
  if (auto iso = kit::iso_date_clock(t)) return std::move(*iso);
  return std::string(t);
}

std::string compact_long_value(std::string_view value, size_t max_chars) {
  std::string_view t = trim(value);
  size_t i = 0, chars = 0;
  // Walks whole UTF-8 sequences so a cut never splits a character. With max_chars 3, "héllo" gives
  // "hél<TRUNCATED>", while a value of exactly max_chars characters comes back with no marker.
  while (i < t.size() && chars < max_chars) {
    size_t len = 1;
    core::utils::decode_utf8(t, i, &len);
    i += len;
    ++chars;
  }
  if (i >= t.size()) return std::string(t);
  std::string out(t.substr(0, i));
  out.append(TRUNCATED);
  return out;
}

std::string compact_cloud_source(std::string_view source) { return kit::compact_stream(source); }

bool contains_error_signal(std::string_view text) {
  // Plain substring match on the lowercased text, so "errors" or "ErrorCode" also count.
  std::string low = to_ascii_lower(text);
  return core::utils::contains_any(low, {"error", "exception", "traceback", "fatal", "panic"});
}

bool is_error_level(std::string_view level) {
  std::string up = core::utils::to_ascii_upper(level);
  // Only these four names count, case ignored. "WARN" or "ERR" do not, and neither does any
  // numeric severity.
  return up == "CRITICAL" || up == "SEVERE" || up == "ERROR" || up == "FATAL";
}

std::string compact_cloud_record_message(std::string_view message) {
  // Only the first "=" of a group splits key from value, so the value may hold more "=". The key
  // is written back as found, but the example lookup uses it trimmed.
  std::vector<std::string> groups = group_pieces(split_on(message, " | "));
  for (std::string& g : groups) {
    std::string_view t = trim(g);
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
      g = std::string(t);
      continue;
    }
    std::string_view key = t.substr(0, eq);
    std::string rewritten(key);
    rewritten.push_back('=');
    rewritten.append(compact_structured_field_value(trim(key), t.substr(eq + 1)));
    g = std::move(rewritten);
  }
  return join(groups, " | ");
}

std::string normalize_cloud_message_for_dedupe(std::string_view message) {
  std::string_view t = trim(message);
  // Strips at most three stacked prefixes, so "[INFO] 2024-05-01T12:00:00Z ab-12 hello" and
  // "hello" share one dedupe key. A fourth prefix would be left in place.
  for (int pass = 0; pass < 3; ++pass) {
    if (t.size() >= 7 && t.starts_with("[INFO] ")) {
      // "[INFO] <time> <request id> <rest>"
      size_t a = t.find(' ');
      size_t b = t.find(' ', a + 1);
      // The third space is searched only when the second was found; otherwise c stays npos and
      // this pattern is skipped.
      size_t c = b == std::string_view::npos ? b : t.find(' ', b + 1);
      if (c != std::string_view::npos) {
        std::string_view second = t.substr(a + 1, b - a - 1), third = t.substr(b + 1, c - b - 1);
        // The second word must look like an ISO time (holds "T") and the third like a request id
        // (holds "-"). Otherwise "[INFO] " stays, since the words may be real message text.
        if (contains(second, "T") && contains(third, "-")) {
          t = t.substr(c + 1);
          continue;
        }
      }
    }
    if (t.starts_with("[")) {
      size_t at = t.find("] INFO: ");
      if (at != std::string_view::npos) {
        // "] INFO: " is 8 characters; the message continues right after it.
        t = t.substr(at + 8);
        continue;
      }
    }
    break;
  }
  return std::string(t);
}

std::optional<std::string> compact_offer_examples(std::string_view value) {
  std::string_view t = trim(value);
  // Only values that name a shop key, quoted either way, are digested; others fall back to plain
  // truncation.
  if (!contains(t, "'shop'") && !contains(t, "\"shop\"")) return std::nullopt;
  std::vector<std::string_view> pieces = split_on(t, "},");
  // Splitting on "}," separates the entries of a printed list of objects. Only the first three are
  // shown.
  if (pieces.size() > 3) pieces.resize(3);
  // Empty strings, Python None and JSON null are treated as absent and add no eta or rating.
  auto shown = [](const std::optional<std::string>& v) { return v && !v->empty() && *v != "None" && *v != "null"; };
  std::vector<std::string> items;
  for (std::string_view piece : pieces) {
    auto price = extract_object_field(piece, "price_value");
    if (!price) price = extract_object_field(piece, "price_text");
    // Each entry reads "pos<pos>:<shop>:<price><currency>", with "-" for a missing part. For
    // example, pos 1, shop A, price 9.5 and currency EUR give "pos1:A:9.5EUR".
    std::string item = "pos" + extract_object_field(piece, "pos").value_or("-") + ":" +
                       extract_object_field(piece, "shop").value_or("-") + ":" + price.value_or("-") +
                       extract_object_field(piece, "currency").value_or("");
    if (auto eta = extract_object_field(piece, "delivery_eta"); shown(eta)) item += " eta=" + *eta;
    if (auto rating = extract_object_field(piece, "rating"); shown(rating)) item += " rating=" + *rating;
    items.push_back(std::move(item));
  }
  return "[" + join(items, ";") + "]";
}

// Example: headers time, message, user and a row of a time, "boom" and "bob" with message "boom"
// give "boom | user=bob". Both the time and the message cells are skipped.
std::string merge_structured_message_fields(const Cells& headers, const Cells& row, std::string_view message) {
  std::string_view msg = trim(message);
  std::vector<std::string> extras;
  for (size_t i = 0; i < row.size(); ++i) {
    std::string_view cell = trim(row[i]);
    if (cell.empty() || cell == msg) continue;
    // Cells past the last header have no name. Like group_pieces, they open a group when they hold
    // "=" and otherwise join the previous extra with " / ".
    std::string_view header = i < headers.size() ? std::string_view(headers[i]) : std::string_view();
    if (is_cloud_envelope_header(to_ascii_lower(header))) continue;
    if (!header.empty()) {
      extras.push_back(std::string(header) + "=" + std::string(cell));
    } else if (contains(cell, "=") || extras.empty()) {
      extras.emplace_back(cell);
    } else {
      extras.back().append(" / ").append(cell);
    }
  }
  std::string out(msg);
  for (const std::string& e : extras) out.append(" | ").append(e);
  return out;
}

void append_cloud_meta_line(std::string& out, std::span<const CloudRecord> records) {
  if (records.size() < 2) return;
  // Sorted sets make the providers and sources lists distinct and stable from run to run.
  std::set<std::string_view> providers, sources;
  for (const CloudRecord& r : records) {
    providers.insert(r.provider);
    if (r.source) sources.insert(*r.source);
  }
  std::set<std::string> shortened;
  size_t taken = 0;
  for (std::string_view s : sources) {
    // Only the first three distinct sources in sorted order are shortened. Two sources that
    // shorten alike then show once.
    if (taken++ == 3) break;
    shortened.insert(compact_cloud_source(s));
  }
  out.append("$CL|META|providers=");
  bool first = true;
  for (std::string_view p : providers) out.append(first ? "" : ",").append(p), first = false;
  out.append("|sources=");
  first = true;
  for (const std::string& s : shortened) out.append(first ? "" : ",").append(s), first = false;
  out.append("|records=").append(std::to_string(records.size())).push_back('\n');
}

namespace {

// Record lines; with `texts`, a record whose text holds an error signal is that text (counted repeats once).
void append_records(std::string& out, std::span<const CloudRecord> records, std::span<const std::string> texts) {
  // Keys are views into `texts`, which must outlive this call. A count set to 0 marks a text as
  // already written.
  std::unordered_map<std::string_view, uint64_t> error_texts;  // count; 0 once written
  for (size_t i = 0; i < texts.size() && i < records.size(); ++i)
    if (kit::carries_error_signal(texts[i])) core::utils::saturating_inc(error_texts[texts[i]]);
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < records.size(); ++i) {
    const CloudRecord& r = records[i];
    if (i < texts.size()) {
      if (auto it = error_texts.find(texts[i]); it != error_texts.end()) {
        // Later copies of an error text are dropped, because the first copy already carries the "
        // [xN]" count.
        if (it->second == 0) continue;
        out.append(core::utils::trim_end(texts[i]));
        if (it->second > 1) out.append(" [x").append(std::to_string(it->second)).push_back(']');
        out.push_back('\n');
        it->second = 0;
        continue;
      }
    }
    std::string compact = compact_cloud_record_message(r.message);
    // The level is part of the key: "INFO x" and "ERROR x" in one second are two lines.
    std::string key = compact_cloud_time(r.time);
    key.push_back('|');
    key.append(normalize_cloud_message_for_dedupe(compact));
    key.push_back('\x1f');
    key.append(r.level ? "L" + *r.level : "-");
    if (!seen.insert(std::move(key)).second) continue;
    // A stated level decides alone, so an INFO record mentioning "error" gets no "!". Only records
    // without a level fall back to the message text.
    bool error = r.level ? is_error_level(*r.level) : contains_error_signal(compact);
    if (error) out.push_back('!');
    out.append("$CL|REC|");
    // Time, level and source appear only when present; msg is always written last.
    if (!r.time.empty()) out.append("t=").append(compact_cloud_time(r.time)).push_back('|');
    if (r.level) out.append("lvl=").append(*r.level).push_back('|');
    if (r.source) out.append("src=").append(compact_cloud_source(*r.source)).push_back('|');
    out.append("msg=").append(core::utils::trim_end(compact)).push_back('\n');
  }
}

}  // namespace

void append_cloud_record_messages(std::string& out, std::span<const CloudRecord> records) {
  append_records(out, records, {});
}

void append_cloud_records_keeping_error_texts(std::string& out, std::span<const CloudRecord> records,
                                              std::span<const std::string> texts) {
  append_records(out, records, texts);
}

void append_lines_with_newline(std::string& out, std::span<const std::string> lines) {
  for (const std::string& l : lines) out.append(l).push_back('\n');
}

std::vector<std::vector<AccessRecord>> group_access_records(std::vector<AccessRecord> records) {
  std::map<std::string, std::vector<AccessRecord>> by_key;
  for (AccessRecord& r : records) {
    // Time, ip and level are left out of the key, so hits that differ only in those share one
    // group. Records inside a group keep their input order.
    std::string key = r.provider + "|" + r.source.value_or("-") + "|" + r.method + "|" + r.path + "|" + r.status +
                      "|" + r.reason;
    by_key[std::move(key)].push_back(std::move(r));
  }
  std::vector<std::vector<AccessRecord>> groups;
  groups.reserve(by_key.size());
  for (auto& [key, group] : by_key) groups.push_back(std::move(group));
  // Groups are ordered by their first record's time, compared as text. Ties keep the map's key
  // order, since the sort is stable.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.front().time < b.front().time; });
  return groups;
}

std::optional<std::string> format_access_summary_line(std::span<const AccessRecord> group) {
  if (group.empty()) return std::nullopt;
  const AccessRecord& first = group.front();
  std::map<std::string_view, uint64_t> ips;
  for (const AccessRecord& r : group) core::utils::saturating_inc(ips[r.ip]);
  auto status = parse_status_u16(first.status);
  // A status that does not parse is never failing. Only a parsed value of 400 or more adds the "!"
  // prefix.
  bool failing = status && *status >= 400;
  // Health lines are exactly GET /health 200 with the reason "ok" in any case; anything else is a
  // plain access line.
  bool health = first.method == "GET" && first.path == "/health" && first.status == "200" &&
                first.reason.size() == 2 && to_ascii_lower(first.reason) == "ok";
  std::string out = failing ? "!$CL" : "$CL";
  out.append(health ? "|WEB_HEALTH" : "|WEB_ACCESS");
  out.append("|provider=").append(first.provider);
  out.append("|").append(first.time).append("..").append(group.back().time);
  out.append("|source=").append(first.source.value_or("-"));
  out.append("|").append(first.method).append(" ").append(first.path);
  out.append("|").append(first.status).append(" ").append(first.reason);
  out.append("|hits=").append(std::to_string(group.size()));
  out.append("|ips=");
  bool sep = false;
  for (const auto& [ip, n] : ips) {
    if (sep) out.push_back(',');
    sep = true;
    out.append(ip).append(":").append(std::to_string(n));
  }
  out.append("|level=").append(first.level).push_back('\n');
  return out;
}

std::optional<std::string> synthesize_http_access_from_path(const json::Value& value,
                                                            std::optional<std::string_view> container, Names ips,
                                                            Names methods, Names paths, Names statuses) {
  const json::Value* at = &value;
  // With a container, the fields are read from that top-level member. A non-object value or a
  // missing member gives nothing.
  if (container) {
    const json::Object* obj = value.object();
    if (obj == nullptr) return std::nullopt;
    auto it = obj->find(*container);
    if (it == obj->end()) return std::nullopt;
    at = &it->second;
  }
  auto method = first_object_string(*at, methods);
  auto path = first_object_string(*at, paths);
  auto status = first_object_string(*at, statuses);
  // Method, path and status are all required; a missing ip becomes "-", and the port is always
  // written as 0.
  if (!method || !path || !status) return std::nullopt;
  std::string ip = first_object_string(*at, ips).value_or("-");
  // Only failures read as errors; 201 or 304 are fine.
  std::optional<uint16_t> code = parse_status_u16(*status);
  // A status that does not parse as a number also reads "OK".
  std::string_view reason = code && *code >= 400 ? "ERR" : "OK";
  return "INFO: " + ip + ":0 - \"" + core::utils::to_ascii_upper(*method) + " " + normalize_access_path(*path) +
         " HTTP/1.1\" " + *status + " " + std::string(reason);
}

void CsvQuoteState::feed(std::string_view piece) {
  for (char c : piece) {
    // A quote seen inside quotes is judged by the next character: a second quote makes the escaped
    // pair "" and stays inside, while anything else closes the cell.
    if (pending_quote_) {
      pending_quote_ = false;
      if (c == '"') continue;  // an escaped quote; still inside
      inside_ = false;
    }
    if (inside_) {
      if (c == '"') pending_quote_ = true;
    } else if (c == '"') {
      inside_ = true;
    }
  }
}

std::optional<std::string> render_multiline_csv_records(std::string_view text) {
  if (!contains(text, "Traceback (most recent call last):\n")) return std::nullopt;
  // The first line must be a CSV header, else nothing. Each later line is added to the pending
  // chunk until the quotes balance, so a quoted cell holding a traceback becomes one chunk.
  std::vector<std::string_view> lines = core::utils::lines_crlf(text);
  if (lines.empty()) return std::nullopt;
  auto header = parse_csv_header(trim(lines.front()));
  if (!header) return std::nullopt;
  // One walk over the characters: the quote state carries from line to line.
  std::vector<std::string> chunks;
  std::string pending;
  CsvQuoteState quotes;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!pending.empty()) {
      // The line feed is restored inside the chunk and also fed to the quote state, where inside
      // quotes it is cell content.
      pending.push_back('\n');
      quotes.feed("\n");
    }
    pending.append(lines[i]);
    quotes.feed(lines[i]);
    if (quotes.balanced()) {
      chunks.push_back(std::move(pending));
      pending.clear();
      // A fresh state starts each chunk. A chunk ending on a closing quote leaves pending_quote_
      // set, which would otherwise decide the next line's first character.
      quotes = CsvQuoteState();
    }
  }
  // An unclosed tail is still tried as a record, unless it is blank.
  if (!trim(pending).empty()) chunks.push_back(std::move(pending));
  std::vector<CloudRecord> records;
  std::vector<std::string> texts;
  for (std::string& chunk : chunks)
    if (auto r = parse_csv_record(*header, chunk)) {
      records.push_back(std::move(*r));
      texts.push_back(std::move(chunk));
    }
  if (records.empty()) return std::nullopt;
  std::string out;
  append_cloud_meta_line(out, records);
  append_cloud_records_keeping_error_texts(out, records, texts);
  return out;
}

}  // namespace mossglint::plugins::cloud_log_plugin

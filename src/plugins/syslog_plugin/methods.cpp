#include <string>
#include <string_view>

#include "core/dictionary_engine/dictionary.h"
#include "core/dictionary_engine/engine.h"
#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/cr_pieces.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/marker_lines.h"
#include "plugins/kit/results.h"
#include "plugins/syslog_plugin/types.h"

namespace mossglint::plugins::syslog_plugin {
namespace {

using core::plugin_dispatcher::Detection;
using core::utils::Regex;

constexpr size_t DETECT_LINES = 5;
constexpr float MATCH_SHARE = 0.5f;
constexpr size_t MARKER_FIELDS = 6;  // "$SYS", time, host, process, pid, message

const Regex& syslog_re() {
  static const Regex re(
      R"(^(?P<time>[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2})\s+(?P<host>[a-zA-Z0-9_\-\.]+)\s+(?P<proc>[a-zA-Z0-9_\-\.]+)(?:\[(?P<pid>\d+)\])?:\s+(?P<msg>.*)$)");
  return re;
}

struct Fields {
  std::string_view time, host, proc, pid, msg;
};

Fields fields_of(const core::utils::Captures& c) {
  return {c.str("time"), c.str("host"), c.str("proc"), c.str("pid"), c.str("msg")};
}

void append_syslog_line(std::string& out, const Fields& f) {
  out.reserve(out.size() + f.time.size() + f.host.size() + f.proc.size() + f.pid.size() + f.msg.size() + 8);
  out.append(f.time).append(" ").append(f.host).append(" ").append(f.proc);
  if (!f.pid.empty()) out.append("[").append(f.pid).append("]");
  out.append(": ").append(f.msg);
}

std::string syslog_line(const Fields& f) {
  std::string out;
  append_syslog_line(out, f);
  return out;
}

// The marker of `line`, or the line itself, without a line end.
void append_piece(std::string& out, std::string_view line, core::dictionary_manager::DictionaryManager* manager) {
  auto c = syslog_re().captures(line);
  const Fields f = c ? fields_of(*c) : Fields{};  // read once: each name is looked up
  // Only a line its marker gives back exactly (single blanks between the parts) becomes one.
  if (!c || syslog_line(f) != line) {
    out.append(line);
    return;
  }
  std::string host(f.host), proc(f.proc);
  if (manager != nullptr) {
    host = manager->get_or_add_macro(f.host);
    proc = manager->get_or_add_macro(f.proc);
  }
  out.append(MARKER).append(f.time).append("|").append(host).append("|").append(proc).append("|");
  out.append(f.pid).append("|").append(f.msg);
}

}  // namespace

// syslog_re opens with "[A-Z][a-z]{2}" (ASCII ranges, also under UCP): a line whose first three bytes are not so
// needs no regex run.
bool may_be_syslog_line(std::string_view line) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  return line.size() >= 3 && upper(line[0]) && lower(line[1]) && lower(line[2]);
}

bool is_syslog_line(std::string_view line) { return syslog_re().is_match(line); }

Detection detect_syslog(std::string_view text) {
  size_t taken = 0, hits = 0;
  core::utils::for_each_line_crlf(text, [&](std::string_view line) -> bool {
    if (taken == DETECT_LINES) return false;
    ++taken;
    if (may_be_syslog_line(line) && syslog_re().is_match(line)) ++hits;
    return true;
  });
  if (taken == 0) return {false, 0.0f};
  float share = static_cast<float>(hits) / static_cast<float>(taken);
  return {share >= MATCH_SHARE, share};
}

std::string compact_syslog(std::string_view text, core::dictionary_manager::DictionaryManager* manager) {
  std::string out;
  out.reserve(text.size() + 1);
  core::utils::for_each_line_crlf(text, [&](std::string_view line) {
    // A lone "\r" ends a line too: decompress rebuilds each piece between them on its own.
    kit::for_each_cr_piece(line, [&](std::string_view piece, bool last) {
      append_piece(out, piece, manager);
      out.push_back(last ? '\n' : '\r');
    });
  });
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

namespace {

// Appends the line a marker stands for to `out` (rebuilt there, not beside it); false, `out` as it was, when the
// line is no marker of ours.
bool append_restored_line(std::string_view line, const core::dictionary_engine::Dictionary& dictionary,
                          std::string& out) {
  if (!line.starts_with(MARKER)) return false;
  // Time, host, process and pid never hold "|": the message keeps the rest of the line.
  std::vector<std::string_view> parts = kit::split_marker_fields(line, MARKER_FIELDS);
  if (parts.size() != MARKER_FIELDS) return false;
  // Tokens are resolved per field, after the split, so a value holding "|" cannot shift the fields. A field
  // without one is used where it stands.
  std::string resolved_host, resolved_proc;
  auto resolved = [&](std::string_view field, std::string& holder) -> std::string_view {
    if (field.find('$') == std::string_view::npos) return field;
    holder = dictionary.resolve_recursive(field);
    return holder;
  };
  const std::string_view host = resolved(parts[2], resolved_host);
  const std::string_view proc = resolved(parts[3], resolved_proc);
  const size_t mark = out.size();
  append_syslog_line(out, {parts[1], host, proc, parts[4], parts[5]});
  // A line this plugin never wrote (its fields not what compress takes apart) stays as it is.
  auto c = syslog_re().captures(std::string_view(out).substr(mark));
  Fields f;
  if (c) f = fields_of(*c);
  if (!c || f.time != parts[1] || f.host != host || f.proc != proc || f.pid != parts[4] || f.msg != parts[5]) {
    out.resize(mark);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> restore_syslog_line(std::string_view line,
                                               const core::dictionary_engine::Dictionary& dictionary) {
  std::string rebuilt;
  if (!append_restored_line(line, dictionary, rebuilt)) return std::nullopt;
  return rebuilt;
}

namespace {

std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(
    const core::dictionary_engine::Dictionary& dictionary) {
  // A marker may follow a lone "\r" inside the line: every line holding "$" is offered.
  return kit::line_restorer_into("", [&dictionary](std::string_view line, std::string& out) {
    return kit::append_rebuilt_cr_pieces(line, out, [&](std::string_view piece, std::string& into) {
      return append_restored_line(piece, dictionary, into);
    });
  });
}

}  // namespace

std::string restore_syslog(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> SyslogPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

Detection SyslogPlugin::detect(const core::text_slicer::Slice& slice) const { return detect_syslog(slice.text); }

core::plugin_dispatcher::CompressResult SyslogPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine& /*dedup*/,
                                                               std::pmr::memory_resource& arena) const {
  return core::plugin_dispatcher::single_text_result(slice, arena,
                                                    compact_syslog(slice.text, dictionary.manager.get()), name());
}

std::string SyslogPlugin::decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const {
  if (!decompress_needed(text)) return std::string(text);
  return restore_syslog(text, dictionary);
}

bool SyslogPlugin::decompress_needed(std::string_view text) const {
  return text.find(MARKER) != std::string_view::npos;
}

}  // namespace mossglint::plugins::syslog_plugin

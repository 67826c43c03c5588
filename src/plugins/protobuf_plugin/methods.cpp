#include <vector>

#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/token_fields.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/protobuf_plugin/types.h"

namespace mossglint::plugins::protobuf_plugin {
namespace {

namespace u = core::utils;

constexpr std::string_view ERROR_PREFIX = "error ";
constexpr std::string_view WARNING_PREFIX = "warning ";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of "protoc-gen-<name>", protoc's plugins naming themselves; `after` otherwise.
size_t past_plugin_name(std::string_view lower, size_t after) {
  if (lower.substr(after).starts_with("-gen-")) {
    after += 5;
    while (after < lower.size() && (is_ascii_letter(lower[after]) || is_digit(lower[after]) || lower[after] == '-' ||
                                    lower[after] == '_'))
      ++after;
  }
  return after;
}

// What follows the name where protoc or a plugin opens its own line: "protoc-gen-go: program not found",
// "protoc -I. a.proto". A package listing puts a version column, "/suite", a tab, "==" or " - description" there.
bool speaks_after_name(std::string_view rest) {
  if (rest.starts_with(':')) return true;
  if (rest.size() < 2 || rest[0] != ' ') return false;
  if (rest[1] == '-') return rest.size() > 2 && (is_ascii_letter(rest[2]) || rest[2] == '-');  // a flag
  return !is_digit(rest[1]) && rest[1] != ' ' && rest[1] != '\t' && rest[1] != '\r' && rest[1] != '\n';
}

// "protoc" as a word of its own end ("protoc", "libprotoc 3.21", "protoc-gen-go", never "protocol") where protoc
// and its plugins speak: opening its line, after a "$ " or "+ " echo of the command, as the "libprotoc <version>"
// line or after a "--<lang>_out: " flag. Named anywhere else (a file's text, the text column of a hex dump, a
// package name in a listing: "libprotoc32/oldstable", "protoc-gen-go - Go plugin") it runs nothing.
bool has_protoc_word(std::string_view lower) {
  constexpr std::string_view WORD = "protoc";
  size_t line_start = 0, scanned = 0;  // each byte is searched for a line feed once, however many hits a line has
  for (size_t at = lower.find(WORD); at != std::string_view::npos; at = lower.find(WORD, at + 1)) {
    const size_t after = at + WORD.size();
    if (after != lower.size() && is_ascii_letter(lower[after])) continue;
    if (const size_t nl = lower.substr(scanned, at - scanned).rfind('\n'); nl != std::string_view::npos)
      line_start = scanned + nl + 1;
    scanned = at;
    const std::string_view head = u::trim_start(lower.substr(line_start, at - line_start));
    if (head.ends_with("$ ") || head == "+ " || (head.starts_with("--") && head.ends_with("_out: "))) return true;
    if (head == "lib") {
      if (after + 1 < lower.size() && lower[after] == ' ' && is_digit(lower[after + 1])) return true;
    } else if (head.empty() && speaks_after_name(lower.substr(past_plugin_name(lower, after)))) {
      return true;
    }
  }
  return false;
}

struct Diagnostic {
  std::string_view file;
  std::string_view line;    // empty when protoc names the file alone
  std::string_view column;  // empty when not written
  std::string_view kind;
  std::string_view message;
};

// A message without a kind: an error, unless it starts with "warning:".
Diagnostic unkinded(std::string_view file, std::string_view line, std::string_view column, std::string_view message) {
  const bool warning = u::starts_with_ignore_ascii_case(message, "warning:");
  return Diagnostic{file, line, column, warning ? "warning" : "error", warning ? u::trim(message.substr(8)) : message};
}

// A diagnostic about a file: located, or naming the file alone (a file not found, or one read from a descriptor
// set, which has no positions); a line without a kind is an error (protoc writes its errors that way).
std::optional<Diagnostic> read_diagnostic(std::string_view t) {
  if (t.find(".proto:") == std::string_view::npos) return std::nullopt;
  if (auto m = PROTOC_DIAGNOSTIC_RE().captures(t))
    return Diagnostic{m->str(1), m->str(2), m->str(3), m->str(4), m->str(5)};
  if (auto m = PROTOC_LOCATED_RE().captures(t)) return unkinded(m->str(1), m->str(2), m->str(3), m->str(4));
  if (auto m = PROTOC_FILE_RE().captures(t)) return unkinded(m->str(1), {}, {}, m->str(2));
  return std::nullopt;
}

size_t diagnostic_field(std::string_view line) {
  if (line.starts_with(ERROR_PREFIX)) return ERROR_PREFIX.size();
  if (line.starts_with(WARNING_PREFIX)) return WARNING_PREFIX.size();
  return std::string_view::npos;
}

}  // namespace

const u::Regex& PROTOC_DIAGNOSTIC_RE() {
  static const u::Regex re(R"(^([^:\s]+\.proto):(\d+):(?:(\d+):)?\s*(warning|error):\s*(.+)$)");
  return re;
}

const u::Regex& PROTOC_LOCATED_RE() {
  static const u::Regex re(R"(^([^:\s]+\.proto):(\d+):(?:(\d+):)?\s*(.+)$)");
  return re;
}

const u::Regex& PROTOC_FILE_RE() {
  static const u::Regex re(R"(^([^:\s]+\.proto):\s+(\S.*)$)");
  return re;
}

namespace {

// Every cue below holds one of them, in any case.
const core::text_slicer::DetectWords CUES(core::text_slicer::DetectWords::Case::Folded, {"proto", "warning: field"});

}  // namespace

bool looks_like_protoc(const core::text_slicer::Slice& slice) {
  if (!slice.found(CUES)) return false;
  const std::string_view lower = slice.lower();
  if (has_protoc_word(lower)) return true;
  if (lower.find("warning: field") != std::string_view::npos) return true;
  // A ".proto:" location opening a line, and `type "` (every type checker's wording) on a line that names a
  // .proto file: found apart in a dump's text column they say nothing.
  // Lines hold no line feed, so a text without ".proto" has no such line: one search instead of one a line.
  if (lower.find(".proto") == std::string_view::npos) return false;
  return u::any_line_crlf(lower, [](std::string_view line) {
    if (line.find(".proto") == std::string_view::npos) return false;
    return read_diagnostic(u::trim(line)).has_value() || line.find("type \"") != std::string_view::npos;
  });
}

std::string compact_protobuf(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                             std::vector<std::string_view>* counted) {
  std::vector<std::string> lines;
  kit::push_anchor(lines, text);

  uint64_t errors = 0, warnings = 0;
  std::vector<std::string> diagnostics;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    const std::string_view t = u::trim(line);
    const auto d = read_diagnostic(t);
    if (!d) {
      if (kit::is_error_line(t)) diagnostics.emplace_back(u::trim_end(line));  // as written: not protoc's own
      return;
    }
    const bool error = d->kind == "error";
    if (error) {
      ++errors;
    } else {
      ++warnings;
      if (diagnostics.size() > MAX_LINES_BEFORE_WARNING) {
        if (counted) counted->push_back(t);
        return;
      }
    }
    std::string out(error ? ERROR_PREFIX : WARNING_PREFIX);
    out += engine.add_path_layered(d->file);
    for (std::string_view n : {d->line, d->column}) {
      if (n.empty()) break;
      out += ':';
      out += n;
    }
    out += ": ";
    out += kit::compact_spaces(d->message);
    diagnostics.push_back(std::move(out));
  });

  if (errors + warnings > 0)
    lines.push_back("PROTOC: " + std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings");
  for (std::string& d : diagnostics) lines.push_back(std::move(d));

  if (lines.size() < 2) {
    uint64_t generated = 0;
    std::string_view included, version;
    bool has_included = false, has_version = false;
    u::for_each_line_crlf(text, [&](std::string_view line) {
      if (line.starts_with("Generated ")) ++generated;
      if (!has_included && line.starts_with("Included files: ")) {
        included = line.substr(16);
        has_included = true;
      }
      if (!has_version && line.starts_with("libprotoc ")) {
        version = line;
        has_version = true;
      }
    });
    if (generated > 0) {
      lines.push_back("GENERATED: " + std::to_string(generated) + " files");
    } else if (text.find("Writing descriptor set") != std::string_view::npos) {
      lines.push_back("DESCRIPTOR: files=" + std::string(has_included ? included : "?"));
    } else if (has_version) {
      lines.emplace_back(version);
    }
  }
  return kit::fallback_if_anchor_only(std::move(lines), text);
}

std::string restore_diagnostic_files(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::resolve_field_tokens(text, dictionary, [](std::string_view line) { return diagnostic_field(line); });
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> ProtobufPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return kit::line_restorer(
      [&dictionary](std::string_view line) { return kit::resolve_field_token(line, dictionary, diagnostic_field(line)); });
}

core::plugin_dispatcher::Detection ProtobufPlugin::detect(const core::text_slicer::Slice& slice) const {
  return {looks_like_protoc(slice) && !kit::reads_as_printed_text(slice),
          PROTOBUF_CONFIDENCE};
}

core::plugin_dispatcher::CompressResult ProtobufPlugin::compress(const core::text_slicer::Slice& slice,
                                                                 core::dictionary_engine::DictionaryEngine& dictionary,
                                                                 core::dedup_engine::DedupEngine&,
                                                                 std::pmr::memory_resource& arena) const {
  return kit::counted_summary_result(slice, arena, IDENTITY.name,
                                     [&](std::string_view clean, std::vector<std::string_view>& counted) {
                                       return compact_protobuf(clean, dictionary, &counted);
                                     });
}

std::string ProtobufPlugin::decompress(std::string_view text,
                                       const core::dictionary_engine::Dictionary& dictionary) const {
  if (!decompress_needed(text)) return std::string(text);
  return restore_diagnostic_files(text, dictionary);
}

bool ProtobufPlugin::decompress_needed(std::string_view text) const {
  return text.find("$P") != std::string_view::npos;
}

}  // namespace mossglint::plugins::protobuf_plugin

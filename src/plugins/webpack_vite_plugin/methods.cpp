/*
 * Recognises webpack and Vite build output and shortens it. Detection tests keyword sets against
 * the slice first; the "ready in" and "Hash: " cues are then confirmed by scanning the text.
 * fold_build_output walks the lines once. Each line is dropped as noise, recorded by an
 * ErrorClassifier, then offered in a fixed order to the run folders (hot updates, warnings, module
 * groups, assets, transformed, built). A line no folder takes is copied, with its hashes made
 * macro tokens when the dictionary has a manager. The classifier's summary closes the output, and
 * normalize_build_output gives a comparison form with hashes and times masked.
 */
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "plugins/webpack_vite_plugin/types.h"

namespace mossglint::plugins::webpack_vite_plugin {
namespace {

using core::utils::Regex;
using core::utils::trim;

// Anchored at a word boundary on both sides: a run of hex digits is tried once, so matching stays linear.
const Regex& HASH_RE() {
  static const Regex re(R"(\b[0-9a-f]{20,}\b)", Regex::NONE, "E_WEBPACK_VITE_REGEX_COMPILE");
  return re;
}

// Slices shorter than this many bytes are passed through without folding.
constexpr size_t MIN_SLICE = 50;
constexpr float CUE_CONFIDENCE = 0.9f;
constexpr float DIST_CONFIDENCE = 0.7f;
constexpr size_t MIN_MODULE_GROUPS = 3;
constexpr size_t MIN_ASSETS = 3;
constexpr size_t MIN_TRANSFORMED = 3;
// Each run count includes its opening line, and a run below its minimum is copied line by line;
// for example, two consecutive warning lines stay as written.
constexpr size_t MIN_BUILT = 5;
constexpr size_t MIN_WARNING_RUN = 3;
// U+26A0 followed by the variation selector U+FE0F; a bare U+26A0 is not matched as a substring.
constexpr std::string_view WARNING_SIGN = "\u26A0\uFE0F";

using core::utils::contains;
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "ready in" as a phrase of its own: "already in" is not the dev server's start-up line.
bool has_ready_in(std::string_view text) {
  constexpr std::string_view CUE = "ready in";
  for (size_t pos = text.find(CUE); pos != std::string_view::npos; pos = text.find(CUE, pos + 1)) {
    if (pos == 0) return true;
    // Steps back over at most three UTF-8 continuation bytes to reach the first byte of the
    // character before the cue, so a multi-byte letter such as "é" also rejects the match.
    size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = 0;
    // A non-letter before the cue accepts: "  ready in 300 ms" has a space before it, while
    // "already in" has the letter 'e' and the search moves on to the next occurrence.
    if (!core::utils::is_letter(core::utils::decode_utf8(text, start, &len))) return true;
  }
  return false;
}

// webpack 4's "Hash: 4e1c2d..." line (the compilation's hash, hex digits to the line's end): a "Hash:" field of
// code or configuration ("Hash: CRYPT_HASH_BLOB;" in a Pascal record) is none.
constexpr std::string_view HASH_CUE = "Hash: ";
constexpr size_t MIN_HASH_DIGITS = 4;

bool opens_with_hash(std::string_view s) {
  if (!s.starts_with(HASH_CUE)) return false;
  size_t i = HASH_CUE.size();
  while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
  // "Hash: 4e1c2d\n" passes with six digits followed by a line end; "Hash: CRYPT_HASH_BLOB;" stops
  // after the single hex digit 'C' and fails. isxdigit also accepts upper-case digits.
  return i - HASH_CUE.size() >= MIN_HASH_DIGITS && (i == s.size() || s[i] == '\n' || s[i] == '\r' || s[i] == ' ');
}

bool has_hash_line(std::string_view text) {
  // Every occurrence is tried, not only those at line starts.
  for (size_t pos = text.find(HASH_CUE); pos != std::string_view::npos; pos = text.find(HASH_CUE, pos + 1))
    if (opens_with_hash(text.substr(pos))) return true;
  return false;
}

bool is_update(std::string_view line) {
  // Vite's own "[vite] hmr update" always counts; any other "hmr update" needs a slash somewhere
  // in the line.
  return contains(line, "[vite] hmr update") || (contains(line, "hmr update") && contains(line, "/"));
}
bool is_transformed(std::string_view line) { return contains(line, "module") && contains(line, "transformed"); }
bool is_warning_line(std::string_view line) { return contains(line, WARNING_SIGN) && contains(line, "warning:"); }
// Any line whose trimmed text opens with "[" and contains "./" anywhere counts as a built module.
bool is_built_module(std::string_view line) { return trim(line).starts_with("[") && contains(line, "./"); }
bool opens_assets(std::string_view line) {
  return core::utils::contains_any(line, {"dist/", "assets/", "Asset"}) &&
         core::utils::contains_any(line, {"kB", "MB", "Size"});
}
bool continues_assets(std::string_view line) {
  return core::utils::contains_any(line, {"dist/", "assets/", ".js", ".css"}) &&
         core::utils::contains_any(line, {"kB", "MB", "emitted"});
}
size_t indent_of(std::string_view line) { return line.size() - core::utils::trim_start(line).size(); }

// The end of the white space starting at `i` (Unicode white space, as the size pattern's \s).
size_t skip_white_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t len = 0;
    char32_t c = core::utils::decode_utf8(s, i, &len);
    // Stopping when the decoder reports zero length keeps the loop advancing.
    if (!core::utils::is_white_space(c) || len == 0) break;
    i += len;
  }
  return i;
}

}  // namespace

void ErrorClassifier::classify_error(std::string_view line) {
  if (contains(line, "ERROR in") || contains(line, "Module parse failed")) errors_.emplace_back(line);
}

void ErrorClassifier::classify_warning(std::string_view line) {
  if (contains(line, "warning:") || contains(line, WARNING_SIGN)) warnings_.emplace_back(line);
}

std::optional<std::string> ErrorClassifier::generate_summary() const {
  if (errors_.empty() && warnings_.empty()) return std::nullopt;
  std::string out = "[BUILD_SUMMARY] ";
  // With 2 errors and no warnings the result is "[BUILD_SUMMARY] 2 errors", with no comma.
  if (!errors_.empty()) out += std::to_string(errors_.size()) + " errors";
  if (!errors_.empty() && !warnings_.empty()) out += ", ";
  if (!warnings_.empty()) out += std::to_string(warnings_.size()) + " warnings";
  return out;
}

namespace {

const core::text_slicer::DetectWords BANNERS(core::text_slicer::DetectWords::Case::Exact,
                                             {"VITE v", "computing gzip size", "Version: webpack",
                                              "Child mini-css-extract-plugin"});
const core::text_slicer::DetectWords READY_IN(core::text_slicer::DetectWords::Case::Exact, {"ready in"});
const core::text_slicer::DetectWords HASH(core::text_slicer::DetectWords::Case::Exact, {HASH_CUE});
const core::text_slicer::DetectWords DIST(core::text_slicer::DetectWords::Case::Exact, {"dist/"});
const core::text_slicer::DetectWords BUNDLES(core::text_slicer::DetectWords::Case::Exact, {".js", ".css", ".map"});

}  // namespace

core::plugin_dispatcher::Detection detect_webpack_vite(std::string_view text) {
  return detect_webpack_vite(core::text_slicer::Slice::viewing(text));
}

core::plugin_dispatcher::Detection detect_webpack_vite(const core::text_slicer::Slice& slice) {
  const std::string_view text = slice.text;
  // Banners match on presence alone; "ready in" and "Hash: " must also pass their text scans.
  if (slice.found(BANNERS) || (slice.found(READY_IN) && has_ready_in(text)) || (slice.found(HASH) && has_hash_line(text)))
    return {true, CUE_CONFIDENCE};
  // "dist/" and a bundle suffix may come from different lines of the slice.
  if (slice.found(DIST) && slice.found(BUNDLES)) return {true, DIST_CONFIDENCE};
  return {false, 0.0f};
}

bool is_noise_line(std::string_view t) {
  return (t.size() >= 16 && t.starts_with("Version: webpack")) ||
         (t.size() >= 5 && t.starts_with("Time:") && !contains(t, "compiled")) ||
         (t.size() > 8 && t.starts_with("Built at:")) || (opens_with_hash(t) && t.size() < 50);
}

// The first "<digits>[.<digits>]<white space><unit>", found by trying each run of digits once: from inside a
// run the same digits, dot and space follow, so a later start in the run ends the same way.
std::optional<double> extract_size_kb(std::string_view line) {
  static constexpr std::array<std::pair<std::string_view, double>, 4> UNITS = {
      {{"KiB", 1.0}, {"MiB", 1024.0}, {"kB", 1.0}, {"MB", 1024.0}}};
  size_t i = 0;
  while (i < line.size()) {
    if (!is_digit(line[i])) {
      ++i;
      continue;
    }
    size_t start = i, end = i;
    while (end < line.size() && is_digit(line[end])) ++end;
    size_t run_end = end;
    if (end < line.size() && line[end] == '.') {
      ++end;
      while (end < line.size() && is_digit(line[end])) ++end;
    }
    size_t unit_at = skip_white_space(line, end);
    for (const auto& [unit, scale] : UNITS) {
      if (line.substr(unit_at).starts_with(unit)) {
        auto value = core::utils::parse_f64(line.substr(start, end - start));
        // A number that fails to parse ends the search instead of trying later numbers.
        if (!value) return std::nullopt;
        return *value * scale;
      }
    }
    // Scanning resumes after the integer digits, so the fraction digits are tried again as a run
    // of their own.
    i = run_end;
  }
  return std::nullopt;
}

std::string normalize_build_output(std::string_view text) {
  // Hashes are replaced first so the time scan no longer sees their digits.
  std::string hashed = HASH_RE().replace_all_literal(text, "[HASH]");
  // "<digits>ms" or "<digits>.<digits>s", leftmost first; a failed run of digits fails from every start in it.
  std::string out;
  out.reserve(hashed.size());
  std::string_view s = hashed;
  size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i])) {
      out += s[i++];
      continue;
    }
    size_t end = i;
    while (end < s.size() && is_digit(s[end])) ++end;
    size_t match_end = 0;
    if (s.substr(end).starts_with("ms")) {
      match_end = end + 2;
    } else if (end + 1 < s.size() && s[end] == '.' && is_digit(s[end + 1])) {
      size_t frac = end + 1;
      while (frac < s.size() && is_digit(s[frac])) ++frac;
      if (frac < s.size() && s[frac] == 's') match_end = frac + 1;
    }
    if (match_end != 0) {
      out += "[TIME]";
      i = match_end;
    } else {
      // A failed run is copied whole and never retried from inside, so "1234" is not tried again
      // from "234".
      out.append(s.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

std::string fold_build_output(std::string_view text, const core::dictionary_engine::DictionaryEngine& dictionary) {
  // Every emitted line ends in '\n', whatever line end it had in the input.
  const std::vector<std::string_view> lines = core::utils::lines_crlf(text);
  const size_t n = lines.size();
  std::string out;
  out.reserve(text.size());
  ErrorClassifier classifier;
  size_t warned_until = 0;  // lines before it are already in the warning list
  size_t i = 0;
  while (i < n) {
    std::string_view line = lines[i];
    std::string_view t = trim(line);
    if (is_noise_line(t)) {
      ++i;
      continue;
    }
    classifier.classify_error(line);
    // Lines already recorded during an earlier warning-run scan are skipped, so they are not
    // counted twice.
    if (i >= warned_until) classifier.classify_warning(line);

    // Hot updates: the update lines, each possibly followed by its "modules transformed" line.
    size_t skip_through = i;  // a transformed line right after a lone update line goes too
    if (is_update(line)) {
      size_t base = i;
      // For U, T, U the transformed line is taken as part of the first update; counted reaches 2
      // and the output is "[HMR] 2 modules updated".
      if (base + 1 < n && is_transformed(lines[base + 1])) skip_through = base = base + 1;
      size_t counted = 1, updates = 1, k = base + 1;
      while (k < n && is_update(lines[k])) {
        ++counted;
        ++updates;
        ++k;
        if (k < n && is_transformed(lines[k])) {
          ++counted;
          ++k;
        }
      }
      // A lone update falls through to the other folders; its following transformed line is
      // dropped through skip_through.
      if (counted >= 2) {
        out += "[HMR] " + std::to_string(updates) + " modules updated\n";
        i = k;
        continue;
      }
    }

    if (is_warning_line(line)) {
      size_t k = i + 1;
      while (k < n && is_warning_line(lines[k])) {
        if (k >= warned_until) classifier.classify_warning(lines[k]);
        ++k;
      }
      warned_until = std::max(warned_until, k);
      // Three or more warning lines are copied as written, with no folding or hash tokens; a
      // shorter run continues with its first line only.
      if (k - i >= MIN_WARNING_RUN) {
        for (size_t j = i; j < k; ++j) {
          out.append(lines[j]);
          out += '\n';
        }
        i = k;
        continue;
      }
    }

    if (t.size() >= 15 && t.starts_with("modules by path")) {
      size_t indent = indent_of(line), k = i + 1;
      while (k < n && indent_of(lines[k]) > indent && !trim(lines[k]).empty()) ++k;
      if (k - i >= MIN_MODULE_GROUPS) {
        out += "[MODULES] " + std::to_string(k - i) + " module groups\n";
        i = k;
        continue;
      }
    }

    if (opens_assets(line)) {
      size_t k = i + 1;
      double total = 0.0;
      while (k < n && continues_assets(lines[k])) {
        // Only continuation lines add sizes, and lines without one add nothing. A header plus
        // "dist/a.js 10.0 kB" and "dist/b.css 2.5 kB" gives "3 items, 12.5 KiB total".
        if (auto kb = extract_size_kb(lines[k])) total += *kb;
        ++k;
      }
      if (k - i >= MIN_ASSETS) {
        out += fmt::format("[FRONTEND_ASSETS: {} items, {:.1f} KiB total]\n", k - i, total);
        i = k;
        continue;
      }
    }

    if (is_transformed(line)) {
      size_t k = i + 1;
      while (k < n && is_transformed(lines[k])) ++k;
      if (k - i >= MIN_TRANSFORMED) {
        out += "[MODULES] " + std::to_string(k - i) + " modules transformed\n";
        i = k;
        continue;
      }
    }

    if (is_built_module(line)) {
      size_t k = i + 1;
      while (k < n && is_built_module(lines[k])) ++k;
      if (k - i >= MIN_BUILT) {
        out += "[MODULES] " + std::to_string(k - i) + " modules built]\n";
        i = k;
        continue;
      }
    }

    // Without a manager, hash-bearing lines are copied unchanged; with one, each hash is replaced
    // by the token add_macro returns.
    if (dictionary.manager && HASH_RE().is_match(line)) {
      out += HASH_RE().replace_all(line, [&](const core::utils::Captures& m, std::string& into) {
        into += dictionary.add_macro(m.str(0));
      });
    } else {
      out.append(line);
    }
    out += '\n';
    // Skips the transformed line recorded after a lone update line.
    i = std::max(i + 1, skip_through + 1);
  }
  // Lines folded into summary lines were classified first and so are counted; noise lines never
  // are.
  if (auto summary = classifier.generate_summary()) {
    out += *summary;
    out += '\n';
  }
  return out;
}

core::plugin_dispatcher::Detection WebpackVitePlugin::detect(const core::text_slicer::Slice& slice) const {
  core::plugin_dispatcher::Detection d = detect_webpack_vite(slice);
  // The confidence is kept even when kit::behind_print_command refuses the match.
  d.matched = d.matched && !kit::behind_print_command(slice);
  return d;
}

core::plugin_dispatcher::CompressResult WebpackVitePlugin::compress(
    const core::text_slicer::Slice& slice, core::dictionary_engine::DictionaryEngine& dictionary,
    core::dedup_engine::DedupEngine&, std::pmr::memory_resource& arena) const {
  if (slice.text.size() < MIN_SLICE) return kit::pass_through(slice);
  // The folded text is handed to kit::non_expanding_result together with the slice, under the
  // plugin's name.
  return kit::non_expanding_result(slice, arena, fold_build_output(slice.text, dictionary), IDENTITY.name);
}

std::string WebpackVitePlugin::normalize(std::string_view text) const { return normalize_build_output(text); }

}  // namespace mossglint::plugins::webpack_vite_plugin

#include <openssl/evp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/dictionary_engine/engine.h"
#include "core/dictionary_engine/token.h"
#include "core/terminal/drawing.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/kit/error_words.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/repeated_texts.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/kit/trace_notes.h"
#include "plugins/noise_filter_plugin/types.h"

namespace mossglint::plugins::noise_filter_plugin {
namespace {

using core::utils::Regex;

constexpr size_t BINARY_PROBE_BYTES = 1024;
// Control bytes making a tenth of the probe or more read as binary.
constexpr size_t BINARY_SHARE_DIVISOR = 10;
constexpr size_t FOLD_MIN_RUN = 6;
constexpr size_t HEX_TOKEN_MAX = 128;

// Case-sensitive; "Skiped" is the one capitalised spelling of that word that counts.
constexpr std::array<std::string_view, 6> NOISE_WORDS = {"Generating", "Copying", "Checking",
                                                          "Installing", "Skiped",  "skipping"};

const Regex& HEX_RE() {
  static const Regex re(R"(\b[0-9a-fA-F]{32,}\b)", Regex::NONE, "E_NOISE_FILTER_REGEX_COMPILE");
  return re;
}

const Regex& PERCENT_RE() {
  static const Regex re(R"(\[\s*\d+%\s*\])", Regex::NONE, "E_NOISE_FILTER_REGEX_COMPILE");
  return re;
}

// Bytes below 0x20 that text does not carry. Tab, line feed and carriage return are line structure; BEL,
// backspace, vertical tab, form feed, shift out/in and ESC belong to terminal output (colours, titles,
// overstrike, page breaks, the character-set shifts that "tput sgr0" prints under screen and tmux), so coloured
// compiler or test output is never taken for binary.
constexpr bool is_control_byte(unsigned char b) {
  if (b >= 0x20) return false;
  switch (b) {
    case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x1B:
      return false;
    default:
      return true;
  }
}

// No noise word lies inside another, so a prefix test per candidate word decides; the first byte picks them.
bool begins_with_noise_word(std::string_view line) {
  if (line.empty()) return false;
  for (std::string_view w : NOISE_WORDS)
    if (w[0] == line[0] && line.substr(0, w.size()) == w) return true;
  return false;
}

bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when the bytes [start, end) of `line` stand between a pair of quotes ("...", '...' or `...`).
bool quoted(std::string_view line, size_t start, size_t end) {
  return start > 0 && end < line.size() && line[start - 1] == line[end] &&
         std::string_view("\"'`").find(line[end]) != std::string_view::npos;
}

}  // namespace

bool looks_binary(std::string_view text) {
  // Text may carry a stray control byte (an SCCS ^A keyword in a script, a form feed): only a NUL or a dense
  // share of them reads as binary.
  const size_t n = std::min(text.size(), BINARY_PROBE_BYTES);
  size_t controls = 0;
  auto count = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b == 0) return false;
      if (is_control_byte(b)) ++controls;
    }
    return true;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: a block of bytes from 0x20 up, 0x07 to 0x0F and ESC only (most of a text's blocks:
  // line ends and tabs among printable bytes) holds nothing to count.
  const __m128i space = _mm_set1_epi8(0x20), bel = _mm_set1_epi8(0x07), span = _mm_set1_epi8(0x0F - 0x07),
                esc = _mm_set1_epi8(0x1B);
  const auto text_bytes = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i from_bel = _mm_sub_epi8(v, bel);
    // Unsigned: max(v, 0x20) == v from 0x20 up; min(v - 7, 8) == v - 7 from 0x07 to 0x0F.
    return _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v), _mm_cmpeq_epi8(_mm_min_epu8(from_bel, span), from_bel)),
        _mm_cmpeq_epi8(v, esc));
  };
  // Two blocks a test: one mask for both.
  for (; i + 32 <= n; i += 32)
    if (_mm_movemask_epi8(_mm_and_si128(text_bytes(i), text_bytes(i + 16))) != 0xFFFF && !count(i, i + 32)) return true;
  for (; i + 16 <= n; i += 16)
    if (_mm_movemask_epi8(text_bytes(i)) != 0xFFFF && !count(i, i + 16)) return true;
#endif
  // Eight bytes a step: a word without a byte below 0x20 (most of a text's words) holds nothing to count.
  constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (((w - ONES * 0x20) & ~w & HIGHS) != 0 && !count(i, i + 8)) return true;
  }
  if (!count(i, n)) return true;
  return controls > 0 && controls * BINARY_SHARE_DIVISOR >= n;
}

namespace {

const core::text_slicer::DetectWords NOISE_CUES(core::text_slicer::DetectWords::Case::Exact, NOISE_WORDS);

}  // namespace

std::optional<NoiseCue> noise_cue(const core::text_slicer::Slice& slice) {
  using Kind = NoiseCue::Kind;
  const std::string_view text = slice.text;
  if (text.empty()) return std::nullopt;
  if (looks_binary(text)) return NoiseCue{Kind::Binary, 1.0f};
  // A lone "\r" redraws a terminal line, except in a stack trace, where it ends a line: the trace plugins keep
  // every frame and every "\r" of it, where a redraw would keep the last state only.
  if (std::memchr(text.data(), '\r', text.size()) != nullptr && !kit::holds_stack_trace(slice))
    return NoiseCue{Kind::Redraws, 0.95f};
  size_t lines = 0, noisy = 0;
  if (slice.found(NOISE_CUES)) {
    core::utils::for_each_line_crlf(text, [&](std::string_view line) {
      ++lines;
      if (begins_with_noise_word(line)) ++noisy;
    });
  }
  if (noisy > 0)
    return NoiseCue{Kind::Progress, std::max(static_cast<float>(noisy) / static_cast<float>(lines), 0.4f)};
  if (core::utils::holds_hex_word(text, 32, text.size(), true)) return NoiseCue{Kind::HexRun, 0.6f};
  return std::nullopt;
}

std::optional<float> noise_confidence(std::string_view text) {
  const std::optional<NoiseCue> cue = noise_cue(core::text_slicer::Slice::viewing(text));
  return cue ? std::optional<float>(cue->confidence) : std::nullopt;
}

std::string binary_summary(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len < 4)
    throw std::runtime_error("E_NOISE_FILTER_MD5");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string md5;
  for (int i = 0; i < 4; ++i) {
    md5.push_back(HEX[digest[i] >> 4]);
    md5.push_back(HEX[digest[i] & 0x0F]);
  }
  return "[BINARY_DATA: Size=" + std::to_string(text.size()) + "B, MD5=" + md5 + "]";
}

std::string filter_noise(std::string_view text, const NoiseFilterConfig& config,
                         core::utils::FnRef<std::string(std::string_view)> tokenize_hex) {
  // The kit's error-line words and every word of an error signal ("Exception", "Traceback", ...).
  auto reports_error = [](std::string_view l) { return kit::is_error_line(l) || kit::carries_error_signal(l); };
  // The same test as detection: one stray control byte deep inside a long log must not wipe the log.
  // Lines with an error signal stay after the summary, so a failed run never looks clean.
  if (looks_binary(text)) {
    // The echoed command above NUL-separated output ("$ git status -z") is what ran: it stays above the note.
    std::string out;
    const size_t nl = text.find('\n');
    if (nl != std::string_view::npos && std::memchr(text.data(), '\0', nl) == nullptr &&
        kit::first_command_line(text.substr(0, nl)).command) {
      out.append(text.substr(0, nl + 1));
      text.remove_prefix(nl + 1);
    }
    // The binary bytes end with the line of the last one: the text lines after it ("a -z output; hg log" on one
    // command line) are no part of them and come back as written.
    std::string_view after;
    size_t last = text.size();
    while (last > 0 && !is_control_byte(static_cast<unsigned char>(text[last - 1]))) --last;
    if (const size_t end = text.find('\n', last); last > 0 && end != std::string_view::npos) {
      after = text.substr(end + 1);
      if (core::utils::trim(after).empty()) after = {};
      else text = text.substr(0, end);
    }
    out += binary_summary(text);
    core::utils::for_each_line_crlf(text, [&](std::string_view line) {
      if (reports_error(line)) (out += '\n') += line;
    });
    if (!after.empty()) (out += '\n') += after;
    return out;
  }

  const std::vector<std::string_view> lines = core::utils::lines_crlf(text);
  std::string out;
  out.reserve(text.size() + 1);
  std::string scratch;
  // Hex runs are written as they are and tokenised at the end, only those the output holds twice or more: a
  // token for a text seen once only lengthens the result and costs an entry.
  struct Run {
    size_t at;  // in `scratch` while its line is built, then in `out`
    size_t size;
  };
  std::vector<Run> runs;
  kit::RepeatedTexts seen;
  size_t line_runs = 0;  // the first run of the current line
  auto append_line = [&](std::string_view line) {
    for (size_t k = line_runs; k < runs.size(); ++k) runs[k].at += out.size();
    line_runs = runs.size();
    out.append(line);
  };
  for (size_t i = 0; i < lines.size();) {
    std::string_view line = lines[i];
    if (config.strip_carriage_returns && !line.empty()) {
      // Carriage returns at a line's end are part of its end (a pty writes a CRLF file's lines with "\r\r\n").
      const std::string_view drawn = core::terminal::without_line_end_crs(line);
      const size_t cr = drawn.rfind('\r');
      if (cr != std::string_view::npos) {
        // A redrawn state that reported an error is kept on a line of its own before the final state.
        if (reports_error(drawn.substr(0, cr))) {
          for (std::string_view state : core::utils::split_char(drawn.substr(0, cr), '\r')) {
            state = core::utils::trim(state);
            if (reports_error(state)) (out += state) += '\n';
          }
        }
        // The last frame as written: a redraw keeps its indentation.
        line = core::terminal::last_frame(drawn);
        if (core::utils::trim(line).empty()) {
          ++i;
          continue;
        }
      } else {
        line = drawn;
      }
    }
    if (config.replace_hex_runs && HEX_RE().is_match(line)) {
      scratch = HEX_RE().replace_all(line, [&](const core::utils::Captures& c, std::string& o) {
        std::string_view run = c.str(0);
        if (run.size() <= HEX_TOKEN_MAX) {
          runs.push_back({o.size(), run.size()});
          seen.add(run);
          o.append(run);
        } else if (std::any_of(run.begin(), run.end(), is_hex_letter) && !quoted(c.subject(), c.start(), c.end())) {
          o += "[HEX_DUMP: " + std::to_string(run.size()) + " chars]";
        } else {
          // Decimal digits alone make a number (a test vector, a digit table), and a quoted run is a literal of
          // code or a value of a document: neither is dumped bytes.
          o.append(run);
        }
      });
      line = scratch;
    }
    // A noise line that reports an error is no noise: it neither starts nor continues a run.
    auto folds = [&](std::string_view l) { return begins_with_noise_word(l) && !reports_error(l); };
    if (config.fold_noise_runs && i + 1 < lines.size() && folds(line)) {
      size_t run = 1;
      while (i + run < lines.size() && folds(lines[i + run])) ++run;
      if (run >= FOLD_MIN_RUN) {
        append_line(line);
        out += " (and " + std::to_string(run - 1) + " similar lines suppressed)\n";
        i += run;
        continue;
      }
    }
    append_line(line);
    out.push_back('\n');
    ++i;
  }
  if (!seen.any_repeated()) return out;
  std::string tokenized;
  tokenized.reserve(out.size());
  size_t copied = 0;
  for (const Run& r : runs) {
    const std::string_view run = std::string_view(out).substr(r.at, r.size);
    if (!seen.repeated(run)) continue;
    // The character after the run is the one after it on its line (a line's end reads as none).
    std::string token = tokenize_hex(run);
    if (!core::dictionary_engine::stays_separate(token, out, r.at + r.size)) continue;
    tokenized.append(out, copied, r.at - copied);
    tokenized += token;
    copied = r.at + r.size;
  }
  tokenized.append(out, copied);
  return tokenized;
}

std::string normalize_progress(std::string_view text) { return PERCENT_RE().replace_all_literal(text, "[...%]"); }

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::Detection;

Detection NoiseFilterPlugin::detect(const core::text_slicer::Slice& slice) const {
  using Kind = NoiseCue::Kind;
  // What a user printed is no build's output: its long runs, lines opening with "Copying" and carriage returns
  // are the file's text; only binary bytes are summarised there. Asked first, as the other detects ask it: the
  // cues past the binary probe walk the whole text.
  if (slice.text.empty()) return {false, 0.0f};
  if (kit::behind_print_command(slice)) return looks_binary(slice.text) ? Detection{true, 1.0f} : Detection{false, 0.0f};
  const std::optional<NoiseCue> cue = noise_cue(slice);
  if (!cue) return {false, 0.0f};
  // Bare text that reads as a file, a listing or search hits keeps its runs and "Copying" lines too; its redraws
  // are a terminal's whatever its lines hold.
  if ((cue->kind == Kind::Progress || cue->kind == Kind::HexRun) && kit::reads_as_printed_text(slice.text))
    return {false, 0.0f};
  return {true, cue->confidence};
}

CompressResult NoiseFilterPlugin::compress(const core::text_slicer::Slice& slice,
                                           core::dictionary_engine::DictionaryEngine& dictionary,
                                           core::dedup_engine::DedupEngine& /*dedup*/,
                                           std::pmr::memory_resource& arena) const {
  const std::string out = filter_noise(slice.text, config(),
                                       [&](std::string_view run) { return dictionary.add_path_layered(run); });
  return core::plugin_dispatcher::single_text_result(slice, arena, out, name());
}

}  // namespace mossglint::plugins::noise_filter_plugin

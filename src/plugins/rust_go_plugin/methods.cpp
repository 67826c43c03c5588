#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/utils/regex.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/kit/line_restore.h"
#include "plugins/kit/marker_lines.h"
#include "plugins/kit/printed_text.h"
#include "plugins/kit/results.h"
#include "core/utils/saturating.h"
#include "plugins/kit/tool_helpers.h"
#include "plugins/rust_go_plugin/types.h"

namespace mossglint::plugins::rust_go_plugin {
namespace {

namespace u = core::utils;
using u::Regex;

const Regex& SPACE_RUN_RE() {
  static const Regex re(R"(\G\s*)");
  return re;
}
const Regex& LOCATION_TAIL_RE() {
  static const Regex re(R"(\G:(?P<line>\d+):(?P<col>\d+)$)");
  return re;
}
const Regex& GOROUTINE_RE() {
  static const Regex re(R"(^goroutine\s+(?P<id>\d+)\s+\[(?P<state>[^\]]+)\]:$)");
  return re;
}
const Regex& FRAME_RE() {
  static const Regex re(R"(^\t(?P<file>[^:]+):(?P<line>\d+)(?:\s+\+(?P<offset>0x[0-9a-fA-F]+))?$)");
  return re;
}
const Regex& ERROR_CODE_RE() {
  static const Regex re(R"(error\[(?P<code>E\d+)\])");
  return re;
}

using Lines = std::vector<std::string_view>;

using core::utils::contains;

size_t fold_cargo_compiling(const Lines& lines, size_t i, std::string& out) {
  size_t j = i;
  while (j < lines.size() && u::trim(lines[j]).starts_with("Compiling ")) ++j;
  const size_t count = j - i;
  out += "[CARGO] Compiling " + std::to_string(count) + " crates (details suppressed)\n";
  if (j < lines.size() && u::trim(lines[j]).starts_with("Finished ")) {
    out.append("[CARGO] ").append(u::trim(lines[j])).push_back('\n');
    ++j;
  }
  return j - i;
}

// "running N tests" with N a plain number.
std::optional<uint64_t> cargo_test_count(std::string_view l) {
  constexpr std::string_view HEAD = "running ", TAIL = " tests";
  if (!l.starts_with(HEAD) || !l.ends_with(TAIL) || l.size() <= HEAD.size() + TAIL.size()) return std::nullopt;
  std::string_view n = l.substr(HEAD.size(), l.size() - HEAD.size() - TAIL.size());
  if (!u::is_ascii_digits(n)) return std::nullopt;
  return u::parse_u64(n).value_or(UINT64_MAX);
}

// Reads the failures section of a cargo test run: a failing test's panic ("thread '...' panicked at ...:" and the
// message under it, up to a blank line, a "note: " hint or a backtrace) and any other line carrying an error
// signal are the reasons it failed; section headers, captured output, backtrace frames and the name list are not.
class CargoFailureReasons {
 public:
  void read(std::string_view l) {
    if (l.starts_with("---- ") || l.starts_with("failures:")) {
      state_ = State::Other;
      return;
    }
    if (l.starts_with("thread '") && contains(l, " panicked at ")) {
      state_ = State::Panic;
      lines_.push_back(l);
      return;
    }
    if (state_ == State::Panic) {
      if (u::trim(l).empty() || l.starts_with("note: ")) {
        state_ = State::Other;
      } else if (l.starts_with("stack backtrace:")) {
        state_ = State::Backtrace;
      } else {
        lines_.push_back(l);
      }
      return;
    }
    if (state_ == State::Backtrace) {
      if (u::trim(l).empty() || l.starts_with("note: ")) state_ = State::Other;
      return;
    }
    if (kit::is_error_line(l)) lines_.push_back(l);
  }
  const std::vector<std::string_view>& lines() const { return lines_; }

 private:
  enum class State { Other, Panic, Backtrace };
  State state_ = State::Other;
  std::vector<std::string_view> lines_;
};

size_t compress_cargo_test(const Lines& lines, size_t i, std::string& out) {
  const auto count = cargo_test_count(lines[i]);
  if (!count) return 0;
  int32_t passed = 0, failed = 0, ignored = 0;
  std::vector<std::string_view> failed_names;
  CargoFailureReasons reasons;
  std::string_view result;  // a failed run's "test result:" line
  bool failures = false;
  size_t j = i + 1;
  for (; j < lines.size(); ++j) {
    std::string_view l = lines[j];
    // The closing line also starts with "test ": it must end the run, or the run would swallow what follows.
    if (l.starts_with("test result:")) {
      if (l.starts_with("test result: FAILED")) result = l;
      ++j;
      break;
    }
    if (l.starts_with("test ")) {
      if (contains(l, " ... ok")) {
        passed = u::saturating_add(passed, 1);
      } else if (contains(l, " ... FAILED")) {
        failed = u::saturating_add(failed, 1);
        std::string_view name = l.substr(5);
        failed_names.push_back(name.substr(0, name.find(" ... ")));
      } else if (contains(l, " ... ignored")) {
        ignored = u::saturating_add(ignored, 1);
      }
      continue;
    }
    if (l.starts_with("failures:")) {
      failures = true;
      reasons.read(l);
      continue;
    }
    if (failures) {
      reasons.read(l);
      continue;
    }
    if (l.empty()) continue;
    break;
  }
  out += "[TEST] Running " + std::to_string(*count) + " tests\n";
  out += "[TEST] " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
         std::to_string(ignored) + " ignored (details below)\n";
  for (std::string_view name : failed_names) out.append("test ").append(name).append(" ... FAILED\n");
  for (std::string_view l : reasons.lines()) out.append(l).push_back('\n');
  if (!result.empty()) out.append(result).push_back('\n');
  return j - i;
}

// One test of a go test run with the output printed under it (indented lines, its subtests' included).
struct GoTestOutput {
  std::string_view name;
  std::vector<std::string_view> lines;
  bool closed = false;
};

// The top-level test of a go test name ("TestA" of "TestA/sub").
std::string_view go_top_test(std::string_view name) { return name.substr(0, name.find('/')); }

size_t compress_go_test(const Lines& lines, size_t i, std::string& out) {
  int32_t passed = 0, failed = 0;
  std::vector<GoTestOutput> tests;
  std::unordered_map<std::string_view, size_t> open;  // top-level name -> its latest entry in `tests`
  std::vector<size_t> failed_tests;                    // in the order of their "--- FAIL: " lines
  std::optional<size_t> current;                       // the test the output lines belong to
  const auto entry = [&](std::string_view top) {
    auto it = open.find(top);
    if (it == open.end() || tests[it->second].closed) {
      tests.push_back({top, {}, false});
      it = open.insert_or_assign(top, tests.size() - 1).first;
    }
    return it->second;
  };
  std::string_view elapsed;
  size_t j = i;
  for (; j < lines.size(); ++j) {
    std::string_view l = lines[j];
    if (l.starts_with("=== RUN   ")) {
      current = entry(go_top_test(l.substr(10)));
      continue;
    }
    if (l.starts_with("--- PASS: ") || l.starts_with("--- FAIL: ")) {
      const bool fail = l.starts_with("--- FAIL: ");
      std::string_view name = l.substr(10);
      name = name.substr(0, name.find(' '));
      current = entry(name);
      tests[*current].name = name;
      tests[*current].closed = true;
      if (fail) {
        failed = u::saturating_add(failed, 1);
        failed_tests.push_back(*current);
      } else {
        passed = u::saturating_add(passed, 1);
      }
      continue;
    }
    if (l.starts_with("PASS") || l.starts_with("FAIL")) {
      ++j;
      break;
    }
    if (l.starts_with("ok  \t")) {
      const auto words = u::split_white_space(l);
      if (!words.empty()) elapsed = words.back();
      ++j;
      break;
    }
    const bool blank = u::trim(l).empty();
    if (l.size() <= 3) {
      if (!blank) break;  // a short line of its own stays
      continue;
    }
    if (!blank && !l.starts_with("    ")) break;
    if (!blank && current) tests[*current].lines.push_back(l);
  }
  out += "[GO TEST] " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (!elapsed.empty()) out.append(" (").append(elapsed).append(")");
  out += "\n";
  // Each failed test with what it printed (why it failed), where go test -v prints it; passing subtests' result
  // lines are left out.
  for (size_t k : failed_tests) {
    const GoTestOutput& t = tests[k];
    out.append("=== RUN   ").append(t.name).push_back('\n');
    for (std::string_view l : t.lines) {
      const std::string_view trimmed = u::trim(l);
      if (trimmed.starts_with("--- PASS: ") || trimmed.starts_with("--- SKIP: ")) continue;
      out.append(l).push_back('\n');
    }
    out.append("--- FAIL: ").append(t.name).push_back('\n');
  }
  return j - i;
}

// `line` rebuilt with `file` for its location or frame path, or nothing when it is neither.
template <typename MapFile>
std::optional<std::string> rebuild_path_line(std::string_view line, MapFile&& map_file) {
  if (auto loc = match_location(line)) {
    std::string out(loc->prefix);
    out.append(map_file(loc->file)).append(":").append(loc->line).append(":").append(loc->col);
    return out;
  }
  if (auto frame = match_frame(line)) {
    std::string out(1, '\t');
    out += map_file(frame->file);
    out.append(":").append(frame->line);
    if (!frame->offset.empty()) out.append(" +").append(frame->offset);
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Location> match_location(std::string_view line) {
  // The pattern answers nothing on text that is not UTF-8 (or past its match limit): no location then.
  const auto lead = SPACE_RUN_RE().find(line);
  if (!lead || line.substr(lead->end, 3) != "-->") return std::nullopt;
  const auto space = SPACE_RUN_RE().find(line, lead->end + 3);
  if (!space) return std::nullopt;
  // The file runs to the first ":"; when that leaves it empty, it is the last blank before it, if any.
  size_t file_start = space->end;
  const size_t colon = line.find(':', file_start);
  if (colon == std::string_view::npos) return std::nullopt;
  if (colon == file_start) {
    if (space->end == space->start) return std::nullopt;
    size_t last = space->end - 1;
    while (last > space->start && (static_cast<unsigned char>(line[last]) & 0xC0) == 0x80) --last;
    file_start = last;
  }
  const auto tail = LOCATION_TAIL_RE().captures(line, colon);
  if (!tail) return std::nullopt;
  return Location{line.substr(0, file_start), line.substr(file_start, colon - file_start), tail->str("line"),
                  tail->str("col")};
}

std::optional<Frame> match_frame(std::string_view line) {
  if (!line.starts_with('\t')) return std::nullopt;
  const auto m = FRAME_RE().captures(line);
  if (!m) return std::nullopt;
  return Frame{m->str("file"), m->str("line"), m->str("offset")};
}

bool is_goroutine_header(std::string_view line) {
  return line.starts_with("goroutine") && GOROUTINE_RE().is_match(line);
}

float rust_go_ratio(std::string_view text) {
  size_t taken = 0;
  uint32_t score = 0;
  u::for_each_line_crlf(text, [&](std::string_view l) {
    // The first byte picks the one opening a line may have; most lines have none.
    const char first = l.empty() ? '\0' : l.front();
    if ((first == 'e' && l.starts_with("error[E")) || (first == 'w' && l.starts_with("warning: ")) ||
        (first == 'p' && l.starts_with("panic: ")))
      score += 2;
    if ((first == '\t' && match_frame(l)) || (first == 'g' && is_goroutine_header(l)) ||
        (contains(l, "-->") && match_location(l)))
      score += 1;
    return ++taken < DETECT_LINES;
  });
  if (taken == 0) return 0.0f;
  return static_cast<float>(score) / static_cast<float>(taken);
}

std::string fold_runs(std::string_view text) {
  const Lines lines = u::lines_crlf(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view l = lines[i];
    size_t taken = 0;
    if (u::trim(l).starts_with("Compiling "))
      taken = fold_cargo_compiling(lines, i, out);
    else if (l.starts_with("running ") && contains(l, " tests"))
      taken = compress_cargo_test(lines, i, out);
    if (taken == 0 && l.starts_with("=== RUN   ")) taken = compress_go_test(lines, i, out);
    if (taken == 0) {
      out.append(l).push_back('\n');
      taken = 1;
    }
    i += taken;
  }
  return out;
}

std::string tokenize_locations(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  std::string out;
  out.reserve(text.size());
  u::for_each_line_crlf(text, [&](std::string_view l) {
    auto rebuilt = rebuild_path_line(l, [&](std::string_view file) { return engine.add_path_layered(file); });
    if (rebuilt)
      out += *rebuilt;
    else
      out.append(l);
    out.push_back('\n');
  });
  return out;
}

std::optional<std::string> error_code_stats(std::string_view text) {
  std::map<std::string_view, uint64_t> counts;
  std::vector<std::string_view> notes;
  std::set<std::string_view> seen_errors;
  u::for_each_line_crlf(text, [&](std::string_view l) {
    if (const auto m = ERROR_CODE_RE().captures(l)) ++counts[m->str("code")];
    const std::string_view t = u::trim(l);
    if (t.starts_with("error:") || t.starts_with("For more information")) {
      notes.push_back(t);
    } else if (t.starts_with("error[") && seen_errors.insert(t).second) {
      // Each distinct error once, so an error reported a single time is not lost behind the counts.
      notes.push_back(t);
    }
  });
  std::vector<std::pair<std::string_view, uint64_t>> kept;
  for (const auto& [code, n] : counts)
    if (n >= 2) kept.emplace_back(code, n);
  if (kept.empty()) return std::nullopt;
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out = "[ERROR_STATS] ";
  bool first = true;
  auto sep = [&] {
    if (!first) out += "; ";
    first = false;
  };
  for (const auto& [code, n] : kept) {
    sep();
    out.append("error[").append(code).append("] occurred ").append(std::to_string(n)).append(" times");
  }
  for (std::string_view note : notes) {
    sep();
    out.append(note);
  }
  out += "\n";
  return out;
}

std::string compact_rust_go(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  std::string out = u::roi::prefer_non_expanding(text, tokenize_locations(fold_runs(text), engine));
  out = kit::keep_error_signal(text, std::move(out));
  if (contains(text, "error[E")) {
    if (auto stats = error_code_stats(text))
      out = u::roi::prefer_non_expanding(text, kit::keep_error_signal(text, std::move(*stats)));
  }
  return out;
}

namespace {

std::unique_ptr<core::plugin_dispatcher::LineRestorer> make_restorer(
    const core::dictionary_engine::Dictionary& dictionary) {
  return kit::line_restorer([&dictionary](std::string_view line) -> std::optional<std::string> {
    if (!contains(line, "$")) return std::nullopt;
    // A location holds "-->", a frame opens with a tab: the patterns need not read any other line.
    if (!line.starts_with('\t') && !contains(line, "-->")) return std::nullopt;
    return rebuild_path_line(line, [&](std::string_view file) { return dictionary.resolve_or_self(file); });
  });
}

}  // namespace

std::string restore_locations(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) {
  return kit::restore_lines_or_copy(text, *make_restorer(dictionary));
}

std::unique_ptr<core::plugin_dispatcher::LineRestorer> RustGoPlugin::line_restorer(
    const core::dictionary_engine::Dictionary& dictionary) const {
  return make_restorer(dictionary);
}

core::plugin_dispatcher::Detection RustGoPlugin::detect(const core::text_slicer::Slice& slice) const {
  const float r = rust_go_ratio(slice.text);
  return {r >= MATCH_RATIO && !kit::behind_print_command(slice), std::min(r, 1.0f)};
}

core::plugin_dispatcher::CompressResult RustGoPlugin::compress(const core::text_slicer::Slice& slice,
                                                               core::dictionary_engine::DictionaryEngine& dictionary,
                                                               core::dedup_engine::DedupEngine&,
                                                               std::pmr::memory_resource& arena) const {
  return kit::single_text_result(slice, arena, compact_rust_go(slice.text, dictionary), IDENTITY.name);
}

std::string RustGoPlugin::decompress(std::string_view text, const core::dictionary_engine::Dictionary& dictionary) const {
  return restore_locations(text, dictionary);
}

bool RustGoPlugin::decompress_needed(std::string_view text) const {
  const auto npos = std::string_view::npos;
  return text.find('$') != npos && (text.find("-->") != npos || text.find('\t') != npos);
}

}  // namespace mossglint::plugins::rust_go_plugin

#include <array>
#include <charconv>
#include <unordered_set>

#include "core/utils/json_extract.h"
#include "core/utils/json_value.h"
#include "core/utils/saturating.h"
#include "core/utils/text.h"
#include "plugins/kit/error_words.h"
#include "plugins/ndjson_plugin/types.h"

namespace mossglint::plugins::ndjson_plugin {
namespace {

namespace json = core::utils::json;

constexpr std::array<std::string_view, 7> EVENT_MEMBERS = {"Time",   "Action",  "Package",   "Test",
                                                           "Output", "Elapsed", "ImportPath"};
constexpr size_t ELAPSED = 5;
constexpr double SLOW_PASS_SECONDS = 1.0;

using core::utils::saturating_add;
using core::utils::saturating_inc;

void lower(uint64_t& counter) {
  if (counter != 0) --counter;
}

uint64_t& counter_of(PackageInfo& info, TestStatus status) {
  switch (status) {
    case TestStatus::Fail: return info.failed;
    case TestStatus::Skip: return info.skipped;
    case TestStatus::Pass: break;
  }
  return info.passed;
}

// " (2.25s)": two decimals of the exact binary value, ties to even (no locale).
void append_elapsed(std::string& out, const std::optional<double>& elapsed) {
  if (!elapsed) return;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, *elapsed, std::chars_format::fixed, 2);
  if (res.ec != std::errc{}) return;
  out.append(" (");
  out.append(buf, static_cast<size_t>(res.ptr - buf));
  out.append("s)");
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}

// The run and result lines go test writes around a test's own output; the "✗" line says the same.
bool is_test_framing(std::string_view line) {
  return starts_with_any(line, {"=== RUN", "=== PAUSE", "=== CONT", "=== NAME", "--- FAIL:", "--- PASS:", "--- SKIP:"});
}

// A package's closing lines ("FAIL", "ok  \tmod/pkg\t0.02s"); the "PKG:" line says the same. A line with an
// error word ("FAIL\tmod/pkg [build failed]") is never framing.
bool is_package_framing(std::string_view line) {
  if (kit::carries_error_signal(line)) return false;
  return line == "PASS" || line == "FAIL" || starts_with_any(line, {"ok ", "ok\t", "FAIL\t", "?   \t"});
}

// Lines of `texts`, trimmed, as "    " output lines: blank and framing lines left out, the first `shown` of the
// rest in full, then only the distinct lines carrying an error word, and (with `note`) a note counting the others.
template <typename Framing>
void append_reason_lines(std::string& out, const std::vector<std::string>& texts, size_t shown, Framing framing,
                         bool note = true) {
  size_t kept = 0, dropped = 0;
  std::unordered_set<std::string_view> signals;
  for (const std::string& text : texts) {
    const std::string_view line = core::utils::trim(text);
    if (line.empty() || framing(line)) continue;
    if (kept >= shown && (!kit::carries_error_signal(line) || !signals.insert(line).second)) {
      ++dropped;
      continue;
    }
    if (kept < shown && kit::carries_error_signal(line)) signals.insert(line);
    ++kept;
    out += "\n    ";
    out.append(line);
  }
  if (note && dropped != 0) out += "\n    ... " + std::to_string(dropped) + " more lines truncated ...";
}

// What the package itself said: its build output in full (the compiler stops after a few errors), then its own
// output and that of tests left without a result (a panic or timeout ends the binary mid-test, a slice may end
// before the result): for a failed package all of it, within the line limit; otherwise its lines with an error word,
// and, where the stream goes on past the slice (`goes_on`), each waiting test's output as a failed test's is.
void append_package_lines(std::string& out, const PackageInfo& info, const NdjsonConfig& config, bool goes_on) {
  append_reason_lines(out, info.build_output, SIZE_MAX, [](std::string_view) { return false; });
  if (goes_on && !info.package_failed) {
    append_reason_lines(out, info.package_output, 0, is_package_framing, false);
    for (const auto& [test, texts] : info.pending_output)
      append_reason_lines(out, texts, config.max_output_lines, is_test_framing);
    return;
  }
  std::vector<std::string> said = info.package_output;
  for (const auto& [test, texts] : info.pending_output) said.insert(said.end(), texts.begin(), texts.end());
  if (info.package_failed)
    append_reason_lines(out, said, config.max_output_lines, is_package_framing);
  else
    append_reason_lines(out, said, 0, is_package_framing, false);
}

}  // namespace

void PackageInfo::update_test(std::string_view test, TestStatus status, std::optional<double> elapsed) {
  auto it = tests.find(test);
  if (it == tests.end()) {
    TestRecord record{std::string(test), elapsed, {}, status};
    if (auto pending = pending_output.find(test); pending != pending_output.end()) {
      record.output = std::move(pending->second);
      pending_output.erase(pending);
    }
    tests.emplace(std::string(test), std::move(record));
    saturating_inc(counter_of(*this, status));
    return;
  }
  TestRecord& record = it->second;
  if (record.status != status) {
    lower(counter_of(*this, record.status));
    saturating_inc(counter_of(*this, status));
    record.status = status;
  }
  record.elapsed = elapsed;
}

void PackageInfo::add_test_output(std::string_view test, std::string output) {
  if (auto it = tests.find(test); it != tests.end()) {
    it->second.output.push_back(std::move(output));
    return;
  }
  auto pending = pending_output.find(test);
  if (pending == pending_output.end()) pending = pending_output.emplace(std::string(test), std::vector<std::string>{}).first;
  pending->second.push_back(std::move(output));
}

std::optional<GoTestEvent> read_go_test_event(std::string_view object) {
  GoTestEvent event;
  bool has_action = false;
  unsigned seen = 0;
  const bool ok = json::for_each_member(object, [&](std::string&& name, json::Value&& value) {
    size_t i = 0;
    while (i < EVENT_MEMBERS.size() && EVENT_MEMBERS[i] != name) ++i;
    if (i == EVENT_MEMBERS.size()) return true;
    if (seen & (1u << i)) return false;
    seen |= 1u << i;
    if (value.is_null()) return true;
    if (i == ELAPSED) {
      event.elapsed = value.as_double();
      return event.elapsed.has_value();
    }
    std::string* text = value.string();
    if (text == nullptr) return false;
    switch (i) {
      case 1:
        event.action = std::move(*text);
        has_action = true;
        break;
      case 2: event.package = std::move(*text); break;
      case 3: event.test = std::move(*text); break;
      case 4: event.output = std::move(*text); break;
      case 6: event.import_path = std::move(*text); break;
      default: break;
    }
    return true;
  });
  if (!ok || !has_action) return std::nullopt;
  return event;
}

namespace {

// "FAIL\tmod/pkg [build failed]": the package named, when the line is go's verdict on a package that never ran.
std::optional<std::string_view> unbuilt_package(std::string_view line) {
  if (!line.starts_with("FAIL") || line.size() < 6 || (line[4] != '\t' && line[4] != ' ')) return std::nullopt;
  std::string_view rest = core::utils::trim_start(line.substr(4));
  for (std::string_view why : {" [build failed]", " [setup failed]"}) {
    if (!rest.ends_with(why)) continue;
    rest.remove_suffix(why.size());
    if (rest.empty() || rest.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    return rest;
  }
  return std::nullopt;
}

}  // namespace

bool is_go_test_line(std::string_view line) {
  const std::string_view t = core::utils::trim(line);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') return true;
  if (unbuilt_package(t) || t.starts_with("ok  \t") || t.starts_with("?   \t")) return true;
  // A build's heading: "# mod/pkg", "# mod/pkg [mod/pkg.test]".
  if (t.starts_with("# ") && t.substr(2, t.find(" [") - 2).find(' ') == std::string_view::npos) return true;
  // A compiler's message: "pkg/x_test.go:14:26: undefined: Total".
  const size_t go = t.find(".go:");
  return go != std::string_view::npos && t.substr(0, go).find(' ') == std::string_view::npos;
}

GoTestStream parse_go_test_events(std::string_view text) {
  GoTestStream stream;
  bool object_seen = false;
  core::utils::for_each_line_crlf(text, [&](std::string_view raw) {
    const std::string_view line = core::utils::trim(raw);
    if (line.empty()) return;
    auto found = json::extract_json_object(line);
    if (found && !object_seen) stream.before = text.substr(0, static_cast<size_t>(raw.data() - text.data()));
    object_seen = object_seen || found.has_value();
    if (!found) {
      stream.other_lines.push_back(core::utils::trim_end(raw));  // as written: it may be another command's
      if (!object_seen) stream.leading = stream.other_lines.size();
      if (auto package = unbuilt_package(line)) stream.events.push_back(GoTestEvent{"fail", std::string(*package)});
      return;
    }
    if (auto event = read_go_test_event(found->object)) stream.events.push_back(std::move(*event));
  });
  if (!object_seen) stream.leading = 0;
  return stream;
}

std::map<std::string, PackageInfo, std::less<>> aggregate_go_test_events(const std::vector<GoTestEvent>& events,
                                                                         const NdjsonConfig& config) {
  std::map<std::string, PackageInfo, std::less<>> packages;
  for (const GoTestEvent& event : events) {
    std::string_view name = "unknown";
    if (event.package) {
      name = *event.package;
    } else if (event.import_path) {
      // "mod/pkg [mod/pkg.test]": the package whose test binary is being built.
      name = std::string_view(*event.import_path).substr(0, event.import_path->find(" ["));
    }
    auto it = packages.find(name);
    if (it == packages.end()) {
      it = packages.emplace(std::string(name), PackageInfo{}).first;
      it->second.name = std::string(name);
    }
    PackageInfo& info = it->second;
    const std::string_view action = event.action;
    std::optional<TestStatus> status;
    if (action == "pass") status = TestStatus::Pass;
    if (action == "fail") status = TestStatus::Fail;
    if (action == "skip") status = TestStatus::Skip;
    if (status && event.test) {
      info.update_test(*event.test, *status, event.elapsed);
    } else if (status) {
      // A package that fails without a failing test (build, TestMain, timeout) must not read as clean.
      info.package_failed = *status == TestStatus::Fail;
    } else if (action == "output" && config.collect_output && event.output) {
      if (event.test)
        info.add_test_output(*event.test, *event.output);
      else
        info.package_output.push_back(*event.output);
    } else if (action == "build-output" && config.collect_output && event.output) {
      info.build_output.push_back(*event.output);
    } else if (action == "build-fail") {
      info.package_failed = true;
    }
  }
  return packages;
}

std::string render_go_test_summary(const std::map<std::string, PackageInfo, std::less<>>& packages,
                                   const std::vector<std::string_view>& other_lines,
                                   core::dictionary_manager::DictionaryManager* manager, const NdjsonConfig& config,
                                   bool goes_on) {
  std::string out = "go test -json";
  uint64_t tests = 0, passed = 0, failed = 0, skipped = 0, failed_packages = 0;
  for (const auto& [name, info] : packages) {
    out += "\nPKG: ";
    out += manager ? core::dictionary_engine::to_readable_path_token(*manager, name) : name;
    out += " | " + std::to_string(info.tests.size()) + " tests, " + std::to_string(info.passed) + " passed, " +
           std::to_string(info.failed) + " failed, " + std::to_string(info.skipped) + " skipped";
    if (info.package_failed) {
      out += " | FAIL";
      saturating_inc(failed_packages);
    }
    tests = saturating_add(tests, info.tests.size());
    passed = saturating_add(passed, info.passed);
    failed = saturating_add(failed, info.failed);
    skipped = saturating_add(skipped, info.skipped);
    for (const auto& [test, record] : info.tests) {
      if (record.status == TestStatus::Fail) {
        out += "\n  \u2717 " + test;
        append_elapsed(out, record.elapsed);
        if (config.collect_output) append_reason_lines(out, record.output, config.max_output_lines, is_test_framing);
      } else if (record.status == TestStatus::Pass && record.elapsed && *record.elapsed > SLOW_PASS_SECONDS) {
        out += "\n  \u2713 " + test;
        append_elapsed(out, record.elapsed);
      }
    }
    if (config.collect_output) append_package_lines(out, info, config, goes_on);
  }
  for (std::string_view line : other_lines) {
    out.push_back('\n');
    out.append(line);
  }
  out += "\nSUMMARY: " + std::to_string(packages.size()) + " packages, " + std::to_string(tests) + " tests, " +
         std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " + std::to_string(skipped) +
         " skipped";
  if (failed_packages != 0) out += ", " + std::to_string(failed_packages) + " packages failed";
  return out;
}

}  // namespace mossglint::plugins::ndjson_plugin

#include <array>
#include <charconv>

#include "core/utils/json_extract.h"
#include "core/utils/json_value.h"
#include "core/utils/text.h"
#include "plugins/ndjson_plugin/types.h"

namespace mossglint::plugins::ndjson_plugin {
namespace {

namespace json = core::utils::json;

constexpr std::array<std::string_view, 6> EVENT_MEMBERS = {"Time", "Action", "Package", "Test", "Output", "Elapsed"};
constexpr size_t ELAPSED = 5;
constexpr double SLOW_PASS_SECONDS = 1.0;

void raise(uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}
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

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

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
    raise(counter_of(*this, status));
    return;
  }
  TestRecord& record = it->second;
  if (record.status != status) {
    lower(counter_of(*this, record.status));
    raise(counter_of(*this, status));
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
      default: break;
    }
    return true;
  });
  if (!ok || !has_action) return std::nullopt;
  return event;
}

GoTestStream parse_go_test_events(std::string_view text) {
  GoTestStream stream;
  core::utils::for_each_line_crlf(text, [&](std::string_view raw) {
    const std::string_view line = core::utils::trim(raw);
    if (line.empty()) return;
    auto found = json::extract_json_object(line);
    if (!found) {
      stream.other_lines.push_back(line);
      return;
    }
    if (auto event = read_go_test_event(found->object)) stream.events.push_back(std::move(*event));
  });
  return stream;
}

std::map<std::string, PackageInfo, std::less<>> aggregate_go_test_events(const std::vector<GoTestEvent>& events,
                                                                         const NdjsonConfig& config) {
  std::map<std::string, PackageInfo, std::less<>> packages;
  for (const GoTestEvent& event : events) {
    const std::string_view name = event.package ? std::string_view(*event.package) : std::string_view("unknown");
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
    } else if (action == "output" && config.collect_output && event.test && event.output) {
      info.add_test_output(*event.test, *event.output);
    }
  }
  return packages;
}

std::string render_go_test_summary(const std::map<std::string, PackageInfo, std::less<>>& packages,
                                   const std::vector<std::string_view>& other_lines,
                                   core::dictionary_manager::DictionaryManager* manager, const NdjsonConfig& config) {
  std::string out = "go test -json";
  uint64_t tests = 0, passed = 0, failed = 0, skipped = 0, failed_packages = 0;
  for (const auto& [name, info] : packages) {
    out += "\nPKG: ";
    out += manager ? core::dictionary_engine::to_readable_path_token(*manager, name) : name;
    out += " | " + std::to_string(info.tests.size()) + " tests, " + std::to_string(info.passed) + " passed, " +
           std::to_string(info.failed) + " failed, " + std::to_string(info.skipped) + " skipped";
    if (info.package_failed) {
      out += " | FAIL";
      raise(failed_packages);
    }
    tests = saturating_add(tests, info.tests.size());
    passed = saturating_add(passed, info.passed);
    failed = saturating_add(failed, info.failed);
    skipped = saturating_add(skipped, info.skipped);
    for (const auto& [test, record] : info.tests) {
      if (record.status == TestStatus::Fail) {
        out += "\n  \u2717 " + test;
        append_elapsed(out, record.elapsed);
        if (!config.collect_output) continue;
        const size_t shown = std::min(record.output.size(), config.max_output_lines);
        for (size_t i = 0; i < shown; ++i) {
          out += "\n    ";
          out += core::utils::trim(record.output[i]);
        }
        if (record.output.size() > shown)
          out += "\n    ... " + std::to_string(record.output.size() - shown) + " more lines truncated ...";
      } else if (record.status == TestStatus::Pass && record.elapsed && *record.elapsed > SLOW_PASS_SECONDS) {
        out += "\n  \u2713 " + test;
        append_elapsed(out, record.elapsed);
      }
    }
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

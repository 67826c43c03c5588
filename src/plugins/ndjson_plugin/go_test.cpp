#include <array>
#include <charconv>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

std::optional<GoTestEvent> read_event_in_full(std::string_view object) {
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

// Reads the flat objects go test writes (string, number and literal members, no nesting) without building a
// tree, decoding strings as the general reader does. Anything else it does not settle (a nested value, an escaped or
// repeated known name, a wrong type, a number it cannot convert exactly, a fault of any kind) it leaves to the
// general reader: `settled` false.
class FlatEventReader {
  // Bytes that end a run of plain string bytes: the quote, the backslash, control bytes and those past ASCII.
  static constexpr std::array<bool, 256> STRING_STOP = [] {
    std::array<bool, 256> stop{};
    for (size_t c = 0; c < 256; ++c) stop[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    return stop;
  }();

 public:
  explicit FlatEventReader(std::string_view s) : s_(s) {}

  std::optional<GoTestEvent> read(bool& settled) {
    settled = false;
    GoTestEvent event;
    bool has_action = false;
    unsigned seen = 0;
    skip_ws();
    if (!eat('{')) return std::nullopt;
    skip_ws();
    if (!eat('}')) {
      for (;;) {
        skip_ws();
        if (!eat('"')) return std::nullopt;
        std::string_view name;
        if (!name_text(name)) return std::nullopt;
        skip_ws();
        if (!eat(':')) return std::nullopt;
        skip_ws();
        size_t i = 0;
        while (i < EVENT_MEMBERS.size() && EVENT_MEMBERS[i] != name) ++i;
        if (i == EVENT_MEMBERS.size()) {
          if (!skip_scalar()) return std::nullopt;
        } else {
          if (seen & (1u << i)) return std::nullopt;
          seen |= 1u << i;
          if (!member(i, event, has_action)) return std::nullopt;
        }
        skip_ws();
        if (eat('}')) break;
        if (!eat(',')) return std::nullopt;
      }
    }
    skip_ws();
    if (pos_ != s_.size()) return std::nullopt;
    settled = true;
    if (!has_action) return std::nullopt;
    return event;
  }

 private:
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // A member name without escapes, after its opening quote.
  bool name_text(std::string_view& out) {
    const size_t start = pos_;
    if (!string_body(nullptr)) return false;
    out = s_.substr(start, pos_ - 1 - start);
    return out.find('\\') == std::string_view::npos;
  }

  bool member(size_t i, GoTestEvent& event, bool& has_action) {
    if (peek() == 'n') return literal("null");
    if (i == ELAPSED) {
      double d = 0;
      if (!number(&d)) return false;
      event.elapsed = d;
      return true;
    }
    if (!eat('"')) return false;
    std::string text;
    if (!string_body(i == 0 ? nullptr : &text)) return false;  // the time is checked, not kept
    switch (i) {
      case 1:
        event.action = std::move(text);
        has_action = true;
        break;
      case 2: event.package = std::move(text); break;
      case 3: event.test = std::move(text); break;
      case 4: event.output = std::move(text); break;
      case 6: event.import_path = std::move(text); break;
      default: break;
    }
    return true;
  }

  bool skip_scalar() {
    switch (peek()) {
      case '"': ++pos_; return string_body(nullptr);
      case 'n': return literal("null");
      case 't': return literal("true");
      case 'f': return literal("false");
      default: return number(nullptr);
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, short, and a finite double as written (an integer converts to
  // the same double either way).
  bool number(double* out) {
    const size_t start = pos_;
    eat('-');
    if (eat('0')) {
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    if (pos_ - start > 64) return false;
    double d = 0;
    const auto res = std::from_chars(s_.data() + start, s_.data() + pos_, d);
    if (res.ec != std::errc{} || res.ptr != s_.data() + pos_) return false;
    if (out) *out = d;
    return true;
  }
  bool digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ != start;
  }

  // The rest of a string after its opening quote, checked and (with `out`) decoded; the closing quote consumed.
  bool string_body(std::string* out) {
    for (;;) {
      const size_t start = pos_;
      skip_plain();
      if (out && pos_ != start) out->append(s_.data() + start, pos_ - start);
      if (pos_ == s_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!escape(out)) return false;
        continue;
      }
      const size_t n = utf8_length();
      if (n == 0) return false;
      if (out) out->append(s_.data() + pos_, n);
      pos_ += n;
    }
  }

  // Moves past plain string bytes, sixteen at a step where it can.
  void skip_plain() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    for (; pos_ + 16 <= s_.size(); pos_ += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + pos_));
      // Signed, the bytes past ASCII are below the blank too.
      const __m128i stop =
          _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
      if (const int mask = _mm_movemask_epi8(stop)) {
        pos_ += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        return;
      }
    }
#endif
    while (pos_ < s_.size() && !STRING_STOP[static_cast<unsigned char>(s_[pos_])]) ++pos_;
  }

  // Bytes of the well-formed UTF-8 character at pos_ (no overlong form, no surrogate, none past U+10FFFF); 0 if none.
  size_t utf8_length() const {
    const auto at = [&](size_t k) { return pos_ + k < s_.size() ? static_cast<unsigned char>(s_[pos_ + k]) : 0u; };
    const auto tail = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xBF) { return b >= lo && b <= hi; };
    const unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return tail(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return tail(at(1), lo, hi) && tail(at(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return tail(at(1), lo, hi) && tail(at(2)) && tail(at(3)) ? 4 : 0;
    }
    return 0;
  }

  // After a backslash.
  bool escape(std::string* out) {
    if (pos_ == s_.size()) return false;
    char c = s_[pos_++];
    switch (c) {
      case '"': case '\\': case '/': break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        return true;
      }
      default: return false;
    }
    if (out) out->push_back(c);
    return true;
  }
  bool hex4(uint32_t& cp) {
    if (s_.size() - pos_ < 4) return false;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[pos_++];
      unsigned v = 0;
      if (h >= '0' && h <= '9') v = static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') v = static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v = static_cast<unsigned>(h - 'A' + 10);
      else return false;
      cp = cp << 4 | v;
    }
    return true;
  }
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<GoTestEvent> read_go_test_event(std::string_view object) {
  bool settled = false;
  std::optional<GoTestEvent> event = FlatEventReader(object).read(settled);
  return settled ? std::move(event) : read_event_in_full(object);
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
    // A line that is one flat object, as most of a stream's are, is read once: the object is the whole line.
    bool settled = false;
    std::optional<GoTestEvent> event;
    if (line.front() == '{') event = FlatEventReader(line).read(settled);
    const std::optional<json::ExtractedObject> extracted =
        settled ? std::nullopt : json::extract_json_object(line);
    const bool found = settled || extracted.has_value();
    if (found && !object_seen) stream.before = text.substr(0, static_cast<size_t>(raw.data() - text.data()));
    object_seen = object_seen || found;
    if (!found) {
      stream.other_lines.push_back(core::utils::trim_end(raw));  // as written: it may be another command's
      if (!object_seen) stream.leading = stream.other_lines.size();
      if (auto package = unbuilt_package(line)) stream.events.push_back(GoTestEvent{"fail", std::string(*package)});
      return;
    }
    if (!settled) event = read_go_test_event(extracted->object);
    if (event) stream.events.push_back(std::move(*event));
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

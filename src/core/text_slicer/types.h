// Slices: the pieces of input text the slicer hands to the dispatcher, and the framework-detection rule
// types that give tag-mode slices their type. Plain data; behaviour lives in methods.h and config_loader.h.
//
// A Slice's `text` is a view. It points either into the caller's input (one-line slices made from a view)
// or into `storage`, which the slice then shares by reference count; copying or moving a Slice keeps the
// view valid in both cases.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/session.h"
#include "core/text_slicer/detect_words.h"
#include "core/utils/text.h"

namespace mossglint::core::stream_reader {
class StreamReader;
}

namespace mossglint::core::text_slicer {

// The numbers are part of the contract; the spellings are what rule files use (case-sensitive).
enum class SliceType : uint8_t {
  Line = 0,
  Paragraph = 1,
  CodeBlock = 2,
  HtmlBlock = 3,
  JsonBlock = 4,
  XmlBlock = 5,
  SqlBlock = 6,
  StackTrace = 7,
  LogBlock = 8,
  TemplateBlock = 9,
  VueComponent = 10,
  ReactComponent = 11,
  AngularComponent = 12,
  SvelteComponent = 13,
  JinjaTemplate = 14,
  ThymeleafTemplate = 15,
  FreemarkerTemplate = 16,
  ERBTemplate = 17,
  RazorTemplate = 18,
  BladeTemplate = 19,
  HandlebarsTemplate = 20,
  Binary = 21,
  GitDiffBlock = 22,
  Unknown = 23,
};

inline constexpr std::array<std::string_view, 24> SLICE_TYPE_NAMES = {
    "Line",           "Paragraph",          "CodeBlock",         "HtmlBlock",         "JsonBlock",
    "XmlBlock",       "SqlBlock",           "StackTrace",        "LogBlock",          "TemplateBlock",
    "VueComponent",   "ReactComponent",     "AngularComponent",  "SvelteComponent",   "JinjaTemplate",
    "ThymeleafTemplate", "FreemarkerTemplate", "ERBTemplate",    "RazorTemplate",     "BladeTemplate",
    "HandlebarsTemplate", "Binary",         "GitDiffBlock",      "Unknown",
};

inline constexpr std::string_view slice_type_name(SliceType t) {
  return SLICE_TYPE_NAMES[static_cast<size_t>(t)];
}

// Exact spelling only; anything else is an unknown variant.
inline std::optional<SliceType> parse_slice_type(std::string_view s) {
  for (size_t i = 0; i < SLICE_TYPE_NAMES.size(); ++i)
    if (SLICE_TYPE_NAMES[i] == s) return static_cast<SliceType>(i);
  return std::nullopt;
}

// The five content flags of the special-content scan.
struct ContentFlags {
  bool has_path = false;
  bool has_macros = false;
  bool has_compile_command = false;
  bool has_stack_trace = false;
  bool has_log_header = false;
};

// A value made from a slice's text on first use and shared by the slice's copies made after that; made again when
// the text was pointed elsewhere since. Safe when several threads ask at once (the first value stored wins; the
// others are dropped, so no view of it already handed out dangles).
template <typename T>
class TextMemo {
 public:
  TextMemo() = default;
  // Most slices are copied or moved before anything is asked of them: an empty memo is copied without touching the
  // shared pointer's lock (a few atomic steps per copy were a third of a text of blank lines). A value stored while
  // it is copied may be missed; it is made again when asked.
  TextMemo(const TextMemo& other) {
    if (other.raw_.load(std::memory_order_acquire) != nullptr) assign(other.value_.load(std::memory_order_acquire));
  }
  TextMemo& operator=(const TextMemo& other) {
    if (other.raw_.load(std::memory_order_acquire) != nullptr) assign(other.value_.load(std::memory_order_acquire));
    else if (raw_.load(std::memory_order_acquire) != nullptr) assign(nullptr);
    return *this;
  }
  // The stored value's check is inlined at every caller (detects ask many times a slice); the rest is out of line.
  const T& get(std::string_view text, T (*make)(std::string_view)) const {
    if (const Value* fast = raw_.load(std::memory_order_acquire);
        fast != nullptr && fast->source == text.data() && fast->size == text.size()) [[likely]]
      return fast->value;
    return make_for(text, make);
  }
  void reset() const { assign(nullptr); }

 private:
  [[gnu::noinline]] const T& make_for(std::string_view text, T (*make)(std::string_view)) const {
    std::shared_ptr<const Value> current = value_.load(std::memory_order_acquire);
    if (current && current->source == text.data() && current->size == text.size()) return current->value;
    auto fresh = std::make_shared<const Value>(Value{text.data(), text.size(), make(text)});
    if (!current) {
      if (value_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
        raw_.store(fresh.get(), std::memory_order_release);
        return fresh->value;
      }
      if (current->source == text.data() && current->size == text.size()) return current->value;
    }
    assign(fresh);  // `text` was changed, which no other thread may do meanwhile
    return fresh->value;
  }
  struct Value {
    const char* source;  // the text it was made from
    size_t size;
    T value;
  };
  void assign(std::shared_ptr<const Value> v) const {
    raw_.store(v.get(), std::memory_order_release);
    value_.store(std::move(v), std::memory_order_release);
  }
  mutable std::atomic<std::shared_ptr<const Value>> value_;
  // The value value_ holds, for the common read without the shared pointer's lock and count.
  mutable std::atomic<const Value*> raw_{nullptr};
};

// A slice's text in ASCII lower case (other bytes as they are).
struct LowerText {
  std::string lower;
  static LowerText of(std::string_view text) { return {utils::to_ascii_lower(text)}; }
};

// Which registered DetectWords occur in a slice's text: a bit per word (detect_words.h), found in one pass.
struct FoundWords {
  std::vector<uint64_t> bits;
  bool has(size_t bit) const { return (bits[bit >> 6] >> (bit & 63)) & 1; }
  // Whether a bit of [from, to) is set: a 64-bit word at a time, a list's words being a run of bits.
  bool any(size_t from, size_t to) const {
    for (size_t w = from >> 6; from < to; ++w) {
      const size_t stop = std::min(to, (w + 1) << 6);
      const size_t n = stop - from;
      const uint64_t mask = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << (from & 63);
      if (bits[w] & mask) return true;
      from = stop;
    }
    return false;
  }
  static FoundWords of(std::string_view text);
};

struct Slice {
  std::string_view text;
  uint64_t id = 0;  // slicer sequence number; 0 for slices built outside the slicer
  uint64_t start_offset = 0;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  const stream_reader::StreamReader* source = nullptr;  // empty for in-memory input
  bool has_path = false;
  bool has_macros = false;
  bool has_compile_command = false;
  bool has_stack_trace = false;
  bool has_log_header = false;
  // The slice holds output of an echoed command that prints a file, a listing or search hits ("$ cat x.json"),
  // or of a version-control command that prints history or patches ("git log -p"), or its own text is such a
  // command: what it holds comes back as the user printed it.
  bool printed = false;
  // The slice's first line is not its output's first line (terminal::OutputReader): an earlier slice holds the
  // output's command line, or the text before it; the slice's own first line is the output's text, whatever it
  // looks like. `output` is the output's command line as read (none for the text before any prompt).
  bool continues_output = false;
  terminal::CommandLine output;
  // The slice goes on with the paragraph of the slice before: its caller cut that paragraph at a line that goes out
  // without a slice (a repeated line's reference, a shielded line), with no blank line or output start between.
  bool continues_paragraph = false;
  // The slice goes on with the paragraph of the slice before, which the slicer cut at its limit (2,000 lines or
  // 128 KiB), with no blank line or output start between.
  bool after_limit_cut = false;
  // The text the road reads around the slice, as far as it holds the input's own lines on both sides of the engine's
  // cuts (the 2,000-line and 128 KiB cuts; on the parallel road the chunks next to this one whose text is the
  // input's too), and where it starts in the input (the scale of `start_offset`). A plugin that reads a whole
  // output past those cuts looks there (the slice's own text stands at start_offset - around_offset, unless the
  // slice is a chain link's); empty when the road holds none.
  std::string_view around;
  uint64_t around_offset = 0;
  SliceType slice_type = SliceType::Line;
  // Holds `text` when the slice owns it; null when `text` views the input.
  std::shared_ptr<const std::string> storage;

  // A slice viewing `text`, with no other field set: for asking a plugin's slice-reading helpers about a text.
  static Slice viewing(std::string_view text) {
    Slice s;
    s.text = text;
    return s;
  }
  // Makes the slice own `s` and point `text` at it.
  void set_owned_text(std::string s) {
    storage = std::make_shared<const std::string>(std::move(s));
    text = *storage;
    lower_.reset();
    found_.reset();
  }
  // `text` in ASCII lower case (other bytes as they are), computed on the first call and kept for the slice's
  // life, so every plugin's detect can test lower-cased words without making its own copy. Made again when
  // `text` was pointed elsewhere since.
  std::string_view lower() const { return lower_.get(text, &LowerText::of).lower; }
  // Whether a word of `words` (its i-th word) occurs in `text`: answered from the slice's one keyword pass, which
  // finds the words of every registered list at once.
  bool found(const DetectWords& words) const {
    return found_.get(text, &FoundWords::of).any(words.first_bit(), words.first_bit() + words.size());
  }
  bool found(const DetectWords& words, size_t i) const {
    return found_.get(text, &FoundWords::of).has(words.first_bit() + i);
  }
  // Lets the lower-cased copy go (views of it die); a later lower() makes it again. For the dispatcher, once
  // every detect is done: a large slice's copy is not held while its plugin compacts it.
  void release_lower() const { lower_.reset(); }
  bool owns_text() const { return storage != nullptr; }

  void set_flags(const ContentFlags& f) {
    has_path = f.has_path;
    has_macros = f.has_macros;
    has_compile_command = f.has_compile_command;
    has_stack_trace = f.has_stack_trace;
    has_log_header = f.has_log_header;
  }
  ContentFlags flags() const {
    return {has_path, has_macros, has_compile_command, has_stack_trace, has_log_header};
  }

  TextMemo<LowerText> lower_;
  TextMemo<FoundWords> found_;
};

// --- Framework-detection rules (loaded only in tag mode) ---

// Values 0 to 5, spelled "contains", "starts_with", "ends_with", "regex", "prefix_char", "paired_delimiters".
enum class FeaturePatternType : uint8_t {
  Contains = 0,
  StartsWith = 1,
  EndsWith = 2,
  Regex = 3,
  PrefixChar = 4,
  PairedDelimiters = 5,
};

inline constexpr std::array<std::string_view, 6> FEATURE_PATTERN_TYPE_NAMES = {
    "contains", "starts_with", "ends_with", "regex", "prefix_char", "paired_delimiters",
};

inline std::optional<FeaturePatternType> parse_feature_pattern_type(std::string_view s) {
  for (size_t i = 0; i < FEATURE_PATTERN_TYPE_NAMES.size(); ++i)
    if (FEATURE_PATTERN_TYPE_NAMES[i] == s) return static_cast<FeaturePatternType>(i);
  return std::nullopt;
}

struct FeaturePattern {
  FeaturePatternType pattern_type = FeaturePatternType::Contains;
  std::string pattern;
  std::optional<std::string> end_delimiter;  // read by PairedDelimiters only
};

// Any: one pattern matches (none never holds). All: every pattern matches (none always holds).
// Combo: every required pattern matches and, when optional is not empty, one optional pattern does.
struct DetectionRule {
  enum class Kind : uint8_t { Any, All, Combo };
  Kind kind = Kind::Any;
  std::vector<FeaturePattern> patterns;  // Any, All
  std::vector<FeaturePattern> required;  // Combo
  std::vector<FeaturePattern> optional;  // Combo
};

struct FrameworkDetectionConfig {
  std::vector<DetectionRule> rules;  // all must hold; no rules never matches
  std::string name;
  SliceType slice_type = SliceType::Unknown;
  uint8_t priority = 0;  // higher is tried first
};

}  // namespace mossglint::core::text_slicer

// Slices: the pieces of input text the slicer hands to the dispatcher, and the framework-detection rule
// types that give tag-mode slices their type. Plain data; behaviour lives in methods.h and config_loader.h.
//
// A Slice's `text` is a view. It points either into the caller's input (one-line slices made from a view)
// or into `storage`, which the slice then shares by reference count; copying or moving a Slice keeps the
// view valid in both cases.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/session.h"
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

// The ASCII-lower-cased copy of a slice's text, made on first use and shared by the slice's copies made after
// that. Safe when several threads ask at once (the first copy stored wins; the others are dropped).
class LowerText {
 public:
  LowerText() = default;
  LowerText(const LowerText& other) { assign(other.value_.load(std::memory_order_acquire)); }
  LowerText& operator=(const LowerText& other) {
    assign(other.value_.load(std::memory_order_acquire));
    return *this;
  }
  std::string_view get(std::string_view text) const;
  // The PairSet of `text`, made in the same pass as the lower-cased copy.
  const utils::PairSet& pairs(std::string_view text) const;
  void reset() const { assign(nullptr); }

 private:
  struct Value {
    const char* source;  // the text it was made from
    size_t size;
    std::string lower;
    utils::PairSet pairs;
  };
  const Value& value(std::string_view text) const;
  void assign(std::shared_ptr<const Value> v) const {
    raw_.store(v.get(), std::memory_order_release);
    value_.store(std::move(v), std::memory_order_release);
  }
  mutable std::atomic<std::shared_ptr<const Value>> value_;
  // The value value_ holds, for the common read without the shared pointer's lock and count.
  mutable std::atomic<const Value*> raw_{nullptr};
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

  // Makes the slice own `s` and point `text` at it.
  void set_owned_text(std::string s) {
    storage = std::make_shared<const std::string>(std::move(s));
    text = *storage;
    lower_.reset();
  }
  // `text` in ASCII lower case (other bytes as they are), computed on the first call and kept for the slice's
  // life, so every plugin's detect can test lower-cased words without making its own copy. Made again when
  // `text` was pointed elsewhere since.
  std::string_view lower() const { return lower_.get(text); }
  // Which bytes and byte pairs occur in `text` (utils::PairSet), computed with lower(): lets a detect rule its
  // needles out before scanning for them.
  const utils::PairSet& pairs() const { return lower_.pairs(text); }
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

  LowerText lower_;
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

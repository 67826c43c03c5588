#include "plugins/vcs_kit/command_line.h"

#include <algorithm>
#include <array>

#include "core/plugin_config_loader/loader.h"
#include "core/terminal/prompts.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_kit {
namespace {

namespace cfg = core::plugin_config_loader;
namespace ut = core::utils;

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Reads the words of `line` shell-like, keeping at most `max_words` of them (the rest of the line is still read
// for its quotes). False when a quote is left open.
bool tokenize(std::string_view line, size_t max_words, std::vector<std::string>& out) {
  enum class Mode { Plain, Single, Double };
  Mode mode = Mode::Plain;
  std::string word;
  auto keep = [&] { return out.size() < max_words; };
  auto finish_word = [&] {
    if (!word.empty() && keep()) out.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < line.size();) {
    size_t len = 1;
    char32_t c = ut::decode_utf8(line, i, &len);
    std::string_view bytes = line.substr(i, len);
    i += len;
    switch (mode) {
      case Mode::Plain:
        if (ut::is_white_space(c)) {
          finish_word();
        } else if (c == '\'') {
          mode = Mode::Single;
        } else if (c == '"') {
          mode = Mode::Double;
        } else if (keep()) {
          word.append(bytes);
        }
        break;
      case Mode::Single:
        if (c == '\'') {
          mode = Mode::Plain;
        } else if (keep()) {
          word.append(bytes);
        }
        break;
      case Mode::Double:
        if (c == '"') {
          mode = Mode::Plain;
        } else if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          if (keep()) word.push_back(line[i]);
          ++i;
        } else if (keep()) {
          word.append(bytes);
        }
        break;
    }
  }
  if (mode != Mode::Plain) return false;
  finish_word();
  return true;
}

// The first blank-separated words of `line`, at most out.size() of them; how many were found.
template <size_t N>
size_t first_blank_separated_words(std::string_view line, std::array<std::string_view, N>& out) {
  size_t count = 0;
  size_t start = 0;
  bool in_word = false;
  for (size_t i = 0; i < line.size() && count < N;) {
    size_t len = 1;
    bool blank = ut::is_white_space(ut::decode_utf8(line, i, &len));
    if (blank && in_word) {
      out[count++] = line.substr(start, i - start);
      in_word = false;
    } else if (!blank && !in_word) {
      start = i;
      in_word = true;
    }
    i += len;
  }
  if (in_word && count < N) out[count++] = line.substr(start);
  return count;
}

std::string_view strip_line_for_head(std::string_view line, bool skip_bom) {
  if (skip_bom)
    while (line.starts_with(BOM)) line.remove_prefix(BOM.size());
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return ut::trim(line);
}

// The command of a line echoed behind a strict prompt ("dev@box:~/repo$ git diff"), or the line itself: a command
// reads the same behind any prompt as bare.
std::string_view behind_prompt(std::string_view line) {
  const std::optional<core::terminal::Prompt> prompt = core::terminal::read_prompt(line);
  return prompt && prompt->strict && !prompt->command.empty() ? prompt->command : line;
}

// The last "/" component of the unquoted word carries no capital letter.
bool typed_as_command(std::string_view word) {
  while (!word.empty() && word.front() == '"') word.remove_prefix(1);
  while (!word.empty() && word.back() == '"') word.remove_suffix(1);
  while (!word.empty() && word.back() == '/') word.remove_suffix(1);
  size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return std::none_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_option_word(std::string_view w) {
  if (w.size() >= 2 && w[0] == '-' && w[1] == '-') w.remove_prefix(1);
  if (w.size() < 2 || w[0] != '-') return false;
  char c = w[1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool whitelisted(const ToolLists& whitelists, VcsTool tool, std::string_view word) {
  auto it = whitelists.find(tool);
  if (it == whitelists.end()) return false;
  return std::find(it->second.begin(), it->second.end(), word) != it->second.end();
}

const std::vector<std::pair<std::string, VcsTool>>& VCS_TOOL_ALIASES() {
  static const std::vector<std::pair<std::string, VcsTool>> aliases = build_tool_aliases(vcs_route_capability());
  return aliases;
}

std::string join_lowered_words(std::string_view line) {
  std::string out;
  for (std::string_view w : ut::split_white_space(line)) {
    if (!out.empty()) out.push_back(' ');
    out += ut::to_ascii_lower(w);
  }
  return out;
}

// The head of a text's first non-blank line as written.
CommandHead head_of_first_line(std::string_view line, const ToolLists& whitelists, bool skip_bom) {
  CommandHead head = head_of_line(ut::trim_start(line), whitelists, skip_bom);
  // Such a line shows a command in a text, never one a shell echoed above its output.
  if (head.tool && indented_as_text(line)) return {std::nullopt, true};
  return head;
}

}  // namespace

LazyCapabilities::LazyCapabilities(Capabilities fixed) : loaded_(true), capabilities_(std::move(fixed)) {}

const Capabilities& LazyCapabilities::get() const {
  if (loaded_.load(std::memory_order_acquire)) return capabilities_;
  std::lock_guard lock(mutex_);
  if (!loaded_.load(std::memory_order_relaxed)) {
    capabilities_ = cfg::load_run_route_capabilities(cfg::run_route_dir());
    loaded_.store(true, std::memory_order_release);
  }
  return capabilities_;
}

std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line) {
  std::vector<std::string> words;
  if (!tokenize(line, SIZE_MAX, words)) return std::nullopt;
  return words;
}

std::string normalize_command_keyword(std::string_view word) { return cfg::command_keyword_for_route(word); }

std::optional<VcsTool> vcs_tool_from_keyword(std::string_view keyword) {
  const auto& aliases = VCS_TOOL_ALIASES();
  if (!aliases.empty()) {
    std::string lowered = ut::to_ascii_lower(keyword);
    for (const auto& [alias, tool] : aliases)
      if (alias == lowered) return tool;
  }
  return from_key(keyword);
}

CommandHead read_command_head(std::string_view text, const ToolLists& whitelists, bool skip_bom) {
  return head_of_first_line(ut::first_non_empty_line(text), whitelists, skip_bom);
}

CommandHead head_of_line(std::string_view first_line, const ToolLists& whitelists, bool skip_bom) {
  std::string_view line = behind_prompt(strip_line_for_head(first_line, skip_bom));
  std::array<std::string_view, 2> plain{};
  size_t plain_count = first_blank_separated_words(line, plain);
  if (plain_count == 0) return {};

  // A first word without quotes reads the same with or without the shell's quoting, so most lines (which name
  // no tool) are settled without reading the rest of the line.
  const bool quoted = plain[0].find_first_of("\"'") != std::string_view::npos;
  std::vector<std::string> words;
  if (quoted) {
    if (!tokenize(line, 2, words)) {
      // An unclosed quote is as a rule an apostrophe of prose: its first words still say what the line is.
      words.assign(plain.begin(), plain.begin() + plain_count);
    }
    if (words.empty()) return {};
  } else {
    words.emplace_back(plain[0]);
  }
  std::string keyword = normalize_command_keyword(words[0]);
  if (keyword.empty()) return {};
  std::optional<VcsTool> tool = vcs_tool_from_keyword(keyword);
  if (!tool) return {std::nullopt, true};
  if (typed_as_command(words[0])) return {tool, false};
  if (!quoted) {
    words.clear();
    if (!tokenize(line, 2, words)) words.assign(plain.begin(), plain.begin() + plain_count);
  }
  if (words.size() >= 2 && (is_option_word(words[1]) || whitelisted(whitelists, *tool, words[1])))
    return {tool, false};
  return {std::nullopt, true};
}

const cfg::RunRouteCapability* vcs_route_capability() {
  static const std::optional<cfg::RunRouteCapability> route = [] {
    std::optional<cfg::RunRouteCapability> found;
    for (cfg::RunRouteCapability& c : cfg::load_run_route_capabilities(cfg::run_route_dir())) {
      if (c.name == "vcs" || c.route.route_group == "vcs") {
        found = std::move(c);
        break;
      }
    }
    return found;
  }();
  return route ? &*route : nullptr;
}

std::vector<std::pair<std::string, VcsTool>> build_tool_aliases(const cfg::RunRouteCapability* route) {
  std::vector<std::pair<std::string, VcsTool>> out;
  if (!route) return out;
  for (const auto& [alias, key] : route->run_tool_aliases) {
    std::optional<VcsTool> tool = from_key(key);
    if (!tool) continue;
    std::string lowered = ut::to_ascii_lower(alias);
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == lowered; });
    if (same != out.end())
      same->second = *tool;  // the later alias wins
    else
      out.emplace_back(std::move(lowered), *tool);
  }
  return out;
}

bool command_lines_equivalent(std::string_view a, std::string_view b) {
  return join_lowered_words(a) == join_lowered_words(b);
}

CommandWords echoed_command_words(std::string_view line) {
  // The tools' global options that take the next word as their value.
  static constexpr std::array<std::string_view, 9> WITH_VALUE = {
      "-C", "-c", "-R", "--repository", "--cwd", "--config", "--git-dir", "--work-tree", "--namespace"};
  std::optional<std::vector<std::string>> words = parse_command_line_tokens(ut::trim(line));
  if (!words || words->size() < 2) return std::nullopt;
  std::string keyword = normalize_command_keyword(words->front());
  if (!vcs_tool_from_keyword(keyword)) return std::nullopt;
  for (size_t i = 1; i < words->size(); ++i) {
    const std::string& w = (*words)[i];
    if (!w.starts_with('-')) {
      words->erase(words->begin(), words->begin() + static_cast<std::ptrdiff_t>(i));
      return cfg::ParsedCommand{std::move(keyword), std::move(*words)};
    }
    if (std::find(WITH_VALUE.begin(), WITH_VALUE.end(), w) != WITH_VALUE.end()) ++i;
  }
  return std::nullopt;
}

std::optional<std::string> echoed_subcommand(std::string_view line) {
  CommandWords words = echoed_command_words(line);
  if (!words) return std::nullopt;
  return std::move(words->second.front());
}

CommandIntent explicit_intent(const std::optional<ParsedCommand>& command, const cfg::RunRouteCapability* route) {
  if (!command || !route || route->run_intents.empty()) return CommandIntent::Unspecified;
  auto tool = route->run_intents.find(command->tool);
  if (tool == route->run_intents.end()) return CommandIntent::Unspecified;
  auto sub = tool->second.find(command->subcommand);
  if (sub == tool->second.end()) return CommandIntent::Other;
  if (ut::eq_ignore_ascii_case(sub->second, "status")) return CommandIntent::Status;
  if (ut::eq_ignore_ascii_case(sub->second, "diff")) return CommandIntent::Diff;
  if (ut::eq_ignore_ascii_case(sub->second, "log")) return CommandIntent::Log;
  return CommandIntent::Other;
}

VcsText::VcsText(std::string_view text, const LazyCapabilities& capabilities, const ToolLists& whitelists)
    : text_(text), capabilities_(capabilities), whitelists_(whitelists) {}

VcsText::VcsText(const core::text_slicer::Slice& slice, const LazyCapabilities& capabilities,
                 const ToolLists& whitelists)
    : text_(slice.text), slice_(&slice), capabilities_(capabilities), whitelists_(whitelists) {}

VcsText::VcsText(std::string_view text, const LazyCapabilities& capabilities, const ToolLists& whitelists,
                 const cfg::RunRouteCapability* route)
    : text_(text), capabilities_(capabilities), whitelists_(whitelists), route_(route) {}

std::string_view VcsText::lowered() const {
  if (slice_) return slice_->lower();
  if (!lowered_) lowered_ = ut::to_ascii_lower(text_);
  return *lowered_;
}

std::string_view VcsText::first_line() const {
  if (!first_line_) first_line_ = ut::trim_start(ut::first_non_empty_line(text_));
  return *first_line_;
}

const CommandHead& VcsText::head() const {
  if (!head_) {
    const std::string_view as_written = ut::first_non_empty_line(text_);
    CommandHead head = head_of_first_line(as_written, whitelists_, true);
    // Only a byte-order mark can make the unmarked line read differently.
    if (!head.tool && first_line().starts_with(BOM))
      head.non_vcs = head_of_first_line(as_written, whitelists_, false).non_vcs;
    head_ = head;
  }
  return *head_;
}

const CommandWords& VcsText::words() const {
  if (!words_) {
    std::string_view line = behind_prompt(strip_line_for_head(first_line(), false));
    words_ = line.empty() ? CommandWords{} : cfg::parse_vcs_command_words_with(line, capabilities_.get());
    if (!*words_ && head().tool == VcsTool::Git) words_ = echoed_command_words(line);
  }
  return *words_;
}

const std::optional<ParsedCommand>& VcsText::command() const {
  if (!command_) {
    CommandWords fresh;
    const CommandWords* w = &fresh;
    if (first_line().starts_with(BOM)) {
      std::string_view line = behind_prompt(strip_line_for_head(first_line(), true));
      if (!line.empty()) fresh = cfg::parse_vcs_command_words_with(line, capabilities_.get());
      if (!fresh && head().tool == VcsTool::Git) fresh = echoed_command_words(line);
    } else {
      w = &words();
    }
    std::optional<ParsedCommand> parsed;
    if (*w && !(*w)->second.empty()) {
      const auto& [keyword, list] = **w;
      parsed = ParsedCommand{keyword, list.front(), std::vector<std::string>(list.begin() + 1, list.end())};
    }
    command_ = std::move(parsed);
  }
  return *command_;
}

std::optional<std::string_view> VcsText::explicit_command_line() const {
  if (!head().tool) return std::nullopt;
  std::string_view line = first_line();
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool VcsText::command_is(std::string_view tool, std::string_view subcommand) const {
  // The sub-command is one of the line's words as written: a line without quotes that lacks its bytes cannot
  // name it, so the common lines are answered without reading the capabilities.
  if (!command_) {
    std::string_view line = first_line();
    if (line.find_first_of("\"'") == std::string_view::npos && line.find(subcommand) == std::string_view::npos)
      return false;
  }
  const auto& c = command();
  return c && c->tool == tool && c->subcommand == subcommand;
}

bool VcsText::command_first_arg_is(std::string_view subcommand, std::string_view arg) const {
  const auto& c = command();
  return c && c->tool == "git" && c->subcommand == subcommand && !c->args.empty() && c->args.front() == arg;
}

CommandIntent VcsText::explicit_intent() const {
  const cfg::RunRouteCapability* route = route_ ? *route_ : vcs_route_capability();
  // Without intents to look up the answer is Unspecified whatever the command: no need to parse it.
  if (!route || route->run_intents.empty()) return CommandIntent::Unspecified;
  return vcs_kit::explicit_intent(command(), route);
}

namespace {

// A one-question view: capabilities read now, built-in whitelists.
template <typename F>
auto ask(std::string_view text, F&& question) {
  const LazyCapabilities capabilities;
  VcsText in(text, capabilities, *default_command_whitelists());
  return question(in);
}

}  // namespace

std::optional<VcsTool> infer_tool_from_explicit_command(std::string_view text) {
  return read_command_head(text, *default_command_whitelists(), true).tool;
}

bool has_non_vcs_explicit_command_head(std::string_view text) {
  return read_command_head(text, *default_command_whitelists(), false).non_vcs;
}

std::optional<std::string> first_explicit_command_line(std::string_view text) {
  return ask(text, [](const VcsText& in) -> std::optional<std::string> {
    if (auto line = in.explicit_command_line()) return std::string(*line);
    return std::nullopt;
  });
}

std::optional<ParsedCommand> parse_command_from_raw(std::string_view text) {
  return ask(text, [](const VcsText& in) { return in.command(); });
}

bool command_is(std::string_view text, std::string_view tool, std::string_view subcommand) {
  return ask(text, [&](const VcsText& in) { return in.command_is(tool, subcommand); });
}

bool command_first_arg_is(std::string_view text, std::string_view subcommand, std::string_view arg) {
  return ask(text, [&](const VcsText& in) { return in.command_first_arg_is(subcommand, arg); });
}

CommandIntent explicit_intent_from_command(std::string_view text) {
  return ask(text, [](const VcsText& in) { return in.explicit_intent(); });
}

}  // namespace mossglint::plugins::vcs_kit

#include "plugins/vcs_kit/command_line.h"

#include <algorithm>
#include <array>

#include "core/plugin_config_loader/loader.h"
#include "core/terminal/commands.h"
#include "core/terminal/drawing.h"
#include "core/terminal/prompts.h"
#include "core/terminal/session.h"
#include "core/text_slicer/detect_words.h"
#include "core/utils/call_serial.h"
#include "core/utils/text.h"
#include "plugins/vcs_kit/line_kit.h"

namespace mossglint::plugins::vcs_kit {
namespace {

namespace cfg = core::plugin_config_loader;
namespace ut = core::utils;

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// A first line longer than this is no typed command (a table row, a document on one line): its blank-separated
// words alone say what it is, and no reader builds its words.
constexpr size_t MAX_COMMAND_LINE = 16 * 1024;

// Every key from_key takes, the tool names among them: a slice whose keyword pass finds none holds no word, as
// written, that names a tool other than by a configured alias.
const core::text_slicer::DetectWords TOOL_KEY_PASS(core::text_slicer::DetectWords::Case::Folded, TOOL_KEY_WORDS);

// The first blank-separated words of `line`, at most out.size() of them; how many were found.
template <size_t N>
size_t first_blank_separated_words(std::string_view line, std::array<std::string_view, N>& out) {
  size_t count = 0;
  size_t start = 0;
  bool in_word = false;
  for (size_t i = 0; i < line.size() && count < N;) {
    // ASCII bytes, most of a command line, are told without decoding.
    const unsigned char b = static_cast<unsigned char>(line[i]);
    size_t len = 1;
    const bool blank = b < 0x80 ? ut::is_ascii_white_space(b) : ut::is_white_space(ut::decode_utf8(line, i, &len));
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
  return ut::trim_start(line);  // a blank after a "\" at the end is an escaped word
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

// Marks after which the shell reads a word otherwise than as written.
bool has_shell_marks(std::string_view word) {
  // One table look-up a byte: a first word is tested on every slice.
  static constexpr std::array<bool, 256> MARKS = [] {
    std::array<bool, 256> t{};
    for (const char c : std::string_view("\"'\\#;&|<>()$`")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  return std::any_of(word.begin(), word.end(), [](char c) { return MARKS[static_cast<unsigned char>(c)]; });
}

// Commands that set up the one after them and print nothing of note: a version-control command behind them
// ("cd repo && git diff", "printf 'y\n' | git add -p") is the output's command.
bool sets_up(const std::vector<std::string>& words) {
  static constexpr std::array<std::string_view, 14> SETUP = {
      "cd", "pushd", "popd", "true", ":", "export", "set", "unset", "source", ".", "printf", "echo", "yes", "umask"};
  const std::string_view name = core::terminal::program(words.front());
  return std::find(SETUP.begin(), SETUP.end(), name) != SETUP.end();
}

// Whether a line whose first word names no tool may still run one: it names a tool, or goes on past its end.
// `keyless`: the line holds no tool's name (the slice's keyword pass found none).
bool may_run_a_tool(std::string_view line, bool keyless) {
  // The names and aliases are lower case.
  if (!keyless)
    for (VcsTool tool : ALL_TOOLS)
      if (ut::contains_ignore_ascii_case(line, as_str(tool))) return true;
  for (const auto& [alias, tool] : VCS_TOOL_ALIASES())
    if (ut::contains_ignore_ascii_case(line, alias)) return true;
  line = ut::trim_end(line);
  return line.ends_with('\\') || line.ends_with('|') || line.ends_with("&&");
}

bool names_a_tool(std::string_view word) {
  const std::string keyword = normalize_command_keyword(word);
  return !keyword.empty() && vcs_tool_from_keyword(keyword).has_value();
}

// A first line longer than MAX_COMMAND_LINE: no command a shell echoed.
bool too_long_for_a_command(std::string_view text) {
  return text.size() > MAX_COMMAND_LINE && text.substr(0, MAX_COMMAND_LINE + 1).find('\n') == std::string_view::npos;
}

// Whether read_prompt surely finds no prompt on a line, told by a few byte tests: core::terminal::may_show_prompt
// turns it down, its drawing leaves it as written, and it opens with a letter and a word of at most 63 bytes (a
// user name may_show_prompt looks no further into, a digit a stamp may open with).
bool shows_no_prompt(std::string_view line) {
  constexpr size_t HEAD = 64;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (line.empty() || !letter(line[0])) return false;
  const auto name_byte = [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  const std::string_view head = line.substr(0, HEAD);
  if (std::all_of(head.begin(), head.end(), name_byte)) return false;
  return !core::terminal::may_show_prompt(line) && !core::terminal::needs_drawing(line);
}

// Whether normalize_command_keyword(word) is empty: only when the word's last "/" component (quotes at its ends
// removed) is one of the program suffixes it drops, read without building the keyword.
bool keyword_is_empty(std::string_view word) {
  while (!word.empty() && word.front() == '"') word.remove_prefix(1);
  while (!word.empty() && word.back() == '"') word.remove_suffix(1);
  // The last component that is neither empty nor ".", and no "..".
  std::string_view name;
  for (size_t end = word.size(); end > 0;) {
    const size_t slash = word.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view piece = word.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      name = piece;
      break;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  if (name.size() != 4) return false;
  for (const std::string_view suffix : {".exe", ".cmd", ".bat", ".com", ".ps1"})
    if (ut::eq_ignore_ascii_case(name, suffix)) return true;
  return false;
}

// Whether a first line, in a text that holds no tool's name (and with no alias configured), names no tool whatever
// prompt it stands behind: a line without the shell's marks is read as written, so its first word (the line's or
// its command's) names no tool and the line runs no other command; that word's keyword is empty only when it is
// one of the program suffixes (".exe", ...) the keyword drops, and it exists when the line ends with a visible byte.
bool names_no_tool_as_written(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || !VCS_TOOL_ALIASES().empty()) return false;
  const unsigned char last = static_cast<unsigned char>(line.back());
  if (last <= 0x20 || last >= 0x7F) return false;
  if (has_shell_marks(line)) return false;
  for (size_t dot = line.find('.'); dot != std::string_view::npos; dot = line.find('.', dot + 1)) {
    // A program suffix the keyword drops.
    const std::string_view rest = line.substr(dot + 1, 3);
    for (const std::string_view suffix : {"exe", "cmd", "bat", "com", "ps1"})
      if (ut::eq_ignore_ascii_case(rest, suffix)) return false;
  }
  return true;
}

// The first of `runs` that names a tool, when only set-up commands run before it.
std::optional<std::vector<std::string>> tool_among(std::vector<core::terminal::SimpleCommand>& runs) {
  for (core::terminal::SimpleCommand& run : runs) {
    if (run.words.empty()) continue;
    if (names_a_tool(run.words.front())) return std::move(run.words);
    if (!sets_up(run.words)) break;
  }
  return std::nullopt;
}

// The version-control command among the commands `text`'s first line runs (core::terminal reads it, over its
// continuation lines): the first one that names a tool, when only set-up commands run before it. None when a quote
// stays open.
// The detectors and the compact route each read one block's command: the last few answers are kept per thread
// with the lines they were read from, so an output's command is read once, and so is a first line that opens
// several slices of one text (a page's code blocks, a report's records).
std::optional<std::vector<std::string>> tool_run(std::string_view text) {
  if (too_long_for_a_command(text)) return std::nullopt;
  struct Last {
    std::string lines;
    bool text_ended = false;
    bool valid = false;
    std::optional<std::vector<std::string>> run;
  };
  constexpr size_t KEPT = 8;
  thread_local std::array<Last, KEPT> kept;
  thread_local size_t next = 0;  // the entry the next answer replaces
  for (const Last& last : kept)
    if (last.valid && text.starts_with(last.lines) &&
        (text.size() == last.lines.size() || (!last.text_ended && text[last.lines.size()] == '\n')))
      return last.run;
  Last& last = kept[next];
  next = (next + 1) % KEPT;
  core::terminal::EchoedCommand echoed = core::terminal::echoed_command(text);
  std::optional<std::vector<std::string>> found;
  if (!echoed.quote_open) found = tool_among(echoed.runs);
  last.lines.assign(text.substr(0, echoed.read));
  last.text_ended = echoed.text_ended;
  last.run = found;
  last.valid = true;
  return found;
}

// The head `words` give: the first names a tool when typed as a command is, or when the second is an option or a
// sub-command of that tool's whitelist.
CommandHead head_of_words(std::string_view first, std::optional<std::string_view> second, const ToolLists& whitelists) {
  std::string keyword = normalize_command_keyword(first);
  if (keyword.empty()) return {};
  std::optional<VcsTool> tool = vcs_tool_from_keyword(keyword);
  if (!tool) return {std::nullopt, true};
  if (typed_as_command(first)) return {tool, false};
  if (second && (is_option_word(*second) || whitelisted(whitelists, *tool, *second))) return {tool, false};
  return {std::nullopt, true};
}

// The text from its first non-blank line on, that line's leading white space (and byte-order marks, when
// `skip_bom`) removed.
std::string_view from_first_line(std::string_view text, bool skip_bom) {
  const std::string_view line = ut::first_non_empty_line(text);
  if (line.empty()) return {};
  text.remove_prefix(static_cast<size_t>(line.data() - text.data()));
  text = ut::trim_start(text);
  if (skip_bom)
    while (text.starts_with(BOM)) text = ut::trim_start(text.substr(BOM.size()));
  return text;
}

using Run = std::optional<std::vector<std::string>>;

// The head of the command that `text` (from its first line on) echoes; `run` takes the tool's command when it was
// read on the way.
// What the caller knows of a text already.
struct TextHints {
  bool keyless = false;        // it holds none of TOOL_KEY_WORDS
  bool at_first_line = false;  // it starts where from_first_line would (no byte-order mark there)
};

CommandHead head_of_text(std::string_view text, const ToolLists& whitelists, bool skip_bom,
                         std::optional<Run>* run = nullptr, TextHints hints = {}) {
  const bool keyless = hints.keyless;
  if (!hints.at_first_line) text = from_first_line(text, skip_bom);
  const std::string_view first = text.substr(0, std::min(text.find('\n'), text.size()));
  if (keyless && hints.at_first_line && names_no_tool_as_written(first)) return {std::nullopt, true};
  std::string_view line = strip_line_for_head(first, skip_bom);
  if (!shows_no_prompt(line)) line = behind_prompt(line);
  std::array<std::string_view, 2> plain{};
  const size_t plain_count = first_blank_separated_words(line, plain);
  if (plain_count == 0) return {};
  const auto plain_second = [&]() -> std::optional<std::string_view> {
    if (plain_count < 2) return std::nullopt;
    return plain[1];
  };
  if (line.size() > MAX_COMMAND_LINE) return head_of_words(plain[0], plain_second(), whitelists);
  // A first word without the shell's marks reads the same as the shell reads it, so most lines (which name no
  // tool) are settled without reading the rest of the line.
  if (!has_shell_marks(plain[0]) && keyless && VCS_TOOL_ALIASES().empty()) {
    // No word names a tool: the keyword is needed only for whether it is empty.
    if (!may_run_a_tool(line, keyless)) return keyword_is_empty(plain[0]) ? CommandHead{} : CommandHead{std::nullopt, true};
  } else if (!has_shell_marks(plain[0])) {
    const std::string keyword = normalize_command_keyword(plain[0]);
    const bool tool = !keyword.empty() && (!keyless || !VCS_TOOL_ALIASES().empty()) &&
                      vcs_tool_from_keyword(keyword).has_value();
    if (tool && typed_as_command(plain[0])) return head_of_words(plain[0], std::nullopt, whitelists);
    // What head_of_words gives a word naming no tool, its keyword read once.
    if (!tool && !may_run_a_tool(line, keyless)) return keyword.empty() ? CommandHead{} : CommandHead{std::nullopt, true};
  }
  // The line's words as the shell reads them (core::terminal::line_words), read once: when the command ends with
  // the line, as drawn, the same reading gives the commands it runs.
  core::terminal::CommandReader reader;
  reader.add_line(line);
  if (reader.quote_open()) {
    // An unclosed quote is as a rule an apostrophe of prose: its first words still say what the line is.
    return head_of_words(plain[0], plain_second(), whitelists);
  }
  const bool one_line = !reader.continues();
  reader.finish();
  // The first two words, empty words left out.
  std::array<const std::string*, 2> firsts{};
  size_t count = 0;
  for (const core::terminal::SimpleCommand& c : reader.commands()) {
    for (const std::string& w : c.words)
      if (!w.empty() && count < firsts.size()) firsts[count++] = &w;
    if (count == firsts.size()) break;
  }
  if (count == 0) {
    // A "#" heading, a ">>>" prompt of a doctest or a "|" table row is a word of the text, no shell's comment,
    // redirection or operator.
    if (plain[0].find_first_of("#<>|&;") != 0) return {};
    return head_of_words(plain[0], plain_second(), whitelists);
  }
  const auto second_of = [](const std::vector<std::string>& w) -> std::optional<std::string_view> {
    if (w.size() < 2) return std::nullopt;
    return w[1];
  };
  CommandHead head = head_of_words(*firsts[0], count < 2 ? std::nullopt : std::optional<std::string_view>(*firsts[1]),
                                   whitelists);
  if (head.tool || !head.non_vcs) return head;
  // The first command names no tool: one it runs, or one after it, may ("sudo git diff", "cd repo && git diff").
  Run found;
  if (one_line && !core::terminal::needs_drawing(first)) {
    // What tool_run reads: this line alone, read the same.
    if (!too_long_for_a_command(text)) {
      std::vector<core::terminal::SimpleCommand> runs = core::terminal::run_commands(reader.commands());
      found = tool_among(runs);
    }
  } else {
    found = tool_run(text);
  }
  if (found) {
    const CommandHead by_run = head_of_words(found->front(), second_of(*found), whitelists);
    if (by_run.tool) head = by_run;
  }
  if (run) *run = std::move(found);
  return head;
}

// The head of a text's first non-blank line as written.
CommandHead head_of_first_line(std::string_view text, const ToolLists& whitelists, bool skip_bom,
                               std::optional<Run>* run = nullptr, TextHints hints = {}, std::string_view from = {}) {
  CommandHead head = head_of_text(hints.at_first_line ? from : text, whitelists, skip_bom, run, hints);
  // Such a line shows a command in a text, never one a shell echoed above its output.
  if (head.tool && indented_as_text(ut::first_non_empty_line(text))) return {std::nullopt, true};
  return head;
}

// The normalised tool word and the words from the sub-command on, the tool's global options and their values
// stepped over; none when no word follows the options.
CommandWords words_past_global_options(std::vector<std::string> words) {
  // The tools' global options that take the next word as their value.
  static constexpr std::array<std::string_view, 9> WITH_VALUE = {
      "-C", "-c", "-R", "--repository", "--cwd", "--config", "--git-dir", "--work-tree", "--namespace"};
  if (words.size() < 2) return std::nullopt;
  std::string keyword = normalize_command_keyword(words.front());
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with('-')) {
      words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
      return cfg::ParsedCommand{std::move(keyword), std::move(words)};
    }
    if (std::find(WITH_VALUE.begin(), WITH_VALUE.end(), w) != WITH_VALUE.end()) ++i;
  }
  return std::nullopt;
}

}  // namespace

LazyCapabilities::LazyCapabilities(Capabilities fixed)
    : fixed_(true), value_(std::make_shared<const Capabilities>(std::move(fixed))) {}

std::shared_ptr<const Capabilities> LazyCapabilities::get() const {
  if (fixed_) return value_;
  const uint64_t call = core::utils::latest_call();
  std::lock_guard lock(mutex_);
  if (!value_ || call_ != call) {
    value_ = std::make_shared<const Capabilities>(cfg::load_run_route_capabilities(cfg::run_route_dir()));
    call_ = call;
  }
  return value_;
}

std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line) {
  return core::terminal::line_words(line);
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
  return head_of_first_line(text, whitelists, skip_bom);
}

CommandHead head_of_line(std::string_view first_line, const ToolLists& whitelists, bool skip_bom) {
  return head_of_text(first_line.substr(0, std::min(first_line.find('\n'), first_line.size())), whitelists, skip_bom);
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
  Run run = tool_run(ut::trim(line));
  if (!run) return std::nullopt;
  return words_past_global_options(std::move(*run));
}

std::optional<std::string> echoed_subcommand(std::string_view line) {
  CommandWords words = echoed_command_words(line);
  if (!words) return std::nullopt;
  return std::move(words->second.front());
}

std::vector<std::pair<VcsTool, std::string>> echoed_subcommands(std::string_view text) {
  std::vector<std::pair<VcsTool, std::string>> out;
  text = from_first_line(text, false);
  if (too_long_for_a_command(text)) return out;
  core::terminal::EchoedCommand echoed = core::terminal::echoed_command(text);
  if (echoed.quote_open) return out;
  for (core::terminal::SimpleCommand& run : echoed.runs) {
    if (run.words.empty()) continue;
    const std::optional<VcsTool> tool = vcs_tool_from_keyword(normalize_command_keyword(run.words.front()));
    if (!tool) continue;
    if (CommandWords words = words_past_global_options(std::move(run.words)))
      out.emplace_back(*tool, std::move(words->second.front()));
  }
  return out;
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
    const bool bom = first_line().starts_with(BOM);
    TextHints hints{slice_ != nullptr && !slice_->found(TOOL_KEY_PASS), !bom};
    // Where the first line starts is known already: the text from there on.
    const std::string_view from =
        first_line().empty() ? std::string_view{} : text_.substr(static_cast<size_t>(first_line().data() - text_.data()));
    CommandHead head = head_of_first_line(text_, whitelists_, true, bom ? nullptr : &run_, hints, from);
    // Only a byte-order mark can make the unmarked line read differently.
    if (!head.tool && first_line().starts_with(BOM))
      head.non_vcs = head_of_first_line(text_, whitelists_, false).non_vcs;
    head_ = head;
  }
  return *head_;
}

const std::optional<std::vector<std::string>>& VcsText::run() const {
  if (!run_) run_ = tool_run(from_first_line(text_, false));
  return *run_;
}

namespace {

CommandWords words_of_run(const Run& run, const Capabilities& capabilities, bool git) {
  if (!run) return std::nullopt;
  CommandWords words = cfg::parse_vcs_command_words_of(*run, capabilities);
  if (!words && git) words = words_past_global_options(*run);
  return words;
}

}  // namespace

const CommandWords& VcsText::words() const {
  if (!words_) {
    // Without a tool's command there is nothing to parse, and the capabilities stay unread.
    const Run& r = run();
    words_ = r ? words_of_run(r, *capabilities_.get(), head().tool == VcsTool::Git) : CommandWords{};
  }
  return *words_;
}

const std::optional<ParsedCommand>& VcsText::command() const {
  if (!command_) {
    CommandWords fresh;
    const CommandWords* w = &fresh;
    if (first_line().starts_with(BOM)) {
      const Run r = tool_run(from_first_line(text_, true));
      if (r) fresh = words_of_run(r, *capabilities_.get(), head().tool == VcsTool::Git);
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
    std::string_view line = first_line().substr(0, std::min(first_line().find('\n'), first_line().size()));
    const std::string_view end = ut::trim_end(line);
    const bool goes_on = end.ends_with('|') || end.ends_with("&&");
    if (line.find_first_of("\"'\\") == std::string_view::npos && !goes_on &&
        line.find(subcommand) == std::string_view::npos)
      return false;
  }
  const auto& c = command();
  return c && c->tool == tool && c->subcommand == subcommand;
}

bool VcsText::command_first_arg_is(std::string_view subcommand, std::string_view arg) const {
  const auto& c = command();
  return c && c->tool == "git" && c->subcommand == subcommand && !c->args.empty() && c->args.front() == arg;
}

bool VcsText::echoes_a_list() const {
  const std::string_view line = first_line().substr(0, std::min(first_line().find('\n'), first_line().size()));
  return line.find('&') != std::string_view::npos || line.find(';') != std::string_view::npos ||
         line.find('|') != std::string_view::npos || ut::trim_end(line).ends_with('\\');
}

bool VcsText::list_runs_a_tool() const { return echoes_a_list() && !echoed_subcommands(text_).empty(); }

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

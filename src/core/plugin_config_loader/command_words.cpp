/*
 * Turns an echoed version-control command into a (tool, arguments) pair. split_command_words
 * breaks the line into words, command_keyword_for_route reduces the first word to a bare tool
 * name, and the first capability in span order that could answer and lists that name is chosen.
 * find_subcommand_index_for_route then walks the remaining words with that capability's hints, and
 * every word before the sub-command is dropped.
 */
#include "core/plugin_config_loader/command_words.h"

#include <algorithm>
#include <array>

#include "core/plugin_config_loader/loader.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"

namespace mossglint::core::plugin_config_loader {

namespace {

using utils::eq_ignore_ascii_case;

bool is_vcs_route(const RunRouteCapability& c) { return c.name == "vcs" || c.route.route_group == "vcs"; }

bool lists_keyword(const RunRouteCapability& c, std::string_view keyword) {
  return std::any_of(c.route.command_keywords.begin(), c.route.command_keywords.end(),
                     [&](const std::string& k) { return eq_ignore_ascii_case(k, keyword); });
}

// The lookup is by exact tool name; the returned pointer refers into the capability's own map.
const RunParseHints* hints_for(const RunRouteCapability& c, std::string_view tool) {
  auto it = c.run_parse_hints.find(std::string(tool));
  return it == c.run_parse_hints.end() ? nullptr : &it->second;
}

// Last component of `s` read as a "/"-separated path; empty pieces and "." are skipped; ".." or nothing: none.
std::optional<std::string_view> last_path_component(std::string_view s) {
  std::optional<std::string_view> last;
  size_t pos = 0;
  // Example: "./bin//git/" yields "git", since the empty pieces and "." are skipped, including the
  // empty piece after the trailing slash. "a/.." gives none, while "a/../b" gives "b", because
  // only the final component is checked.
  while (pos <= s.size()) {
    size_t slash = s.find('/', pos);
    size_t end = slash == std::string_view::npos ? s.size() : slash;
    std::string_view piece = s.substr(pos, end - pos);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::optional<std::vector<std::string>> split_command_words(std::string_view line) {
  enum class Mode { Plain, Single, Double };
  std::string_view s = utils::trim(line);
  std::vector<std::string> words;
  std::string word;
  Mode mode = Mode::Plain;
  // Characters are decoded whole, so a multi-byte UTF-8 character is copied as one unit and never
  // taken for a quote or white space.
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t c = utils::decode_utf8(s, i, &len);
    std::string_view bytes = s.substr(i, len);
    i += len;
    switch (mode) {
      case Mode::Plain:
        if (utils::is_white_space(c)) {
          // Only white space outside quotes ends a word, and an empty word is never kept. So
          // quotes join what touches them ("a'b c'" is one word "ab c"), while an empty quoted
          // argument such as '' vanishes.
          if (!word.empty()) words.push_back(std::move(word));
          word.clear();
        } else if (c == '\'') {
          mode = Mode::Single;
        } else if (c == '"') {
          mode = Mode::Double;
        } else {
          word.append(bytes);
        }
        break;
      case Mode::Single:
        if (c == '\'') {
          mode = Mode::Plain;
        } else {
          word.append(bytes);
        }
        break;
      case Mode::Double:
        if (c == '"') {
          mode = Mode::Plain;
        } else if (c == '\\') {
          if (i < s.size() && (s[i] == '"' || s[i] == '\\')) {
            word.push_back(s[i]);
            ++i;
          } else if (i >= s.size()) {
            return std::nullopt;  // a backslash closing the line leaves the quotation open
          } else {
            word.push_back('\\');
          }
        } else {
          word.append(bytes);
        }
        break;
    }
  }
  if (mode != Mode::Plain) return std::nullopt;
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

std::string command_keyword_for_route(std::string_view word) {
  std::string_view unquoted = word;
  while (!unquoted.empty() && unquoted.front() == '"') unquoted.remove_prefix(1);
  while (!unquoted.empty() && unquoted.back() == '"') unquoted.remove_suffix(1);

  // Example: "\"C:/Git/bin/Git.EXE\"" loses its quotes, keeps "Git.EXE", lowers to "git.exe" and
  // ends as "git". Without a usable last component (as for "..") or with one that is not valid
  // UTF-8, the whole original word, quotes included, is lowered.
  std::optional<std::string_view> name = last_path_component(unquoted);
  std::string out = utils::to_ascii_lower(name && utils::is_valid_utf8(*name) ? *name : word);

  static constexpr std::array<std::string_view, 5> SUFFIXES = {".exe", ".cmd", ".bat", ".com", ".ps1"};
  // Every suffix is four bytes long, and at most one is removed: "x.exe.exe" becomes "x.exe", and
  // ".exe" alone becomes an empty keyword.
  if (out.size() >= 4) {
    for (std::string_view suf : SUFFIXES) {
      if (out.ends_with(suf)) {
        out.resize(out.size() - 4);
        break;
      }
    }
  }
  return out;
}

bool has_inline_option_value_for_tool(const RunRouteCapability& capability, std::string_view tool,
                                      std::string_view arg) {
  std::string lower = utils::to_ascii_lower(arg);
  // Any "--name=value" word carries its own value whatever the hints say. A hint prefix counts
  // only when the word is longer than it, so with prefix "-n" the word "-n5" counts but "-n" does
  // not.
  if (lower.size() >= 2 && lower.starts_with("--") && lower.find('=') != std::string::npos) return true;
  const RunParseHints* hints = hints_for(capability, tool);
  if (!hints) return false;
  for (const std::string& p : hints->inline_value_prefixes)
    if (p.size() < lower.size() && utils::starts_with_ignore_ascii_case(lower, p)) return true;
  return false;
}

std::optional<size_t> find_subcommand_index_for_route(const RunRouteCapability& capability, std::string_view tool,
                                                      const std::vector<std::string>& args) {
  const RunParseHints* hints = hints_for(capability, tool);
  size_t n = args.size();
  size_t i = 0;
  // Example with options_with_value ["-c"]: args ["--no-pager", "-c", "k=v", "status"] give index
  // 3. "--no-pager" is a plain flag, "-c" skips itself and "k=v", and "status" is the first word
  // without a leading '-'.
  while (i < n) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Everything after "--" is positional, so the word following it is the sub-command; a
      // trailing "--" leaves none.
      if (i + 1 < n) return i + 1;
      return std::nullopt;
    }
    if (has_inline_option_value_for_tool(capability, tool, arg)) {
      i += 1;
      continue;
    }
    if (hints && std::any_of(hints->options_with_value.begin(), hints->options_with_value.end(),
                             [&](const std::string& o) { return eq_ignore_ascii_case(o, arg); })) {
      i += 2;
      // An option that takes a value, standing as the last word, has no value, and the line then
      // has no sub-command.
      if (i > n) return std::nullopt;
      continue;
    }
    if (!arg.starts_with("-")) return i;
    i += 1;
  }
  return std::nullopt;
}

std::optional<ParsedCommand> parse_vcs_command_words_from_line(std::string_view line) {
  std::vector<RunRouteCapability> capabilities = load_run_route_capabilities(run_route_dir());
  return parse_vcs_command_words_with(line, capabilities);
}

std::optional<ParsedCommand> parse_vcs_command_words_with(std::string_view line,
                                                          std::span<const RunRouteCapability> capabilities) {
  auto could_answer = [](const RunRouteCapability& c) { return c.enabled && !c.is_fallback && is_vcs_route(c); };
  // Checked before splitting, so a list without any capability that could answer costs no parsing.
  if (std::none_of(capabilities.begin(), capabilities.end(), could_answer)) return std::nullopt;

  std::optional<std::vector<std::string>> words = split_command_words(line);
  if (!words) return std::nullopt;
  return parse_vcs_command_words_of(std::move(*words), capabilities);
}

std::optional<ParsedCommand> parse_vcs_command_words_of(std::vector<std::string> words,
                                                        std::span<const RunRouteCapability> capabilities) {
  auto could_answer = [](const RunRouteCapability& c) { return c.enabled && !c.is_fallback && is_vcs_route(c); };
  if (words.empty() || std::none_of(capabilities.begin(), capabilities.end(), could_answer)) return std::nullopt;
  std::string keyword = command_keyword_for_route(words.front());
  std::vector<std::string> args(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));

  // The first match in span order wins; for lists from load_run_route_capabilities that is the one
  // with the highest priority.
  auto chosen = std::find_if(capabilities.begin(), capabilities.end(), [&](const RunRouteCapability& c) {
    return could_answer(c) && lists_keyword(c, keyword);
  });
  if (chosen == capabilities.end()) return std::nullopt;

  std::optional<size_t> index = find_subcommand_index_for_route(*chosen, keyword, args);
  if (!index) return std::nullopt;
  // The index is always below args.size(), so the returned words are never empty and start with
  // the sub-command.
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*index));
  return ParsedCommand{std::move(keyword), std::move(args)};
}

std::optional<ParsedCommand> parse_vcs_command_words_from_text(std::string_view text) {
  std::vector<RunRouteCapability> capabilities = load_run_route_capabilities(run_route_dir());
  return parse_vcs_command_words_from_text(text, capabilities);
}

std::optional<ParsedCommand> parse_vcs_command_words_from_text(std::string_view text,
                                                               std::span<const RunRouteCapability> capabilities) {
  std::string_view line = utils::trim(utils::first_non_empty_line(text));
  if (line.empty()) return std::nullopt;
  return parse_vcs_command_words_with(line, capabilities);
}

bool subcommand_in(const std::optional<ParsedCommand>& words, std::string_view keyword,
                   std::span<const std::string_view> subcommands) {
  // Both the tool and the sub-command compare exactly, so callers must pass the lower-case keyword
  // that command_keyword_for_route produces.
  if (!words || words->first != keyword || words->second.empty()) return false;
  const std::string& sub = words->second.front();
  return std::find(subcommands.begin(), subcommands.end(), sub) != subcommands.end();
}

}  // namespace mossglint::core::plugin_config_loader

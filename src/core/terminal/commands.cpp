#include "core/terminal/commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <span>

#include "core/terminal/command_checks.h"
#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

namespace u = core::utils;
using Words = std::vector<std::string>;

// A wrapper's command string ("bash -c '...'", ssh's remote command) is read again, this many levels deep.
constexpr int MAX_DEPTH = 4;
// A loop's clause words kept to tell what it prints: enough for any list typed by hand.
constexpr size_t MAX_CLAUSE_WORDS = 64;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that, outside quotes and substitutions, only add themselves to the word (add_line's last case): a run of
// them is taken at once.
constexpr std::array<bool, 256> PLAIN_BYTES = [] {
  std::array<bool, 256> t{};
  for (size_t c = 0; c < 256; ++c) t[c] = true;
  for (unsigned char c : std::string_view("\\'\"$<>();&|# \t")) t[c] = false;
  return t;
}();

bool is_any_of(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return u::eq_ignore_ascii_case(word, n); });
}

bool is_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// A program's name in lower case, kept in `buffer`: the tables below are looked up with plain comparisons. A name
// longer than any in them is given back empty.
constexpr size_t MAX_TABLE_NAME = 16;
std::string_view lowered(std::string_view name, std::array<char, MAX_TABLE_NAME>& buffer) {
  if (name.size() > buffer.size()) return {};
  for (size_t i = 0; i < name.size(); ++i) buffer[i] = u::ascii_lower(name[i]);
  return std::string_view(buffer.data(), name.size());
}

}  // namespace

std::string_view program(std::string_view word) {
  const size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_assignment(std::string_view word) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (word.empty() || !letter(word[0])) return false;
  for (size_t i = 1; i < word.size(); ++i) {
    if (word[i] == '=') return true;
    if (!letter(word[i]) && !is_digit(word[i])) return false;
  }
  return false;
}

// --- Reading ---

void CommandReader::take_word(std::string word) {
  const Target target = target_;
  target_ = Target::None;
  if (target == Target::Drop) return;
  if (target != Target::None) {
    heredocs_.push_back(Heredoc{std::move(word), target == Target::HeredocTabs});
    return;
  }
  operator_ = false;
  if (skip_clause_) {
    if (loop_clause_ && clause_words_.size() < MAX_CLAUSE_WORDS) clause_words_.push_back(std::move(word));
    return;
  }
  if (command_position_) {
    // Reserved words shape the command; they are no command's words.
    const auto one_of = [&](std::initializer_list<std::string_view> names) {
      return std::find(names.begin(), names.end(), word) != names.end();
    };
    if (one_of({"if", "while", "until", "{", "!", "begin", "switch"})) {  // fish's "begin" and "switch" too
      if (word != "!") ++compound_;
      loops_ = loops_ || word == "while" || word == "until";
      return;
    }
    if (one_of({"for", "select", "case"})) {
      ++compound_;
      skip_clause_ = true;
      loop_clause_ = word != "case";
      loops_ = loops_ || loop_clause_;
      return;
    }
    if (one_of({"then", "do", "else", "elif"})) return;
    if (one_of({"fi", "done", "esac", "}", "end"})) {  // fish ends each block with "end"
      if (compound_ > 0) --compound_;
      return;
    }
    command_position_ = is_assignment(word);
  }
  commands_.back().words.push_back(std::move(word));
}

void CommandReader::end_word() {
  if (!in_word_) return;
  in_word_ = false;
  take_word(std::move(word_));
  word_.clear();
}

void CommandReader::end_command(bool pipe) {
  end_word();
  skip_clause_ = false;
  command_position_ = true;
  if (commands_.back().words.empty()) {
    commands_.back().starts_pipeline = commands_.back().starts_pipeline && !pipe;
    return;
  }
  commands_.push_back(SimpleCommand{{}, !pipe});
}

void CommandReader::end_at_cut() {
  cut_ = true;
  quote_ = 0;
  backslash_ = false;
  operator_ = false;
  substitution_ = compound_ = subshells_ = 0;
  if (target_ != Target::None) target_ = Target::Drop;  // a word cut short names no heredoc's delimiter
  end_word();
  target_ = Target::None;
}

void CommandReader::add_line(std::string_view line) {
  if (cut_) return;
  const bool cut = line.size() > MAX_COMMAND_LINE;
  if (cut) line = u::truncate_utf8(line, MAX_COMMAND_LINE);
  if (quote_) {
    word_.push_back('\n');
  } else if (!backslash_) {
    end_command(false);  // a line end separates commands as ";" does
  }
  backslash_ = false;
  const size_t n = line.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (quote_ == 0 && substitution_ == 0 && PLAIN_BYTES[static_cast<unsigned char>(c)]) {
      size_t j = i + 1;
      while (j < n && PLAIN_BYTES[static_cast<unsigned char>(line[j])]) ++j;
      word_.append(line, i, j - i);
      in_word_ = true;
      i = j - 1;
      continue;
    }
    if (quote_ == '\'') {
      if (c == '\'') quote_ = 0;
      else word_.push_back(c);
      continue;
    }
    if (quote_ == '"') {
      if (c == '"') {
        quote_ = 0;
      } else if (c == '\\' && i + 1 < n && u::contains(std::string_view("\"\\$`"), line[i + 1])) {
        word_.push_back(line[++i]);
      } else if (c == '\\' && i + 1 == n) {
        backslash_ = true;
      } else {
        word_.push_back(c);
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 == n) {
        backslash_ = true;
      } else {
        word_.push_back(line[++i]);
        in_word_ = true;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote_ = c;
      in_word_ = true;
      continue;
    }
    if (substitution_ > 0) {
      word_.push_back(c);
      if (c == '(') ++substitution_;
      if (c == ')') --substitution_;
      continue;
    }
    if ((c == '$' || c == '<' || c == '>') && i + 1 < n && line[i + 1] == '(') {
      word_.push_back(c);
      word_.push_back('(');
      ++i;
      substitution_ = 1;
      in_word_ = true;
      continue;
    }
    if (is_blank(c)) {
      end_word();
      continue;
    }
    if (c == '#' && !in_word_) break;  // a comment to the line's end
    if (c == '<' || c == '>') {
      if (in_word_ && u::is_ascii_digits(word_)) {  // "2>": a descriptor, no word
        word_.clear();
        in_word_ = false;
      }
      end_word();
      size_t j = i;
      while (j < n && (line[j] == '<' || line[j] == '>')) ++j;
      target_ = Target::Drop;
      if (line.substr(i, j - i) == "<<") {
        const bool tabs = j < n && line[j] == '-';
        if (tabs) ++j;
        target_ = tabs ? Target::HeredocTabs : Target::Heredoc;
      } else if (j < n && line[j] == '&') {
        ++j;
        if (j < n && (is_digit(line[j]) || line[j] == '-')) {  // "2>&1": no word to drop
          while (j < n && (is_digit(line[j]) || line[j] == '-')) ++j;
          target_ = Target::None;
        }
      } else if (j < n && line[j] == '|') {
        ++j;
      }
      i = j - 1;
      continue;
    }
    if (c == '&' && i + 1 < n && line[i + 1] == '>') {  // "&>", "&>>"
      end_word();
      i += line.substr(i + 1).starts_with(">>") ? 2 : 1;
      target_ = Target::Drop;
      continue;
    }
    if (c == ';' || c == '&' || c == '|') {
      const bool doubled = i + 1 < n && line[i + 1] == c;
      const bool pipe = c == '|' && !doubled;
      end_command(pipe);
      operator_ = c == '|' || doubled;
      if (doubled || (c == '|' && i + 1 < n && line[i + 1] == '&')) ++i;
      continue;
    }
    if (c == '(') {
      if (command_position_ && !in_word_) ++subshells_;
      end_command(false);
      continue;
    }
    if (c == ')') {  // a subshell's end, or a case pattern's
      if (subshells_ > 0) --subshells_;
      end_command(false);
      continue;
    }
    word_.push_back(c);
    in_word_ = true;
  }
  if (cut) end_at_cut();
  else if (!quote_ && !backslash_) end_word();
}

void CommandReader::finish() {
  if (!quote_ && backslash_) {
    backslash_ = false;
    end_word();
  }
}

bool CommandReader::continues() const { return quote_ || backslash_ || operator_ || compound_ > 0 || subshells_ > 0 || substitution_ > 0; }

std::vector<SimpleCommand> simple_commands(std::string_view command) {
  CommandReader reader;
  u::for_each_line(command, [&](std::string_view line) { reader.add_line(line); });
  std::vector<SimpleCommand> out = reader.commands();
  if (!out.empty() && out.back().words.empty()) out.pop_back();
  return out;
}

// --- Wrappers ---

namespace {

// Each command that runs, given as the words from its program on and whether it starts a pipeline; the words view
// the commands read (a wrapper's own words stay out), so reading a kind copies none.
using WordsView = std::span<const std::string>;
using Visit = std::function<void(WordsView words, bool starts)>;

void add_runs(std::string_view command, const Visit& out, int depth);
void add_runs(const std::vector<SimpleCommand>& commands, const Visit& out, int depth);

// Skips options from `i`: `with_value` options take the next word along (a long one may carry it after "=").
size_t skip_options(const Words& w, size_t i, std::initializer_list<std::string_view> with_value) {
  while (i < w.size() && is_option(w[i])) {
    const std::string_view option = w[i++];
    if (option == "--") break;
    if (is_any_of(option, with_value)) ++i;
  }
  return i;
}

// The words from `i` on, as a command of its own.
void add_words(const Words& w, size_t i, bool starts, const Visit& out) {
  if (i < w.size()) out(WordsView(w).subspan(i), starts);
}

// The programs that run another command.
enum class Runner : uint8_t { None, Sudo, Env, Prefix, Timeout, Su, Shell, Ssh, Container, Package };

Runner runner_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Runner> RUNNERS[] = {
      {"sudo", Runner::Sudo},     {"doas", Runner::Sudo},    {"env", Runner::Env},         {"time", Runner::Prefix},
      {"nohup", Runner::Prefix},  {"builtin", Runner::Prefix}, {"command", Runner::Prefix}, {"exec", Runner::Prefix},
      {"nice", Runner::Prefix},   {"stdbuf", Runner::Prefix}, {"xargs", Runner::Prefix},    {"timeout", Runner::Timeout},
      {"su", Runner::Su},         {"bash", Runner::Shell},   {"sh", Runner::Shell},        {"dash", Runner::Shell},
      {"zsh", Runner::Shell},     {"ksh", Runner::Shell},    {"ash", Runner::Shell},       {"fish", Runner::Shell},
      {"ssh", Runner::Ssh},       {"docker", Runner::Container}, {"podman", Runner::Container},
      {"nerdctl", Runner::Container}, {"kubectl", Runner::Container}, {"oc", Runner::Container},
      {"docker-compose", Runner::Container}, {"npx", Runner::Package}, {"npm", Runner::Package},
      {"pnpm", Runner::Package},  {"yarn", Runner::Package},  {"poetry", Runner::Package},  {"uv", Runner::Package},
      {"pipenv", Runner::Package}};
  std::array<char, MAX_TABLE_NAME> buffer;
  const std::string_view lower = lowered(name, buffer);
  for (const auto& [runner, kind] : RUNNERS)
    if (lower == runner) return kind;
  return Runner::None;
}

// The command a simple command runs, wrappers looked through.
void add_run(const Words& w, bool starts, const Visit& out, int depth) {
  size_t i = 0;
  while (i < w.size()) {
    if (is_assignment(w[i])) {  // "LC_ALL=C env": the command's own environment
      ++i;
      continue;
    }
    switch (runner_of(program(w[i]))) {
      case Runner::None:
        add_words(w, i, starts, out);
        return;
      case Runner::Sudo:
        i = skip_options(w, i + 1, {"-u", "-g", "-C", "-D", "-R", "-T", "-U", "-h", "-p", "-r", "-t", "--user",
                                    "--group", "--close-from", "--chdir", "--chroot", "--command-timeout",
                                    "--other-user", "--host", "--prompt", "--role", "--type"});
        continue;
      case Runner::Env: {
        size_t j = i + 1;
        // env takes any "NAME=value" ("spring.datasource.password=x"), not only a shell's names.
        while (j < w.size() && (is_option(w[j]) || u::contains(w[j], '='))) {
          const std::string_view option = w[j++];
          if (option == "--") break;
          if (is_any_of(option, {"-S", "--split-string"}) && j < w.size() && depth < MAX_DEPTH) {
            add_runs(w[j], out, depth + 1);
            return;
          }
          if (is_any_of(option, {"-u", "--unset", "-C", "--chdir"})) ++j;
        }
        if (j >= w.size()) {  // env alone lists the environment
          add_words(w, i, starts, out);
          return;
        }
        i = j;
        continue;
      }
      case Runner::Prefix:
        i = skip_options(w, i + 1, {"-f", "-o", "--format", "--output", "-a", "-n", "-i", "-e", "-I", "-L", "-P", "-s",
                                    "-d", "-E", "--adjustment", "--max-args", "--max-procs", "--delimiter",
                                    "--arg-file"});
        continue;
      case Runner::Timeout:
        i = skip_options(w, i + 1, {"-s", "-k", "--signal", "--kill-after"}) + 1;  // the duration
        continue;
      case Runner::Su:
        for (size_t j = i + 1; j + 1 < w.size(); ++j)
          if ((w[j] == "-c" || w[j] == "--command") && depth < MAX_DEPTH) {
            add_runs(w[j + 1], out, depth + 1);
            return;
          }
        return;  // a login shell: what it runs is typed later
      case Runner::Shell:
        for (size_t j = i + 1; j < w.size() && is_option(w[j]); ++j) {
          if (w[j].starts_with("--") || !u::contains(w[j], 'c')) continue;
          size_t k = j + 1;
          while (k < w.size() && is_option(w[k])) ++k;
          if (k < w.size() && depth < MAX_DEPTH) add_runs(w[k], out, depth + 1);
          return;
        }
        add_words(w, i, starts, out);  // a script
        return;
      case Runner::Ssh: {
        size_t j = skip_options(w, i + 1, {"-b", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L", "-l", "-m",
                                           "-O", "-o", "-p", "-Q", "-R", "-S", "-W", "-w"}) + 1;  // the host
        if (j < w.size() && depth < MAX_DEPTH) {
          std::string remote;
          for (; j < w.size(); ++j) (remote.empty() ? remote : remote.append(" ")).append(w[j]);
          add_runs(remote, out, depth + 1);
        }
        return;
      }
      case Runner::Package: {
        // A package manager's runner runs a command in the project's environment: "npx -c 'env | sort'", "npm exec
        // -- env", "pnpm exec", "yarn exec", "poetry run", "uv run", "pipenv run"; its other commands run none.
        std::array<char, MAX_TABLE_NAME> buffer;
        const std::string_view tool = lowered(program(w[i]), buffer);
        size_t j = i + 1;
        if (tool != "npx") {
          const bool exec = tool == "npm" ? j < w.size() && is_any_of(w[j], {"exec", "x"})
                            : tool == "pnpm" || tool == "yarn" ? j < w.size() && w[j] == "exec"
                                                               : j < w.size() && w[j] == "run";
          if (!exec) {
            add_words(w, i, starts, out);
            return;
          }
          ++j;
        }
        while (j < w.size() && is_option(w[j])) {
          const std::string_view option = w[j++];
          if (option == "--") break;
          if (is_any_of(option, {"-c", "--call"}) && j < w.size() && depth < MAX_DEPTH) {
            add_runs(w[j], out, depth + 1);
            return;
          }
          if (option.starts_with("--call=") && depth < MAX_DEPTH) {
            add_runs(option.substr(7), out, depth + 1);
            return;
          }
          if (is_any_of(option, {"-p", "--package", "-w", "--workspace", "--with", "--python", "--project",
                                 "--directory", "--env-file", "--extra", "--group", "--filter", "-C", "--dir"}))
            ++j;
        }
        if (j >= w.size()) return;
        i = j;
        continue;
      }
      case Runner::Container: {
        size_t j = i + 1;
        while (j < w.size() && j <= i + 3 && !is_any_of(w[j], {"exec", "run"})) ++j;
        if (j >= w.size() || j > i + 3) {
          add_words(w, i, starts, out);
          return;
        }
        const auto dashes = std::find(w.begin() + static_cast<ptrdiff_t>(j), w.end(), "--");
        if (dashes != w.end()) {
          i = static_cast<size_t>(dashes - w.begin()) + 1;
        } else {
          i = skip_options(w, j + 1, {"-e", "--env", "-u", "--user", "-w", "--workdir", "-c", "--container", "-n",
                                      "--namespace", "--name", "-v", "--volume", "-p", "--publish", "--env-file",
                                      "--entrypoint", "--network", "-l", "--label", "--context", "--platform"}) + 1;
        }
        continue;
      }
    }
  }
}

void add_runs(const std::vector<SimpleCommand>& commands, const Visit& out, int depth) {
  for (const SimpleCommand& c : commands)
    if (!c.words.empty()) add_run(c.words, c.starts_pipeline, out, depth);
}

void add_runs(std::string_view command, const Visit& out, int depth) {
  add_runs(simple_commands(command), out, depth);
}

// What these print is material as written: a file's text, read or filtered line by line (awk, sort and cut print
// what they read, jq a JSON file's values), a dump of its bytes, a manual page, a listing, search hits, or a
// database's dump.
constexpr std::array<std::string_view, 46> PRINT_COMMANDS = {
    "cat",  "tac",   "nl",     "head",    "tail",    "less",   "more",       "bat",  "batcat", "ls",   "ll",
    "la",   "dir",   "find",   "fd",      "fdfind",  "tree",   "du",         "grep", "egrep",  "fgrep", "rg",
    "ag",   "ack",   "type",   "get-content", "sed", "sort",   "uniq",       "cut",  "awk",    "gawk", "mawk",
    "xxd",  "hexdump", "hd",   "od",      "strings", "pygmentize", "man",    "pg_dump", "pg_dumpall", "mysqldump",
    "psql", "sqlite3", "jq"};

// The names above and git's, sorted: may_print looks each word up.
constexpr size_t MAX_PRINT_NAME = 11;  // "get-content"
constexpr auto PRINT_NAMES = [] {
  std::array<std::string_view, PRINT_COMMANDS.size() + 1> names{};
  std::ranges::copy(PRINT_COMMANDS, names.begin());
  names.back() = "git";
  std::ranges::sort(names);
  return names;
}();

bool prints(WordsView w) {
  const std::string_view name = program(w[0]);
  if (u::eq_ignore_ascii_case(name, "git")) {
    for (size_t i = 1; i < w.size(); ++i) {
      if (is_option(w[i])) continue;
      if (w[i] == "grep") return true;
      return w[i] == "show" && std::any_of(w.begin() + static_cast<ptrdiff_t>(i) + 1, w.end(),
                                           [](const std::string& a) { return !is_option(a) && u::contains(a, ':'); });
    }
    return false;
  }
  std::array<char, MAX_TABLE_NAME> buffer;
  const std::string_view lower = lowered(name, buffer);
  if (std::find(PRINT_COMMANDS.begin(), PRINT_COMMANDS.end(), lower) == PRINT_COMMANDS.end()) return false;
  if (lower == "sed") {  // "sed -n '1,5p'" prints; "sed -i" edits
    return std::any_of(w.begin() + 1, w.end(), [](const std::string& a) {
      return (is_option(a) && !a.starts_with("--") && u::contains(a, 'n')) || a == "--quiet" || a == "--silent";
    });
  }
  // sqlite3 dumps with ".dump"; else it runs a query or a session.
  if (lower == "sqlite3") return std::any_of(w.begin() + 1, w.end(), [](const std::string& a) { return a.starts_with(".dump"); });
  return true;
}

bool patches(WordsView w) {
  static constexpr std::array<std::string_view, 6> GIT = {"log", "show", "diff", "am", "format-patch", "stash"};
  static constexpr std::array<std::string_view, 3> HG = {"log", "diff", "export"};
  static constexpr std::array<std::string_view, 2> SVN = {"diff", "log"};
  const std::string_view name = program(w[0]);
  std::span<const std::string_view> subcommands;
  if (name == "git") subcommands = GIT;
  else if (name == "hg") subcommands = HG;
  else if (name == "svn") subcommands = SVN;
  else return false;
  for (size_t i = 1; i < w.size(); ++i) {
    if (is_any_of(w[i], {"-C", "-c", "--git-dir", "--work-tree", "-R", "--repository", "--cwd"})) {
      ++i;
      continue;
    }
    if (is_option(w[i])) continue;
    if (std::find(subcommands.begin(), subcommands.end(), w[i]) != subcommands.end()) return true;
    // "git add -p" shows each hunk as git writes it before asking.
    return name == "git" && w[i] == "add" && std::any_of(w.begin() + static_cast<ptrdiff_t>(i) + 1, w.end(), [](const std::string& a) {
             return a == "-p" || a == "--patch";
           });
  }
  return false;
}

// Whether a tool's word follows a list operator ("... && git diff", "...; hg diff"): a byte search for each operator
// (most lines hold none), so the line is read as commands only where it may run the tool after another command.
bool tool_after_operator(std::string_view line) {
  static constexpr std::array<char, 3> OPERATORS = {'&', ';', '|'};
  std::array<size_t, 3> next{};
  for (size_t k = 0; k < OPERATORS.size(); ++k) next[k] = line.find(OPERATORS[k]);
  while (true) {
    const size_t k = static_cast<size_t>(std::min_element(next.begin(), next.end()) - next.begin());
    const size_t at = next[k];
    if (at == std::string_view::npos) return false;
    size_t word = at + 1;
    while (word < line.size() && (line[word] == ' ' || line[word] == '&' || line[word] == '|')) ++word;
    const std::string_view rest = line.substr(word);
    if (rest.starts_with("git ") || rest.starts_with("hg ") || rest.starts_with("svn ")) return true;
    next[k] = line.find(OPERATORS[k], at + 1);
  }
}

bool names_markdown(WordsView w) {
  return std::any_of(w.begin() + 1, w.end(), [](std::string_view a) { return names_markdown_file(a); });
}

}  // namespace

std::vector<SimpleCommand> run_commands(const std::vector<SimpleCommand>& commands) {
  std::vector<SimpleCommand> out;
  add_runs(commands, [&](WordsView words, bool starts) { out.push_back(SimpleCommand{Words(words.begin(), words.end()), starts}); }, 0);
  return out;
}

std::vector<SimpleCommand> run_commands(std::string_view command) { return run_commands(simple_commands(command)); }

std::optional<std::vector<std::string>> line_words(std::string_view line) {
  CommandReader reader;
  reader.add_line(line);
  if (reader.quote_open()) return std::nullopt;
  reader.finish();
  std::vector<std::string> out;
  for (const SimpleCommand& c : reader.commands())
    for (const std::string& w : c.words)
      if (!w.empty()) out.push_back(w);
  return out;
}

namespace {

// A builtin (or command) by its first word that prints nothing of its own.
bool quiet_word(std::string_view first) {
  return is_any_of(first, {"break", "continue", "true", "false", "exit", "return", ":", "shift", "cd", "export",
                           "unset", "local", "sleep", "wait"});
}

}  // namespace

bool prints_nothing(const std::vector<std::string>& words) { return words.empty() || quiet_word(words.front()); }

bool lists_variables(std::string_view command) {
  static constexpr std::array<std::string_view, 6> WORDS = {"env", "printenv", "set", "export", "declare", "typeset"};
  if (std::ranges::none_of(WORDS, [&](std::string_view w) { return u::contains(command, w); })) return false;
  return std::ranges::any_of(run_commands(command), [](const SimpleCommand& run) {
    return !run.words.empty() && std::ranges::find(WORDS, program(run.words.front())) != WORDS.end();
  });
}

bool prints_only_errors(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::string_view name = program(words[0]);
  // Whether a short option is given, alone or in a cluster ("-i", "-ni", "-i.bak", "-rv").
  const auto has = [&](char option) {
    return std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) {
      return w.size() > 1 && w[0] == '-' && w[1] != '-' && u::contains(w, option);
    });
  };
  if (is_any_of(name, {"rm", "cp", "mv", "mkdir", "rmdir", "touch", "chmod", "chown", "ln"})) return !has('v');
  if (name == "sed")
    return has('i') || std::ranges::any_of(words, [](const std::string& w) { return w.starts_with("--in-place"); });
  if (is_any_of(name, {"gofmt", "goimports"})) return has('w') && !has('l') && !has('d');
  return false;
}

bool prints_only_spaced_lines(const std::vector<std::string>& words, bool hunks_skipped) {
  if (words.size() < 2) return false;
  const std::string_view name = program(words[0]);
  const auto sub = std::find_if(words.begin() + 1, words.end(), [](const std::string& w) { return !is_option(w); });
  if (sub == words.end()) return false;
  const auto any = [&](std::initializer_list<std::string_view> options) {
    return std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) { return is_any_of(w, options); });
  };
  // Its "-v" prints package paths, "-x", "-n" and "-work" its steps ("WORK=/tmp/go-build1"), "-json" objects.
  if (name == "go")
    return sub == words.begin() + 1 && is_any_of(*sub, {"build", "vet"}) && !any({"-v", "-x", "-n", "-work", "-json"});
  if (name != "git" || sub != words.begin() + 1) return false;
  if (*sub == "status")
    return !any({"-z", "--null"}) && std::none_of(words.begin() + 2, words.end(), [](const std::string& w) {
             return w.size() > 1 && w[0] == '-' && w[1] != '-' && u::contains(w, 'z');
           });
  return hunks_skipped && *sub == "diff" && !any({"-z", "--name-only", "--raw", "--numstat"});
}

bool may_print_trace_lines(const std::vector<std::string>& words) {
  if (prints_nothing(words) || prints_only_errors(words)) return false;
  const std::string_view name = program(words[0]);
  if (is_any_of(name, {"env", "printenv", "set", "export", "declare", "typeset"})) return false;
  if (prints(words)) return true;
  if (patches(words)) return false;
  // git's own reports (no hooks run): "git status", "git add x", "git branch".
  if (name != "git") return true;
  const auto sub = std::find_if(words.begin() + 1, words.end(), [](const std::string& w) { return !is_option(w); });
  return sub == words.end() || !is_any_of(*sub, {"status", "add", "branch"});
}

namespace {

// Whether a simple command as typed (wrappers not looked through) may print a shell's trace: a shell given -x or a
// script ("bash -x deploy.sh", "sh build.sh"), a script run by its path ("./deploy.sh", "ci/run.sh"), "set -x" or
// "set -o xtrace", "source" and "." (what they read may set it).
bool may_trace(const std::vector<std::string>& words) {
  size_t i = 0;
  while (i < words.size() && (is_assignment(words[i]) || is_any_of(program(words[i]), {"sudo", "env", "time", "exec"})))
    ++i;
  if (i >= words.size()) return false;
  const std::string_view name = program(words[i]);
  if (is_any_of(name, {"source", "."}) || words[i].ends_with(".sh") || u::contains(words[i], '/')) return true;
  const auto rest = std::span(words).subspan(i + 1);
  if (name == "set")
    return std::ranges::any_of(rest, [](const std::string& w) { return w == "xtrace" || (w.starts_with('-') && u::contains(w, 'x')); });
  if (!is_any_of(name, {"bash", "sh", "dash", "zsh", "ksh", "ash"})) return false;
  bool command_string = false;
  for (const std::string& w : rest) {
    if (!is_option(w)) return !command_string;  // a script
    if (!w.starts_with("--") && u::contains(w, 'x')) return true;
    command_string = command_string || (!w.starts_with("--") && u::contains(w, 'c'));
  }
  return false;
}

}  // namespace

bool names_markdown_file(std::string_view word) {
  // A substitution's closing marks and the quotes inside it stand after the name ("$(ls docs/*.md)").
  while (!word.empty() && (word.back() == ')' || word.back() == '`' || word.back() == '"' || word.back() == '\''))
    word.remove_suffix(1);
  return std::ranges::any_of(std::array<std::string_view, 3>{".md", ".markdown", ".mdx"}, [&](std::string_view end) {
    return word.size() >= end.size() && u::eq_ignore_ascii_case(word.substr(word.size() - end.size()), end);
  });
}

bool may_print(std::string_view command) {
  // A program's name is a run of these bytes (a quote or a backslash inside it is left out as the shell drops it),
  // whatever wrapper runs it or string holds it: each run is looked up, any other byte ends one.
  const auto name_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  };
  std::array<char, MAX_PRINT_NAME + 1> name;
  size_t length = 0;
  for (size_t i = 0; i <= command.size(); ++i) {
    const char c = i < command.size() ? command[i] : ' ';
    if (c == '\'' || c == '"' || c == '\\') continue;
    if (name_byte(c)) {
      if (length < name.size()) name[length] = u::ascii_lower(c);
      ++length;
      continue;
    }
    if (length >= 2 && length <= MAX_PRINT_NAME && std::ranges::binary_search(PRINT_NAMES, std::string_view(name.data(), length)))
      return true;
    length = 0;
  }
  return false;
}

bool may_name_markdown_file(std::string_view command) {
  // ".md", ".markdown", ".mdx": a dot, then an "m" (quotes and backslashes the shell drops between them).
  for (size_t dot = command.find('.'); dot != std::string_view::npos; dot = command.find('.', dot + 1)) {
    size_t i = dot + 1;
    while (i < command.size() && (command[i] == '\'' || command[i] == '"' || command[i] == '\\')) ++i;
    if (i < command.size() && (command[i] | 0x20) == 'm') return true;
  }
  return false;
}

CommandKind command_kind(const CommandReader& reader) {
  CommandKind kind = command_kind(reader.commands());
  if (kind.prints && !kind.markdown)
    kind.markdown =
        std::ranges::any_of(reader.clause_words(), [](std::string_view w) { return names_markdown_file(w); });
  return kind;
}

CommandKind command_kind(std::string_view command) { return command_kind(simple_commands(command)); }

CommandKind command_kind(const std::vector<SimpleCommand>& commands) {
  CommandKind kind;
  bool fed_answers = false;  // the command before in the pipeline types answers ("printf 'y\n' | git add -p")
  size_t printing = 0;
  kind.traces = std::ranges::any_of(commands, [](const SimpleCommand& c) { return may_trace(c.words); });
  add_runs(commands, [&](WordsView words, bool starts) {
    const bool answered = !starts && fed_answers;
    fed_answers = !words.empty() && is_any_of(program(words[0]), {"printf", "echo", "yes"});
    if (answered && !words.empty()) kind.patches = kind.patches || patches(words);
    if (!starts || words.empty()) return;
    printing += quiet_word(words.front()) ? 0 : 1;
    kind.several = printing > 1;
    if (prints(words)) {
      kind.prints = true;
      kind.markdown = kind.markdown || names_markdown(words);
    }
    kind.patches = kind.patches || patches(words);
  }, 0);
  return kind;
}

bool bare_patch_command(std::string_view line) {
  // Indented, it is a commit message's or a context line's text.
  if (line.empty() || (line[0] != 'g' && line[0] != 'h' && line[0] != 's')) return false;
  if (!(line.starts_with("git ") || line.starts_with("hg ") || line.starts_with("svn "))) return false;
  const std::vector<SimpleCommand> commands = simple_commands(line);
  if (commands.empty() || commands.front().words.empty()) return false;
  // Each command of the list prints its part: "git status && git log -p -1" prints a patch after the status.
  return patches(commands.front().words) || command_kind(commands).patches;
}

bool bare_patch_list(std::string_view line) {
  if (bare_patch_command(line)) return true;
  if (line.empty() || line.front() == ' ' || line.front() == '\t' || !tool_after_operator(line)) return false;
  const std::vector<SimpleCommand> commands = simple_commands(line);
  return commands.size() > 1 && command_kind(commands).patches;
}

}  // namespace mossglint::core::terminal

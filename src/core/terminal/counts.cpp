#include "core/terminal/counts.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/text.h"

namespace mossglint::core::terminal {
namespace {

namespace u = core::utils;
using Words = std::span<const std::string>;

// Counts past this are no bound worth keeping: the print ends at the next prompt.
constexpr uint64_t MAX_COUNT = uint64_t{1} << 40;

// A count as written: "+5" counts from the file's start instead, no count of lines shown.
std::optional<uint64_t> number(std::string_view s) {
  if (s.starts_with('+')) return std::nullopt;
  const std::optional<uint64_t> n = u::parse_u64(s);
  if (!n || *n == 0 || *n > MAX_COUNT) return std::nullopt;
  return n;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (word == n) return true;
  return false;
}

// A file word the shell may make into several files, or none: a pattern, a substitution, a brace list.
bool may_expand(std::string_view word) {
  return word.find_first_of("*?[`") != std::string_view::npos || u::contains(word, "$(") ||
         (u::contains(word, '{') && u::contains(word, ','));
}

// head and tail: the lines of each file, with the heading ("==> x <==") and the blank line between files that they
// write for several files.
uint64_t head_tail_count(Words w) {
  uint64_t count = 10;
  uint64_t files = 0;
  bool quiet = false, verbose = false;
  const auto file = [&](std::string_view a) {
    if (may_expand(a)) return false;
    ++files;
    return true;
  };
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string_view a = w[i];
    std::optional<uint64_t> n;
    if (a == "--") {
      for (++i; i < w.size(); ++i)
        if (!file(w[i])) return 0;
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      if (!file(a)) return 0;
      continue;
    }
    if (one_of(a, {"-q", "--quiet", "--silent"})) {
      quiet = true;
      continue;
    }
    if (one_of(a, {"-v", "--verbose"})) {
      verbose = true;
      continue;
    }
    if (a == "-n" || a == "--lines") {
      if (++i >= w.size()) return 0;
      n = number(w[i]);
    } else if (a.starts_with("--lines=")) {
      n = number(a.substr(8));
    } else if (a.starts_with("-n")) {
      n = number(a.substr(2));
    } else {
      n = number(a.substr(1));  // "head -20", the old form
    }
    if (!n) return 0;  // "-c 100", "-n +5", "-f", "-n 1K", an option not read here
    count = *n;
  }
  if (files <= 1) return count + (verbose && !quiet ? 1 : 0);
  const bool headings = !quiet || verbose;
  const uint64_t total = files * count + (headings ? 2 * files - 1 : 0);
  return total > MAX_COUNT ? 0 : total;
}

// "sed -n 'A,Bp'" and "sed -n 'Ap'".
uint64_t sed_count(Words w) {
  bool quiet = false;
  std::optional<std::string_view> script;
  size_t scripts = 0;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string_view a = w[i];
    if (a == "-e" || a == "--expression") {
      if (++i >= w.size()) return 0;
      script = w[i];
      ++scripts;
    } else if (a.starts_with("--expression=")) {
      script = a.substr(13);
      ++scripts;
    } else if (a == "--quiet" || a == "--silent") {
      quiet = true;
    } else if (a == "--regexp-extended" || a == "--unbuffered" || a == "--posix") {
    } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      for (size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        if (c == 'n') {
          quiet = true;
        } else if (c == 'e' && k + 1 == a.size()) {  // "-ne 1,5p"
          if (++i >= w.size()) return 0;
          script = w[i];
          ++scripts;
        } else if (c != 'E' && c != 'r' && c != 'u') {
          return 0;  // "-i" edits, "-s" numbers each file, "-z" ...
        }
      }
    } else if (a.starts_with("--")) {
      return 0;
    } else if (scripts == 0 && !script) {
      script = a;  // the script, then the files
    }
  }
  if (!quiet || !script || scripts > 1) return 0;
  std::string_view s = u::trim(*script);
  if (!s.ends_with('p')) return 0;
  s.remove_suffix(1);
  const size_t comma = s.find(',');
  const std::optional<uint64_t> first = number(s.substr(0, comma));
  const std::optional<uint64_t> last = comma == std::string_view::npos ? first : number(s.substr(comma + 1));
  if (!first || !last || *last < *first) return 0;
  return *last - *first + 1;
}

// Where an awk or sed script starts printing: past a file's first line when its first address is a pattern, the
// last line or a line past the first ("/^## Usage/,/^## /p", "12,40p", "$p", "NR>5").
bool starts_inside(std::string_view script, bool awk) {
  script = u::trim(script);
  if (script.starts_with('/') || script.starts_with('\\') || script.starts_with('$')) return true;
  if (awk) return u::contains(script, "NR>") || u::contains(script, "NR >") || u::contains(script, "FNR>");
  const size_t digits = std::min(script.find_first_not_of("0123456789"), script.size());
  return digits > 0 && script.substr(0, digits) != "1";
}

// Whether every hit line a search prints opens with its file or line number ("docs/cli.md:12:$ env", "12-text"):
// then no hit shows a prompt at its start, and the search holds no prompt off. grep prefixes hits with -n, -b, -H
// and when it searches several files (-r, more than one file, a pattern); -c, -l and -L print names and counts. rg
// prefixes unless it searches one named file without -n; git grep always, unless -h or --heading. Options whose
// value is the next word (or the rest of a short cluster) are skipped; the first other word of grep and rg is the
// pattern, unless -e or -f gave it.
bool hits_prefixed(Words w) {
  const std::string_view name = program(w[0]);
  const bool git = name == "git";
  const bool rg = name == "rg";
  bool numbered = false, unnamed = false, recursive = false, pattern_given = false, heading = false;
  size_t operands = 0;
  bool expands = false, dir = false;  // an operand names no file: rg searches a directory so
  const std::string_view with_value = rg ? "efABCmgtTjMrE" : "efABCmdDX";
  for (size_t i = git ? 2 : 1; i < w.size(); ++i) {
    const std::string_view a = w[i];
    if (a == "--") {
      for (++i; i < w.size(); ++i) {
        ++operands;
        expands = expands || may_expand(w[i]);
      }
      break;
    }
    if (a.starts_with("--")) {
      const std::string_view opt = a.substr(0, std::min(a.find('='), a.size()));
      if (one_of(opt, {"--line-number", "--byte-offset", "--count", "--files-with-matches", "--files-without-match",
                       "--with-filename", "--vimgrep", "--files"}))
        numbered = true;
      else if (one_of(opt, {"--no-filename"})) unnamed = true;
      else if (one_of(opt, {"--recursive", "--dereference-recursive", "--include", "--exclude-dir"})) recursive = true;
      else if (one_of(opt, {"--regexp", "--file"})) pattern_given = true;
      else if (opt == "--heading") heading = true;
      if (!u::contains(a, '=') && one_of(opt, {"--regexp", "--file", "--after-context", "--before-context", "--context",
                                               "--max-count", "--glob", "--type", "--type-not"}))
        ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      for (size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        if (c == 'n' || c == 'b' || c == 'c' || c == 'l' || c == 'L' || c == 'H') numbered = true;
        else if (c == 'h' || (rg && c == 'I')) unnamed = true;
        else if (c == 'r' || c == 'R') recursive = recursive || !rg;
        if (c == 'e' || c == 'f') pattern_given = true;
        if (u::contains(with_value, c)) {
          if (k + 1 == a.size()) ++i;  // the value is the next word
          break;
        }
      }
      continue;
    }
    if (!git && !pattern_given) {
      pattern_given = true;  // the pattern
      continue;
    }
    ++operands;
    expands = expands || may_expand(a);
    dir = dir || a.ends_with('/') || a == "." || a == ".." || program(a).find('.') == std::string_view::npos;
  }
  if (git) return !unnamed && !heading;
  const bool files = rg ? operands != 1 || expands || dir : recursive || operands > 1 || expands;
  return numbered || (files && !unnamed);
}

PrintStart start_of(Words w) {
  const std::string_view name = program(w[0]);
  const bool git_grep = name == "git" && w.size() > 1 && w[1] == "grep";
  if (one_of(name, {"grep", "egrep", "fgrep", "rg", "ag", "ack"}) || git_grep)
    return one_of(name, {"ag", "ack"}) || !hits_prefixed(w) ? PrintStart::Hits : PrintStart::FileStart;
  if (name == "tail") return PrintStart::Inside;
  const bool awk = one_of(name, {"awk", "gawk", "mawk"});
  if (!awk && name != "sed") return PrintStart::FileStart;
  // "sed -i" edits the file in place and prints nothing.
  if (!awk && std::any_of(w.begin() + 1, w.end(), [](const std::string& a) {
        return a.starts_with("--in-place") || (a.starts_with("-i") && !a.starts_with("--")) ||
               (a.size() > 2 && a[0] == '-' && a[1] != '-' && u::contains(a, 'i'));
      }))
    return PrintStart::FileStart;
  // The first word that is no option is the script (sed's "-e" names it too).
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string_view a = w[i];
    if (a == "-e" || a == "--expression")
      return i + 1 < w.size() && starts_inside(w[i + 1], awk) ? PrintStart::Inside : PrintStart::FileStart;
    if (a.size() > 1 && a[0] == '-') {
      if (awk && (a == "-F" || a == "-v" || a == "-f")) ++i;
      continue;
    }
    return starts_inside(a, awk) ? PrintStart::Inside : PrintStart::FileStart;
  }
  return PrintStart::FileStart;
}

}  // namespace

bool prints_only_numbered_hits(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::string_view name = program(words[0]);
  const bool git = name == "git" && words.size() > 1 && words[1] == "grep";
  if (!git && !one_of(name, {"grep", "egrep", "fgrep"})) return false;
  bool numbered = false, named = git;
  for (size_t i = git ? 2 : 1; i < words.size(); ++i) {
    const std::string_view a = words[i];
    if (a == "--") break;
    if (a.starts_with("--")) {
      const std::string_view opt = a.substr(0, std::min(a.find('='), a.size()));
      if (opt == "--line-number") numbered = true;
      else if (one_of(opt, {"--recursive", "--dereference-recursive", "--with-filename"})) named = true;
      else if (!one_of(opt, {"--include", "--exclude", "--exclude-dir", "--ignore-case", "--word-regexp",
                             "--fixed-strings", "--extended-regexp", "--perl-regexp", "--color", "--colour",
                             "--no-color", "--invert-match", "--only-matching"}))
        return false;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      for (size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        if (c == 'n') numbered = true;
        else if (c == 'r' || c == 'R' || c == 'H') named = true;
        else if (c == 'e') {
          if (k + 1 == a.size()) ++i;  // the pattern is the next word
          break;
        } else if (!u::contains(std::string_view("iIwFEPvos"), c)) {
          return false;
        }
      }
    }
  }
  return numbered && named;
}

bool may_be_numbered_hit(std::string_view line) {
  for (size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    size_t end = colon + 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end > colon + 1 && end < line.size() && line[end] == ':') return true;
  }
  return false;
}

bool prints_whole_files(const std::vector<SimpleCommand>& runs) {
  return std::ranges::all_of(runs, [](const SimpleCommand& run) {
    return run.words.empty() || one_of(program(run.words[0]), {"cat", "less", "more", "bat", "batcat", "nl", "cd",
                                                               "pushd", "echo", "printf", "true"});
  });
}

PrintStart print_start(const std::vector<SimpleCommand>& runs) {
  PrintStart start = PrintStart::FileStart;
  for (const SimpleCommand& run : runs)
    if (!run.words.empty()) start = std::max(start, start_of(run.words));
  return start;
}

bool names_files_from_input(const std::vector<SimpleCommand>& commands) {
  // xargs as the program or behind one wrapper word ("sudo xargs", "time xargs").
  return std::ranges::any_of(commands, [](const SimpleCommand& c) {
    const size_t n = std::min<size_t>(c.words.size(), 2);
    return std::any_of(c.words.begin(), c.words.begin() + static_cast<std::ptrdiff_t>(n),
                       [](const std::string& w) { return program(w) == "xargs"; });
  });
}

uint64_t printed_line_count(const std::vector<SimpleCommand>& runs) {
  // The last pipeline: the set-up commands before it print nothing ("cd app && head -n 40 README.md").
  size_t start = runs.size();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].starts_pipeline || runs[i].words.empty()) continue;
    if (start < runs.size() && !one_of(program(runs[start].words[0]), {"cd", "pushd"})) return 0;
    start = i;
  }
  if (start >= runs.size()) return 0;
  const Words last = runs.back().words;
  if (last.empty()) return 0;
  const std::string_view name = program(last[0]);
  if (name == "head" || name == "tail") return head_tail_count(last);
  if (name == "sed") return sed_count(last);
  return 0;
}

}  // namespace mossglint::core::terminal

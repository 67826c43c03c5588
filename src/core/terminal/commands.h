// Commands: the command a prompt line runs, read as a shell reads it (words with quotes and backslashes removed,
// lists and pipelines cut at ";", "&", "&&", "||", "|" and line ends, redirections and comments left out, heredoc
// delimiters noted), over its continuation lines: a line ending in "\", "|", "&&" or "||", a quote left open, or a
// compound command not closed yet ("for ... do" without "done", "if" without "fi", "{", "(", fish's blocks without
// their "end").
// The commands that actually run are found through the wrappers that run another command: sudo, doas, env, time,
// nohup, nice, exec, command, builtin, xargs, timeout, stdbuf, "bash -c" (sh, dash, zsh, ksh; "-lc" too), "su - u
// -c", ssh with a remote command, and docker, podman, nerdctl, kubectl and oc exec or run.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossglint::core::terminal {

struct SimpleCommand {
  std::vector<std::string> words;
  bool starts_pipeline = true;  // its output is not another command's input
};

struct Heredoc {
  std::string delimiter;
  bool strip_tabs = false;  // "<<-": the body's lines (and the delimiter line) lose their leading tabs
};

// A line longer than this is no command anyone typed (a table row, a document on one line): the reader reads its
// first MAX_COMMAND_LINE bytes, and the command ends with it. So what one line costs the reader is bounded whatever
// its length (a row's "|" would otherwise be a pipeline of millions of commands).
inline constexpr size_t MAX_COMMAND_LINE = 16 * 1024;

// Reads a command a line at a time: the prompt's command, then each continuation line (without its "> ").
class CommandReader {
 public:
  // After a line longer than MAX_COMMAND_LINE the command is ended: later lines are not read.
  void add_line(std::string_view line);
  // Whether the command goes on on the next line.
  bool continues() const;
  // Whether a quote is left open.
  bool quote_open() const { return quote_ != 0; }
  // Ends the command where it stands: a word a "\\" at the line's end left open is taken.
  void finish();
  const std::vector<SimpleCommand>& commands() const { return commands_; }
  // The heredocs the command opened, in order: their bodies follow its last line.
  const std::vector<Heredoc>& heredocs() const { return heredocs_; }
  // Whether a loop ran its commands ("for", "while", "until", "select"): what one of them prints may repeat.
  bool loops() const { return loops_; }
  // The words of its "for" and "select" clauses ("f", "in", "a.md", "b.md"): the files a loop prints.
  const std::vector<std::string>& clause_words() const { return clause_words_; }

 private:
  void end_word();
  void end_command(bool pipe);
  void take_word(std::string word);
  void end_at_cut();

  std::vector<SimpleCommand> commands_{SimpleCommand{}};
  std::vector<Heredoc> heredocs_;
  std::string word_;
  bool in_word_ = false;
  char quote_ = 0;
  size_t substitution_ = 0;     // open "$(" (and "<(") groups inside the word
  bool backslash_ = false;      // the line ended in "\"
  bool operator_ = false;       // the last token was "|", "&&" or "||"
  size_t compound_ = 0;         // open compound commands ("for ... done", "if ... fi", "{ ... }")
  size_t subshells_ = 0;        // open "("
  bool command_position_ = true;
  bool skip_clause_ = false;    // the words of a "for"/"case" clause up to its ";"
  bool loop_clause_ = false;    // that clause is a loop's
  bool loops_ = false;
  std::vector<std::string> clause_words_;
  enum class Target : uint8_t { None, Drop, Heredoc, HeredocTabs } target_ = Target::None;
  bool cut_ = false;            // a line past MAX_COMMAND_LINE ended the command
};

// The simple commands of a command text (continuation lines joined by "\n").
std::vector<SimpleCommand> simple_commands(std::string_view command);

// The simple commands that run, wrappers looked through (each the words from the program on).
std::vector<SimpleCommand> run_commands(std::string_view command);
std::vector<SimpleCommand> run_commands(const std::vector<SimpleCommand>& commands);

// The words of one line as the shell reads them, every simple command's in order (operators, redirections and
// empty words left out); nothing when a quote is left open.
std::optional<std::vector<std::string>> line_words(std::string_view line);

// A program's name without its directory ("/usr/bin/env" is "env").
std::string_view program(std::string_view word);
bool is_assignment(std::string_view word);  // "NAME=value"

// Whether a simple command (its words from the program on) is a builtin that prints nothing of its own: a loop's
// control words, no-ops, the shell's own settings ("break", "true", ":", "cd", "export", "sleep", ...). No words
// print nothing either.
bool prints_nothing(const std::vector<std::string>& words);
// Whether a command line runs a command that lists the shell's variables (env, printenv, set, export, declare,
// typeset, wrappers looked through): a few byte tests first, most lines hold none of these words.
bool lists_variables(std::string_view command);
// Whether a simple command (its words from the program on) edits or moves files and prints nothing but its errors
// ("sed -i 's/a/b/' x", "gofmt -w .", "rm -f x", "cp", "mv", "mkdir", "touch", "chmod").
bool prints_only_errors(const std::vector<std::string>& words);
// Whether a simple command (its words from the program on) prints only lines with a blank inside them: go build's
// and go vet's diagnostics ("# pkg", "x.go:3:1: msg", "go: ..."), git status in any form but "-z"; for a reader that
// skips a diff's hunks by their counts, also git diff but its lists of names ("--name-only", "-z"). A line of one word
// beside their output is another command's.
bool prints_only_spaced_lines(const std::vector<std::string>& words, bool hunks_skipped);
// Whether a simple command (its words from the program on) may print a line of a shell trace's shape ("+ go
// version") outside a diff hunk: a print's file may hold one, and a command that runs others (make, a test run)
// may trace them. None print one but an edit, a builtin that prints nothing, a variable listing (its values aside)
// and a version-control command that prints no file (a patch's "+" lines are its hunks').
bool may_print_trace_lines(const std::vector<std::string>& words);

// What a command's output is, from its pipelines' first commands:
struct CommandKind {
  bool prints = false;    // a file's text, a listing, search hits or a dump (cat, nl, head, tail, less, sed -n, sort,
                          // awk, cut, jq, xxd, strings, man, grep, rg, git grep, git show REV:path, bat, type,
                          // Get-Content, ls, find, tree, du, pg_dump, mysqldump, psql, sqlite3 .dump, ...)
  bool patches = false;   // version-control history or patches (git log, show, diff, am, format-patch, stash, add -p; hg
                          // log, diff, export; svn diff, log)
  bool markdown = false;  // a printed file is Markdown (".md", ".markdown", ".mdx")
  // A command of it may print a shell's trace: a shell given -x or a script, a script run by its path, "set -x",
  // "source" (may_trace in commands.cpp). Without one ("cat buffer.h && cat ci.log", "git show && env"), a "+ " line
  // anywhere in what it prints is printed text.
  bool traces = false;
  // Two or more pipelines of it may print ("./a.sh; cat b.patch", "make x && git status"): its output holds theirs
  // one after the other.
  bool several = false;
};
CommandKind command_kind(std::string_view command);
// The same for a command already read (CommandReader::commands).
CommandKind command_kind(const std::vector<SimpleCommand>& commands);
// The same for a command read whole: a loop's print of the files its clause names ("for f in *.md; do cat "$f";
// done") prints Markdown too.
CommandKind command_kind(const CommandReader& reader);
// Whether a word names a Markdown file, perhaps inside a substitution ("$(ls docs/*.md)").
bool names_markdown_file(std::string_view word);
// The same for a line a tool's transcript echoes without a prompt ("git log -p", "git status && git diff"): it
// must start with the tool's word.
bool bare_patch_command(std::string_view line);
// The same, or a list that runs the tool after another command ("sed -i 's/a/b/' f && git diff", "make x; git
// diff"): what an output's bare line says the output prints.
bool bare_patch_list(std::string_view line);

}  // namespace mossglint::core::terminal

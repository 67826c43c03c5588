// Secret masking of environment listings in shell transcripts: what both roads apply to the text before any
// plugin is chosen (mask_secrets), and what the block splitter applies to the blocks it writes (ListingMasker).
//
// A listing is the output of a command that prints the environment (prints_environment), from its prompt line
// (after the bodies of the command's heredocs) up to the next prompt with a command or blank line; a blank line
// before its first line (sort puts them first) or inside a masked key's armour does not end it. In a list, its own
// lines end it: first, at its first line of no listing's shape (ends_before); after other prints, every line of a
// listing's shape in the output is its own, to the next prompt (preceded), and printenv's values end the output. Its lines are "NAME=value" (names may hold dots and
// dashes, as kubectl's env shows ConfigMap keys), "declare -x NAME=\"value\"" (any flags, also typeset, export,
// readonly) and set's "NAME='value'" or "NAME=$'value'". A value is masked when:
//   - its name says secret: it holds "secret", "token" or "key" (always masked), "pass" (masked unless a path
//     under a name for a file, directory or socket), "auth" or "cert" (masked unless a path, or a value of up
//     to 10 bytes); ordinary words that hold one ("askpass", "author", "passes") do not count;
//   - it is a PEM private key;
//   - it is one opaque token of 31 or more characters (no blanks, no paths, lists, options or colour tables);
// and a URL's password is masked in any value ("postgres://app:[REDACTED]@db/app"). "printenv NAME" prints the
// value alone: each of its lines is masked as "NAME=line" would be. A masked value of 12
// characters or more keeps its first four; the quotes around it stay; the further lines of a masked multi-line
// value (a PEM body, a quoted value, lines that are no assignment after an unquoted one) become "[REDACTED]" up to
// the next assignment line (sort puts a value's lines anywhere). Lines that can only be key material (PEM armour and
// headers, a GPG armour's checksum, base64 body lines) are masked wherever they stand, and so are a JSON "private_key" and a kubeconfig's
// "client-key-data" inside a kept value. Names ending in "_pwd" hold a password. "npm run env" lists after its
// header lines and a blank line.
// Lines keep their ends, so line numbers stay those of the input.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/commands.h"
#include "core/utils/hunk_counts.h"

namespace mossglint::plugins::shell_session_plugin::masking {

// Whether a command line prints the environment: env (with options and assignments only), printenv, export and
// declare/typeset without assignments, set without arguments (or cmd's "set PREFIX"), as any part of a list or
// pipeline ("(set -o posix; set)", "env | sort"), each also run by a wrapper (core::terminal::run_commands: sudo,
// env, bash -c, ssh, docker/kubectl exec, ...).
bool prints_environment(std::string_view command);

// Whether a command traced ("+ grep ...") inside a listing is a filter of it: bash -x prints the stages of
// "(set -o posix; set) | grep X" before their output.
bool filters_listing(std::string_view command);

// Masks the lines of one listing, fed in order (escape sequences removed); remembers the multi-line value a
// masked line opened.
class ListingMasker {
 public:
  // The masker of the listing a command line prints, or nothing when it prints none (prints_environment).
  static std::optional<ListingMasker> for_command(std::string_view command);

  // The masked form of the line, or nothing to keep it as written.
  std::optional<std::string> mask(std::string_view line);
  // After mask: the row before the line masked again, when the line went on with its value (a pane's width wrapped
  // a kept value's row, and the whole value is masked); nothing otherwise.
  std::optional<std::string> take_previous();
  // Whether the line is a body line of a masked PEM value (base64 only): never a prompt, though it may begin
  // with "+".
  bool in_key_body(std::string_view line) const;
  // Whether the command prints header lines of its own before the listing (npm run env: "> demo@1.0.0 env", "> env"
  // and a blank line): such a line, wherever sort put it, does not end the listing.
  bool prints_header_lines() const;
  // Whether a blank line here leaves the listing open: no listing line came yet (sort puts a value's blank lines
  // first, after what a command before it in the list printed), or it stands inside a masked value's armour (a GPG key's blank line after its header, a legacy PEM key's
  // after its Proc-Type and DEK-Info headers).
  bool holds_past_blank_line() const;
  // Whether the command's heredoc bodies are still to come: they are typed text, and the listing follows them.
  bool awaits_bodies() const { return body_ < bodies_.size(); }
  // Takes a line of those bodies (drawn, perhaps behind bash's "> "); their delimiter lines end them.
  void take_body_line(std::string_view line);
  // Whether the line, before mask, is the next command's output: another command of the list follows the listing
  // ("env | sort && make"), no command before it prints ("make && env" may print "NAME=value" lines of its own), a
  // listing line came, and the line is none of a listing's shape (no assignment, no declaration without a value, no
  // key material, no further line of a quoted, bracketed or PEM value, no value "printenv NAME" still owes).
  bool ends_before(std::string_view line) const;
  // Whether another command of the list prints before the listing ("cat settings.py && env"): where its output ends is
  // unknown, so the listing holds past blank lines and loose prompts, and every line of a listing's shape in the
  // output is read as the listing's (a printed file's own "NAME=value" masked is the lesser harm).
  bool preceded() const { return preceded_; }
  // Whether no other command of the list prints after any listing of it: the output's last lines are the listings'.
  bool ends_output() const { return last_; }
  // Whether a command of the list may print a shell's trace (terminal::CommandKind::traces): else a "+ " line in its
  // output is printed text.
  bool traces() const { return traces_; }
  // Where a trace line printed in the output ("+ go version" in a printed CI log) stands against the listings:
  // every command of the list that may print one (terminal::may_print_trace_lines) runs before every listing (the
  // lines before it are no listing's), or after every listing (it ends them). Known once the output's first line
  // shows the shell traces none of the list's commands (read_first_line) and none of them may trace.
  bool printed_traces_before() const { return printed_traces_ == (TRACES_KNOWN | TRACES_BEFORE); }
  bool printed_traces_after() const { return printed_traces_ == (TRACES_KNOWN | TRACES_AFTER); }
  void read_first_line(std::string_view command, std::string_view line);
  // Whether a value's further lines are still to come (a quote, brackets or a PEM body left open).
  bool value_open() const { return key_body_ || quote_ || kept_quote_ || depth_ > 0; }
  // The number of names of "printenv NAME..." run after every other command that prints (a whole listing too): their
  // values are the last lines of the output (values_from_end), and until the caller says where they start
  // (values_start) the masker masks no bare value (nothing at all without a whole listing or values between). 0
  // otherwise.
  size_t counts_values_from_end() const { return counted_ ? tail_ : 0; }
  // Where those values end: before the last line that may end one, the outputs after them holding no such line
  // (ends_at_last_value), or within this many lines of the output's end (counted prints after them: their lines
  // may be values too, as between other outputs).
  bool ends_at_last_value() const { return tail_spaced_; }
  // Or before the run of lines that outputs of search hits and lines with blanks after them end the output with (a hit
  // of one word in it may be a value too).
  bool ends_among_hits() const { return tail_hits_; }
  size_t lines_after_values() const { return tail_slack_; }
  // Whether values that open the output ("printenv KEY && make && printenv TOKEN") are still being read: their lines
  // come before any counted from the end.
  bool reads_opening_values() const { return head_ > 0; }
  // The masker of those values from their first line, as the command alone would mask them when `counted`; when not
  // (the count would miss values), every line is read as one, or with `loose` (the lines may be another output's
  // too), every line that may be one, as between other outputs.
  void values_start(bool counted, bool loose = false);
  // After a prompt without a command: no line is a further line of a masked value, and printenv's values are lines
  // of one word, as between other outputs; a line of a listing's shape still is masked.
  void after_bare_prompt();
  // After a prompt line other than a trace that the listing holds over: a bare "NAME=value" may be a listing's again.
  void held_prompt() { declared_ = false; }

  // The loose mark ("# ", "% ") the listing's command was typed behind, if any, kept for a text that continues it.
  void set_mark(std::string_view mark) { mark_ = mark; }
  const std::string& mark() const { return mark_; }

  // What the masker keeps, as text (to go on masking a listing in a text that continues this one), and back; with
  // the diff hunk another command's output left open there (its lines are that file's text in the text after too).
  std::string save(const core::utils::HunkCounts& hunk = {}) const;
  static ListingMasker restore(std::string_view saved);
  const core::utils::HunkCounts& carried_hunk() const { return carried_hunk_; }

 private:
  std::optional<std::string> mask_value(std::string_view line);
  std::optional<std::string> mask_opening_value(std::string_view line);
  std::optional<std::string> mask_wrapped(std::string_view row);

  std::vector<std::string> names_;  // "printenv NAME...": the names whose values the lines are
  bool key_body_ = false;  // inside a masked PEM value, up to its "-----END " line
  char quote_ = 0;         // the quote a masked value opened and has not closed yet
  bool plain_ = false;     // after a masked unquoted value: lines that are no assignment continue it
  bool value_ = false;     // after the masked value of "printenv NAME": every further line continues it
  bool header_ = false;    // npm run env prints its header lines first
  bool pem_seen_ = false;  // the listing showed PEM armour: its short base64 lines are key material too
  bool listed_ = false;    // a listing line came (an assignment, key material, a value printenv printed)
  bool followed_ = false;  // another command of the list runs after the listing's
  bool preceded_ = false;  // another command of the list prints before the listing's
  bool full_ = false;      // a command of the list lists the whole environment (not only printenv's values)
  bool counted_ = false;   // printenv's values are counted from the output's end (tail_ names)
  size_t head_ = 0;        // values still to come that open the output, before any other command's
  bool head_open_ = false; // and the one being read goes on in the next line (a PEM block, a JSON value)
  bool head_pem_ = false;
  size_t head_depth_ = 0;
  bool head_masked_ = false;
  bool head_waits_ = false;  // they follow outputs of lines with blanks: the first line that may be a value opens them
  bool tail_spaced_ = false;  // the values counted from the end are followed by outputs of lines with blanks
  uint8_t tail_slack_ = 0;    // or by counted prints of at most this many lines
  bool head_hits_ = false;  // search hits before the opening values: a hit of one word may be one
  bool head_patch_ = false; // a diff before them: a "+" or "-" line of one word may be one
  bool tail_hits_ = false;  // search hits after the values counted from the end
  size_t tail_ = 0;        // names whose values end the output, after every other command's
  bool between_ = false;   // a printenv's values stand between other outputs: a line of one word may be one
  bool values_anywhere_ = true;  // outside the counted values, a line may be a value printenv printed
  bool last_ = true;       // no other command of the list prints after a listing of it
  bool declared_ = false;  // every listing of the list prints declarations ("export -p"): a bare line is none of them
  bool traces_ = true;     // a command of the list may print a shell's trace
  static constexpr uint8_t TRACES_BEFORE = 1, TRACES_AFTER = 2, TRACES_KNOWN = 4;
  uint8_t printed_traces_ = 0;  // where commands that may print a trace line stand; KNOWN after the first line
  char kept_quote_ = 0;    // the quote a kept value opened and has not closed yet
  size_t depth_ = 0;       // brackets an unquoted value that opened with one ("{", "[") has not closed yet
  bool depth_masked_ = false;  // and that value is masked
  size_t values_left_ = 0;  // "printenv NAME..." followed by another command: the value lines still to come
  std::string mark_;
  core::utils::HunkCounts carried_hunk_;
  std::vector<core::terminal::Heredoc> bodies_;  // the heredocs the command reads before it prints
  size_t body_ = 0;        // the body being read
  size_t body_lines_ = 0;  // its lines so far
  bool wrap_ = false;      // the last line kept a value on a row as wide as a pane may be
  std::string wrap_head_;  // its text up to "=", its name and its value
  std::string wrap_name_;
  std::string wrap_value_;
  std::optional<std::string> previous_;
};

// Where "printenv NAME..." printed its values at the end of an output (`lines`, in order, without their line ends):
// the index of the first value line, counting `names` values back from the last line that is not blank. A PEM block, a
// bracketed JSON value and base64's wrapped rows are one value each, of at most 256 lines. lines.size() when there is
// none. Where the lines are a text's that continues one before (`before`: the output began there, and so did a PEM
// body or a JSON value's lines reaching back to the first) or that another may continue (`after`: a JSON value still
// open at the last line is the last value, from the line that opens it).
struct Cuts {
  bool before = false;
  bool after = false;
};
size_t values_from_end(std::span<const std::string_view> lines, size_t names, Cuts cuts = {});

// The text with every listing line masked in place, every other byte (line ends included) as it was; nothing
// when no line is masked. Prompts, commands and their continuation lines are read by core::terminal (every form,
// bare "#", "%", ">" and "+ " traces included; a prompt may also follow a carriage return inside its line), lines as
// a terminal draws them; a "$ " line inside a printed Markdown file's fence is its text. Listing lines are read
// after the carriage returns they open with.
// With `open`, `text` continues another text (a parallel chunk after its cut): `*open` is what that text left open (a
// listing, or a command whose continuation lines come next; empty: nothing, as at the start of a text or after a
// blank line) and becomes what `text` leaves open. `after`, with `open`: the text that follows (the rest of the
// input); where printenv's values are counted back from the end of an output that goes on past `text`, the masks
// read on there to that end (bounded: no count from further on reaches back into `text`), so the lines of `text`
// masked are those the whole text masks; `*read_ahead` grows to the bytes of `after` read.
std::optional<std::string> mask_secrets(std::string_view text, std::string* open = nullptr, std::string_view after = {},
                                        size_t* read_ahead = nullptr);

// For the tests: the lines the masks have read on this thread to know whether a print is open before a trace
// (counted work).
size_t print_tracker_lines_read();

}  // namespace mossglint::plugins::shell_session_plugin::masking

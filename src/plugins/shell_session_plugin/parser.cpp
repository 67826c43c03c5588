#include "plugins/shell_session_plugin/parser.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/utils/ansi.h"
#include "core/terminal/session.h"
#include "core/utils/regex.h"
#include "core/utils/text.h"
#include "plugins/shell_session_plugin/masking.h"

namespace mossglint::plugins::shell_session_plugin::parser {
namespace {

namespace u = core::utils;
using u::Regex;

// Quantifiers are possessive where the next item cannot take what they gave back: same matches, no backtracking.
const Regex& MULTI_SPACE_RE() {
  static const Regex re(" {2,}", Regex::NONE, "E_SHELL_SESSION_REGEX_MULTI_SPACE_COMPILE");
  return re;
}

// The three progress patterns are only tested for a match, so what follows their last required item is left out.
const Regex& ROBOCOPY_PROGRESS_RE() {
  static const Regex re(R"(^\s*+\d++%\s++.*?(?:File|Dir)\s++\d++\s)", Regex::NONE,
                        "E_SHELL_SESSION_REGEX_ROBOCOPY_PROGRESS_COMPILE");
  return re;
}

const Regex& DOWNLOAD_PROGRESS_RE() {
  static const Regex re(R"(^\s*+\d++\s++\d[\d.KMGT]*+\s++\d++\s++\d[\d.KMGT]*+\s)", Regex::NONE,
                        "E_SHELL_SESSION_REGEX_DOWNLOAD_PROGRESS_COMPILE");
  return re;
}

const Regex& ARCHIVE_ENTRY_RE() {
  static const Regex re(R"(^(?:x|Extracting)\s)", Regex::NONE, "E_SHELL_SESSION_REGEX_ARCHIVE_ENTRY_COMPILE");
  return re;
}

constexpr std::array<std::pair<std::string_view, CommandType>, 21> COMMAND_WORDS = {{
    {"env", CommandType::Environment},   {"set", CommandType::Environment},
    {"export", CommandType::Environment}, {"ls", CommandType::Listing},
    {"ll", CommandType::Listing},         {"la", CommandType::Listing},
    {"dir", CommandType::Listing},        {"robocopy", CommandType::Robocopy},
    {"curl", CommandType::Download},      {"wget", CommandType::Download},
    {"xcopy", CommandType::Xcopy},        {"tree", CommandType::Tree},
    {"ps", CommandType::ProcessList},     {"get-process", CommandType::ProcessList},
    {"top", CommandType::Top},            {"find", CommandType::Find},
    {"tar", CommandType::Archive},        {"zip", CommandType::Archive},
    {"unzip", CommandType::Archive},      {"df", CommandType::DiskUsage},
    {"du", CommandType::DiskUsage},
}};

// Up to the first white space.
std::string_view first_word(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (u::is_white_space(u::decode_utf8(s, i, &len))) return s.substr(0, i);
    i += len;
  }
  return s;
}

// Blank-separated words of a process list's row: where each starts and ends.
struct Column {
  size_t start;
  size_t end;
};

std::vector<Column> columns_of(std::string_view row) {
  std::vector<Column> out;
  for (size_t i = 0; i < row.size();) {
    while (i < row.size() && (row[i] == ' ' || row[i] == '\t')) ++i;
    if (i >= row.size()) break;
    const size_t start = i;
    while (i < row.size() && row[i] != ' ' && row[i] != '\t') ++i;
    out.push_back({start, i});
  }
  return out;
}

// The headings ps and Get-Process give their last column, the command: its text (a tree's indentation, blanks in
// its arguments) is written as the command runs, not padding.
bool names_command_column(std::string_view heading) {
  for (std::string_view name : {"CMD", "COMMAND", "ARGS", "COMM", "ProcessName"})
    if (heading == name) return true;
  return false;
}

// Where a process list's command column starts, read from its heading row; nothing when the row is none.
struct CommandColumn {
  size_t at = 0;       // the heading's byte offset
  size_t before = 0;   // columns before it
};

std::optional<CommandColumn> command_column(std::string_view heading_row) {
  const std::vector<Column> cols = columns_of(heading_row);
  if (cols.size() < 2) return std::nullopt;
  const Column last = cols.back();
  if (!names_command_column(heading_row.substr(last.start, last.end - last.start))) return std::nullopt;
  return CommandColumn{last.start, cols.size() - 1};
}

struct Line {
  std::string_view raw;
  std::string_view clean;  // raw, or clean_storage when raw held escape sequences
  std::string clean_storage;
  bool had_newline = false;
};

class BlockSplitter {
 public:
  std::vector<std::string> finish() {
    flush_counters();
    if (empty_prompts_ == 1) {
      current_.append(last_empty_prompt_).push_back('\n');
      blocks_.push_back(std::move(current_));
    } else if (empty_prompts_ >= 2) {
      write_empty_prompt_line();
      blocks_.push_back(std::move(current_));
    } else if (!current_.empty()) {
      blocks_.push_back(std::move(current_));
    }
    return std::move(blocks_);
  }

  void add(const Line& line) {
    // A body line of a masked key may begin with "+": it is no trace prompt.
    if (listing_ && masker_.in_key_body(line.clean)) {
      add_output(line);
      return;
    }
    const core::terminal::Session::Line read = session_.take(line.clean);
    switch (read.kind) {
      case core::terminal::Session::Kind::Prompt:
        add_prompt(line, read);
        return;
      case core::terminal::Session::Kind::Output:
        add_output(line);
        return;
      default:  // the command's further lines and heredoc bodies, as typed
        write(line.raw, line.had_newline);
        if (read.complete) start_command(session_.command());
        return;
    }
  }

 private:
  void add_prompt(const Line& line, const core::terminal::Session::Line& read) {
    flush_counters();
    if (read.prompt.command.empty()) {
      ++empty_prompts_;
      last_empty_prompt_.assign(line.raw);
      return;
    }
    flush_empty_prompts();
    if (!current_.empty()) {
      blocks_.push_back(std::move(current_));
      current_.clear();
    }
    write(line.raw, line.had_newline);
    // bash -x traces the stages of "set | grep X" before their output: a filter keeps the listing open.
    keep_listing_ = listing_ && read.prompt.trace && masking::filters_listing(read.prompt.command);
    prints_ = false;
    set_command_type(CommandType::Other);
    if (!keep_listing_) listing_ = false;
    if (read.complete) start_command(session_.command());
  }

  void set_command_type(CommandType type) {
    command_type_ = type;
    heading_pending_ = type == CommandType::ProcessList;
    command_column_.reset();
  }

  // The command is whole: how its output is treated.
  void start_command(std::string_view command) {
    prints_ = session_.kind().prints;
    set_command_type(prints_ ? CommandType::Other : parse_command_type(command));
    if (keep_listing_) return;
    std::optional<masking::ListingMasker> listing = masking::ListingMasker::for_command(command);
    listing_ = listing.has_value();
    masker_ = listing ? std::move(*listing) : masking::ListingMasker();
  }

  void add_output(const Line& line) {
    flush_empty_prompts();
    if (prints_) {
      treat(line);
      return;
    }
    const std::string_view clean = line.clean;
    if (clean.starts_with(" Volume in drive") || clean.starts_with(" Volume Serial Number")) return;
    std::string_view head = u::trim_start(clean);
    if (!head.empty() && head[0] >= '0' && head[0] <= '9' &&
        (clean.find(" File(s) ") != std::string_view::npos || clean.find(" Dir(s) ") != std::string_view::npos)) {
      if (command_type_ == CommandType::Listing || command_type_ == CommandType::Robocopy) treat(line);
      return;
    }
    treat(line);
  }

  void treat(const Line& line) {
    const std::string_view clean = line.clean;
    if (listing_) {
      // A blank line ends the listing, as it ends the paragraph the roads mask.
      if (u::trim(clean).empty() || masker_.ends_before(clean)) {
        listing_ = false;
      } else if (auto masked = masker_.mask(clean)) {
        flush_counters();
        if (auto previous = masker_.take_previous(); previous && row_ <= current_.size())
          current_.replace(row_, row_size_, *previous);
        row_ = current_.size();
        row_size_ = masked->size();
        write(*masked, line.had_newline);
        return;
      }
      row_ = current_.size();
      row_size_ = line.raw.size();
    }
    switch (command_type_) {
      case CommandType::ProcessList:
        if (auto row = process_row(clean)) {
          write(*row, line.had_newline);
          return;
        }
        break;
      case CommandType::DiskUsage:
      case CommandType::Listing:
        write(MULTI_SPACE_RE().replace_all_literal(clean, " "), line.had_newline);
        return;
      case CommandType::Robocopy:
        if (ROBOCOPY_PROGRESS_RE().is_match(clean)) {
          ++skipped_file_lines_;
          return;
        }
        break;
      case CommandType::Download:
        if (DOWNLOAD_PROGRESS_RE().is_match(clean)) {
          ++progress_updates_;
          return;
        }
        break;
      case CommandType::Archive:
        if (ARCHIVE_ENTRY_RE().is_match(clean) || clean.find('/') != std::string_view::npos ||
            clean.starts_with("inflating:")) {
          ++extracted_files_;
          return;
        }
        break;
      default:
        break;
    }
    flush_counters();
    write(line.raw, line.had_newline);
  }

  // A process list's row with the blanks between its columns compacted, its command column as written (a tree's
  // indentation in `ps -ejH`, `ps axjf`, `ps -ef --forest`); nothing to keep the row as written: a list without
  // its heading row (`ps -ef | grep x`), or whose command column is not the last.
  std::optional<std::string> process_row(std::string_view clean) {
    if (heading_pending_) {
      if (u::trim(clean).empty()) return std::nullopt;
      heading_pending_ = false;
      command_column_ = command_column(clean);
    }
    if (!command_column_) return std::nullopt;
    const CommandColumn col = *command_column_;
    const std::vector<Column> cols = columns_of(clean);
    size_t cut = 0;  // where the blanks before the command start
    size_t command = 0;
    const auto before_column = static_cast<size_t>(
        std::count_if(cols.begin(), cols.end(), [&](const Column& c) { return c.start < col.at; }));
    if (clean.size() > col.at && (clean[col.at - 1] == ' ' || clean[col.at - 1] == '\t') &&
        before_column == col.before) {
      cut = cols[col.before - 1].end;
      command = col.at;
    } else if (cols.size() > col.before) {
      // A wide value pushed the command to the right: it starts one blank after the column before it.
      cut = cols[col.before - 1].end;
      command = cut + 1;
    } else {
      return std::nullopt;
    }
    std::string out = MULTI_SPACE_RE().replace_all_literal(clean.substr(0, cut), " ");
    out.push_back(' ');
    out.append(clean.substr(command));
    return out;
  }

  void write(std::string_view text, bool newline) {
    current_.append(text);
    if (newline) current_.push_back('\n');
  }

  void flush_counters() {
    flush_counter(skipped_file_lines_, "  [... skipped ", " file lines ...]\n");
    flush_counter(progress_updates_, "  [... compressed ", " progress bar updates ...]\n");
    flush_counter(extracted_files_, "  [... extracted ", " files ...]\n");
  }

  void flush_counter(int32_t& counter, std::string_view before, std::string_view after) {
    if (counter <= 0) return;
    current_.append(before).append(std::to_string(counter)).append(after);
    counter = 0;
  }

  void flush_empty_prompts() {
    if (empty_prompts_ == 1) {
      current_.append(last_empty_prompt_).push_back('\n');
    } else if (empty_prompts_ >= 2) {
      write_empty_prompt_line();
    }
    empty_prompts_ = 0;
  }

  void write_empty_prompt_line() {
    current_.append(last_empty_prompt_)
        .append(" [")
        .append(std::to_string(empty_prompts_))
        .append(" empty prompts skipped]\n");
  }

  std::vector<std::string> blocks_;
  std::string current_;
  CommandType command_type_ = CommandType::Other;
  bool heading_pending_ = false;  // a process list's or disk usage's heading row is still to come
  std::optional<CommandColumn> command_column_;
  // The block's command prints a file, a listing or search hits: its lines stay as written (secrets aside).
  bool prints_ = false;
  core::terminal::Session session_{core::terminal::PromptForms::WithTraces};
  bool listing_ = false;  // the block's command prints the environment
  bool keep_listing_ = false;  // a traced filter of the listing before it
  masking::ListingMasker masker_;
  size_t row_ = 0;       // where the listing's last line stands in current_, and its size
  size_t row_size_ = 0;
  int32_t empty_prompts_ = 0;
  std::string last_empty_prompt_;
  int32_t skipped_file_lines_ = 0;
  int32_t progress_updates_ = 0;
  int32_t extracted_files_ = 0;
};

}  // namespace

CommandType parse_command_type(std::string_view command) {
  std::string_view text = u::trim(command);
  // Leading "NAME=value " assignments belong to the environment of the command, not to the command itself.
  for (;;) {
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) break;
    if (text.substr(0, blank).find('=') == std::string_view::npos || text.starts_with('-')) break;
    text = u::trim(text.substr(blank + 1));
  }
  const std::string_view first = first_word(text);
  if (std::all_of(first.begin(), first.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const auto& [w, type] : COMMAND_WORDS)  // no copy for the usual ASCII word
      if (u::eq_ignore_ascii_case(first, w)) return type;
    return CommandType::Other;
  }
  const std::string word = u::to_unicode_lower_simple(first);
  for (const auto& [w, type] : COMMAND_WORDS)
    if (w == word) return type;
  return CommandType::Other;
}

namespace {

template <typename F>
void for_each_transcript_line(std::string_view text, F&& f) {
  Line line;
  u::for_each_line_with_end(text, [&](std::string_view raw, std::string_view end) {
    line.had_newline = end.ends_with('\n');
    line.raw = raw;
    line.clean = line.raw;
    if (line.raw.find('\x1b') != std::string_view::npos) {
      line.clean_storage = u::strip_escape_sequences(line.raw);
      line.clean = line.clean_storage;
    }
    f(line, end);
  });
}

}  // namespace

namespace {

// Whether `c` stands before `next` or, when `prev` is set, after `prev`: two marks found in one pass.
bool marked_by(std::string_view text, char c, char next, char prev) {
  for (size_t at = text.find(c); at != std::string_view::npos; at = text.find(c, at + 1))
    if ((at + 1 < text.size() && text[at + 1] == next) || (prev != 0 && at > 0 && text[at - 1] == prev)) return true;
  return false;
}

}  // namespace

bool has_prompt_mark(std::string_view text) {
  // "$ ", "~$", "# ", "> ", "C:\\", "PS ": each pass looks for the rarest byte of its marks.
  if (marked_by(text, '$', ' ', '~') || marked_by(text, '#', ' ', 0) || marked_by(text, '>', ' ', 0)) return true;
  for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1))
    if (at >= 2 && text[at - 2] == 'C' && text[at - 1] == ':') return true;
  return text.find("PS ") != std::string_view::npos;
}

std::vector<std::string> compress_shell_session_blocks(std::string_view text) {
  BlockSplitter splitter;
  for_each_transcript_line(text, [&](const Line& line, std::string_view) { splitter.add(line); });
  return splitter.finish();
}

}  // namespace mossglint::plugins::shell_session_plugin::parser

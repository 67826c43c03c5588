// git diff and blame.
#include <string>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/parse_kit.h"
#include "plugins/vcs_kit/annotate_lines.h"

namespace mossglint::plugins::vcs_git_plugin {

std::optional<VcsDocument> GitDiffParser::parse(std::string_view text) const {
  std::string first = u::to_ascii_lower(u::trim(text.substr(0, text.find('\n'))));
  const bool name_only = first.find("--name-only") != std::string::npos;
  const bool name_mode = name_only || first.find("--name-status") != std::string::npos;
  constexpr unsigned BUDGET = 100;
  unsigned count = 0;
  bool truncated = false, in_file = false;
  bool file_hunks = false;  // a hunk of the current file was read
  // Whether the "diff" line above named the file the next "---"/"+++" pair would name again.
  bool named = false;
  HunkBody hunk;
  Records out;
  auto counted = [&] {
    if (count < BUDGET + 1) ++count;
    if (count > BUDGET) truncated = true;
    return count <= BUDGET;
  };
  // Body lines first: "-- comment", "+x 1 file changed" and " diff --git" inside a hunk are content.
  auto body_line = [&](std::string_view as_written) {
    if (!in_file || counted()) out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(as_written)));
  };
  each_line_with_hunk(text, hunk, body_line, [&](std::string_view t, std::string_view line) {
    // After a file's hunks only another file's or hunk's header is diff text: any other line (a command echoed
    // next and what it prints) ends the diff, and the budget counts none of it.
    if (file_hunks && !t.starts_with("diff ") && !vcs_kit::is_hunk_header(t) &&
        !u::file_header_like(line)) {
      if (truncated) out.push_back(VcsRecord::line("<TRUNCATED>"));
      truncated = in_file = file_hunks = false;
      count = 0;
    }
    if (lower_starts(t, "git diff")) return;
    if (t.starts_with("diff --git ")) {
      if (truncated) out.push_back(VcsRecord::line("<TRUNCATED>"));
      const std::optional<std::string> path = vcs_kit::diff_git_new_path(t);
      if (path) out.push_back(VcsRecord::line("DIFF://" + *path));
      named = path.has_value();
      count = 0;
      truncated = false;
      in_file = true;
      file_hunks = false;
      return;
    }
    if (t.starts_with("index ")) return;
    if (name_mode) {
      std::vector<std::string_view> w = u::split_white_space(t);
      if (w.size() == 3 && w[0].starts_with('R'))
        return out.push_back(VcsRecord::status("R", std::string(w[1]) + " -> " + std::string(w[2])));
      if (w.size() == 2 && w[0].size() == 1 && w[0][0] >= 'A' && w[0][0] <= 'Z')
        return out.push_back(VcsRecord::status(std::string(w[0]), std::string(w[1])));
      if (w.size() == 1 && name_only) return out.push_back(VcsRecord::status(std::nullopt, std::string(t)));
    }
    if (is_git_summary_line(t)) return out.push_back(VcsRecord::line(compact_git_summary_line(t)));
    if (t.find(" | ") != std::string_view::npos && t.find_first_of("+-") != std::string_view::npos)
      return out.push_back(VcsRecord::line(std::string(t)));
    if (t.starts_with("Binary files ")) return out.push_back(VcsRecord::line(std::string(t)));
    if (t.starts_with("--- ") || t.starts_with("+++ ")) {
      counted();
      // Without a "diff --git" line above (git rerere diff, a plain unified diff) the pair alone names the file.
      if (!named) out.push_back(VcsRecord::line(std::string(t)));
      if (t.starts_with("+++ ")) named = false;
      return;
    }
    if (vcs_kit::is_hunk_header(t)) {
      hunk.start(t);
      file_hunks = in_file;
      if (counted()) out.push_back(VcsRecord::line(std::string(t)));
      return;
    }
    // A combined diff's "diff --cc <path>" line, kept as written, names its file.
    if (t.starts_with("diff ")) named = true;
    if (!in_file || counted()) out.push_back(VcsRecord::line(std::string(t)));
  });
  if (truncated) out.push_back(VcsRecord::line("<TRUNCATED>"));
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitBlameParser::parse(std::string_view text) const {
  std::vector<std::string> candidates;
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    if (lower_starts(t, "git blame") || line.starts_with('\t')) return;
    size_t sp = t.find(' ');
    if (sp != std::string_view::npos && sp >= 7) candidates.emplace_back(t.substr(0, sp));
  });
  const auto shorts = build_shortest_unique_prefix_map(candidates);
  Records out;
  std::string last_hash, last_author;
  bool have_last = false;
  u::for_each_line_crlf(text, [&](std::string_view line) {
    line = vcs_kit::strip_trailing_cr(line);
    // The porcelain forms write each of the file's lines after a tab: the text as written, an empty one too.
    if (line.starts_with('\t')) return out.push_back(VcsRecord::raw(std::string(line)));
    const std::string_view t = u::trim(line);
    if (t.empty() || lower_starts(t, "git blame")) return;
    size_t sp = t.find(' ');
    std::string_view h = t.substr(0, sp);
    std::string_view r = sp == std::string_view::npos ? std::string_view() : u::trim(t.substr(sp + 1));
    // The annotation ends at the ")" after the line number (an author's name may hold one too).
    size_t close = r.find(')');
    if (const auto start = vcs_kit::annotate_text_start(vcs_kit::VcsTool::Git, line)) {
      const size_t at = line.rfind(')', *start - 1);
      if (at != std::string_view::npos && line.data() + at >= r.data() && line.data() + at < r.data() + r.size())
        close = static_cast<size_t>(line.data() + at - r.data());
    }
    if (sp == std::string_view::npos || !r.starts_with('(') || close == std::string_view::npos)
      return out.push_back(VcsRecord::raw(std::string(t)));
    std::string_view meta = r.substr(1, close - 1);
    // The file's own text as written after the blank that follows ")": its indentation and trailing blanks
    // are content.
    std::string_view code = line.substr(static_cast<size_t>(r.data() + close + 1 - line.data()));
    if (code.starts_with(' ')) code.remove_prefix(1);
    std::vector<std::string_view> m = u::split_white_space(meta);
    if (m.size() <= 3) return out.push_back(VcsRecord::raw(std::string(t)));
    size_t k = m.size();
    std::string_view line_no = m[k - 1];
    std::string_view zone = m[k - 2];
    bool has_zone = zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
                    u::is_ascii_digits(zone.substr(1));
    size_t time_i = has_zone ? k - 3 : k - 2, date_i = time_i - 1;
    std::string author;
    for (size_t i = 0; i < date_i; ++i) {
      if (i) author += ' ';
      author += m[i];
    }
    std::string a = author.substr(0, author.find('@'));
    std::string shown_code = code.empty() ? std::string("<BLANK>") : std::string(code);
    if (have_last && h == last_hash && a == last_author)
      return out.push_back(VcsRecord::line("^ " + std::string(line_no) + " " + shown_code));
    // A time keeps its zone.
    std::string when = std::string(m[date_i]) + " " + std::string(m[time_i]);
    if (has_zone) when += " " + std::string(zone);
    out.push_back(VcsRecord::line(short_hash(shorts, h) + " @" + a + " " + when + " " + std::string(line_no) + " " +
                                  shown_code));
    last_hash = std::string(h);
    last_author = std::move(a);
    have_last = true;
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace mossglint::plugins::vcs_git_plugin

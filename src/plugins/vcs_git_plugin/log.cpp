// git log, show, shortlog and reflog.
#include <algorithm>
#include <string>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/parse_kit.h"
#include "plugins/vcs_kit/annotate_lines.h"

namespace mossglint::plugins::vcs_git_plugin {

namespace {

bool is_patch_header(std::string_view c) {
  static constexpr std::string_view PREFIXES[] = {
      "diff --git ",       "--- ",        "+++ ",      "@@ ",       "index ",   "new file mode", "deleted file mode",
      "similarity index", "rename from", "rename to", "copy from", "copy to", "old mode",      "new mode"};
  for (std::string_view p : PREFIXES)
    if (c.starts_with(p)) return true;
  return c.starts_with('+') || c.starts_with('-');
}

std::string compact_decoration(std::string_view text) {
  std::string s(text);
  replace_every(s, "origin/", "o/");
  replace_every(s, "tag: ", "t:");
  std::replace(s.begin(), s.end(), '(', '[');
  std::replace(s.begin(), s.end(), ')', ']');
  return s;
}

// The graph columns of a --graph line, however many: each column is two bytes, a mark ("*", "|", "/", "\\",
// "_", a blank, or the "-" and "." of an octopus merge's "*---.") and what joins it to the next (a blank, "_", "/", "\\",
// "|", "-" or "."). "* | commit x" and "| * 3dc8b69 Side" both give their content; "** x" and "- item" are no
// graph.
std::string_view strip_git_graph_prefix(std::string_view t) {
  auto mark = [](char c, char joined_by) {
    return std::string_view("*|/\\_ ").find(c) != std::string_view::npos || ((c == '-' || c == '.') && joined_by == '-');
  };
  auto join = [](char c) { return std::string_view(" _/\\|-.").find(c) != std::string_view::npos; };
  size_t i = 0;
  char joined_by = 0;
  while (i < t.size() && mark(t[i], joined_by) && (i + 1 == t.size() || join(t[i + 1]))) {
    joined_by = i + 1 < t.size() ? t[i + 1] : 0;
    i += 2;
  }
  return t.substr(std::min(i, t.size()));
}

struct PendingCommit {
  std::string hash, author, date, message, merge, decoration;
  Records attached;  // stat, summary and reflog lines of this commit, written after its line
};

void flush_commit(Records& out, PendingCommit& p, const std::unordered_map<std::string, std::string>& shorts) {
  if (p.hash.empty()) return;
  std::string line = short_hash(shorts, p.hash);
  auto part = [&](std::string_view s) {
    if (s.empty()) return;
    line += ' ';
    line += s;
  };
  std::string author = p.author.empty() ? std::string() : "@" + vcs_kit::extract_author_local(p.author);
  part(author);
  if (!p.date.empty()) part(vcs_kit::normalize_git_datetime(p.date));
  part(p.decoration);
  if (!p.merge.empty()) part("merge=" + p.merge);
  part(p.message);
  out.push_back(VcsRecord::line(std::move(line)));
  for (VcsRecord& r : p.attached) out.push_back(std::move(r));
  p = PendingCommit{};
}

void flush_git_shortlog_bucket(Records& out, std::string& header, std::vector<std::string>& subjects) {
  if (header.empty()) return;
  std::string line = header;
  for (size_t i = 0; i < subjects.size(); ++i) {
    line += i == 0 ? " " : " | ";
    line += subjects[i];
  }
  out.push_back(VcsRecord::line(std::move(line)));
  header.clear();
  subjects.clear();
}

// "Jane Doe (2):" -> "Jane Doe(2):"; none when the line is no shortlog author header.
std::optional<std::string> shortlog_header(std::string_view c) {
  if (c.size() < 2 || !c.ends_with("):")) return std::nullopt;
  size_t open = c.rfind('(');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  std::string_view name = u::trim(c.substr(0, open));
  std::string_view digits = c.substr(open + 1, c.size() - 2 - open - 1);
  if (name.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return std::string(name) + "(" + std::string(digits) + "):";
}

}  // namespace

std::optional<VcsDocument> GitLogParser::parse(std::string_view text) const {
  std::string first = u::to_ascii_lower(u::trim(first_non_empty_line(text)));
  const bool shortlog = first.starts_with("git shortlog"), reflog = first.starts_with("git reflog");
  const bool oneline = u::contains_ignore_ascii_case(text, "--oneline");
  const auto shorts = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));
  Records out;
  PendingCommit pending;
  bool inside_commit = false, in_patch = false, one_line_entry = false;
  HunkBody hunk;
  std::string bucket_header;
  std::vector<std::string> bucket_subjects;
  // While a full-layout commit is pending, its own lines wait for it.
  auto emit = [&](std::string s) {
    (pending.hash.empty() ? out : pending.attached).push_back(VcsRecord::line(std::move(s)));
  };
  // A patch body line (log -p) is never a commit, message or summary line; outside a commit the only body lines
  // are those a whitespace check quotes, kept as written.
  auto body_line = [&](std::string_view as_written) {
    if (!inside_commit) out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(as_written)));
  };
  bool at_first_line = true;
  each_line_with_hunk(text, hunk, body_line, [&](std::string_view t, std::string_view as_read) {
    // The echoed command (the driver writes it on top), whichever history-changing command it is.
    const bool echoed = at_first_line && lower_starts(t, "git ");
    at_first_line = false;
    if (echoed || lower_starts(t, "git log") || lower_starts(t, "git reflog") || lower_starts(t, "git shortlog"))
      return;
    const std::string_view body = strip_git_graph_prefix(t);
    std::string_view c = u::trim(body);
    const bool graph = body.size() < t.size();
    if (c.empty()) {
      // Between one-line entries a line of graph columns alone is where branches fork and join.
      if (graph && !inside_commit && one_line_entry && !shortlog)
        out.push_back(VcsRecord::line(std::string(u::trim_end(as_read))));
      return;
    }
    if (shortlog) {
      if (std::optional<std::string> header = shortlog_header(c)) {
        flush_git_shortlog_bucket(out, bucket_header, bucket_subjects);
        bucket_header = std::move(*header);
      } else if (bucket_header.empty()) {
        out.push_back(VcsRecord::line(std::string(c)));
      } else {
        bucket_subjects.emplace_back(c);
      }
      return;
    }
    if (c.starts_with("commit ")) {
      flush_commit(out, pending, shorts);
      std::string_view rest = after(c, "commit ");
      pending.hash = std::string(rest.starts_with(' ') ? std::string_view() : first_word(rest));
      std::string_view r = u::trim(rest.substr(std::min(rest.size(), pending.hash.size())));
      size_t open = r.find('('), close = r.rfind(')');
      if (open != std::string_view::npos && close != std::string_view::npos && open < close)
        pending.decoration = compact_decoration(r.substr(open, close - open + 1));
      inside_commit = true;
      in_patch = false;
      return;
    }
    size_t sp = c.find(' ');
    const std::string_view w = c.substr(0, sp);
    const bool hex = all_hex(w);
    // Under --oneline a first word need not be a hash, but a --stat line's path is never a commit.
    if (c.size() >= 9 && !inside_commit && sp != std::string_view::npos && sp >= 6 &&
        (hex || (oneline && !is_diff_stat_line(c)))) {
      flush_commit(out, pending, shorts);
      // The graph columns before the commit stay as written: they carry the history's shape.
      std::string line(graph ? as_read.substr(0, c.data() - as_read.data()) : std::string_view());
      // Only a hash is shortened; any other first word stays whole.
      auto it = hex ? shorts.find(std::string(w)) : shorts.end();
      line += it != shorts.end() ? std::string_view(it->second) : w;
      line += ' ';
      line += u::trim(c.substr(sp + 1));
      out.push_back(VcsRecord::line(std::move(line)));
      inside_commit = false;
      one_line_entry = true;
      return;
    }
    if (sp != std::string_view::npos && c.substr(sp + 1).starts_with("HEAD@{")) {
      std::string_view a = c.substr(sp + 1);
      emit(short_hash(shorts, c.substr(0, sp)) + " " + (reflog ? compact_git_reflog_line(a) : std::string(a)));
      return;
    }
    if (c.starts_with("HEAD@{")) return emit(reflog ? compact_git_reflog_line(c) : std::string(c));
    if (!inside_commit) {
      // Outside a full-layout commit: a failure (a log that stopped on a bad revision), a line of blame output
      // read as a log, which keeps the file's text, and every other line as written (after a one-line entry
      // what belongs to it, its stat lines and the further lines of a format; the report of a history-changing
      // command, such as the commit a rebase made before it stopped). Only hints go.
      const std::string_view line = vcs_kit::strip_trailing_cr(as_read);
      if (is_error_start(c)) out.push_back(VcsRecord::line(normalize_error_line(c)));
      else if (const auto text_start = vcs_kit::annotate_text_start(vcs_kit::VcsTool::Git, line))
        out.push_back(VcsRecord::line(vcs_kit::compact_annotate_line(line, *text_start)));
      else if (!is_git_hint_line(c))
        out.push_back(VcsRecord::line(is_git_summary_line(c) ? compact_git_summary_line(c) : std::string(line)));
      return;
    }
    if (c.starts_with("diff --git ")) in_patch = true;
    if (vcs_kit::is_hunk_header(c)) return hunk.start(c);
    if (in_patch) return;  // patch headers and anything else of the patch
    if (c.starts_with("Merge: ")) {
      std::string merge(u::trim(after(c, "Merge: ")));
      std::replace(merge.begin(), merge.end(), ' ', '+');
      pending.merge = std::move(merge);
      return;
    }
    if (c.starts_with("Author:")) return void(pending.author = std::string(c));
    if (c.starts_with("Date:")) return void(pending.date = std::string(c));
    if (c.find_first_not_of(" */\\|") == std::string_view::npos) return;
    if (c.find(" | ") != std::string_view::npos && c.find_first_of("+-") != std::string_view::npos)
      return emit(compact_diff_stat_line(c));
    if (is_git_summary_line(c)) return emit(compact_git_summary_line(c));
    if (c.starts_with("Reflog:")) return emit(reflog ? compact_git_reflog_line(c) : std::string(c));
    if (is_patch_header(c)) return;
    if (!pending.message.empty()) pending.message += ' ';
    pending.message += c;
  });
  flush_commit(out, pending, shorts);
  flush_git_shortlog_bucket(out, bucket_header, bucket_subjects);
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitShowParser::parse(std::string_view text) const {
  const auto shorts = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));
  Records out;
  std::string hash, author, date;
  std::vector<std::string> body;
  HunkBody hunk;
  auto flush = [&] {
    if (hash.empty()) return;
    std::string joined;
    for (const std::string& b : body) {
      if (!joined.empty()) joined += ' ';
      joined += b;
    }
    std::string line = short_hash(shorts, hash);
    for (std::string_view part : {author.empty() ? std::string() : "@" + author, date, std::string(u::trim(joined))})
      if (!part.empty()) line += " " + std::string(part);
    out.push_back(VcsRecord::line(std::move(line)));
    hash.clear();
    author.clear();
    date.clear();
    body.clear();
  };
  // Patch body lines keep their first column so that context never reads as a change.
  auto body_line = [&](std::string_view as_written) {
    out.push_back(VcsRecord::of(RecordKind::Hunk, std::string(as_written)));
  };
  each_line_with_hunk(text, hunk, body_line, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git show")) return;
    if (t.starts_with("commit ")) {
      flush();
      std::string_view rest = after(t, "commit ");
      hash = std::string(rest.starts_with(' ') ? std::string_view() : first_word(rest));
      return;
    }
    if (t.starts_with("Author:")) return void(author = vcs_kit::extract_author_local(t));
    if (t.starts_with("Date:")) return void(date = vcs_kit::normalize_git_datetime(t));
    if (t.starts_with("diff --git ")) {
      flush();
      if (const std::optional<std::string> path = vcs_kit::diff_git_new_path(t))
        out.push_back(VcsRecord::line("DIFF://" + *path));
      return;
    }
    if (t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("index ")) return;
    const bool header = vcs_kit::is_hunk_header(t);
    if (header) hunk.start(t);
    if (hash.empty() || header) return out.push_back(VcsRecord::line(std::string(t)));
    body.emplace_back(t);
  });
  flush();
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace mossglint::plugins::vcs_git_plugin

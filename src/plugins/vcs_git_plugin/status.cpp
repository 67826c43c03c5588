// git status, reset and clean.
#include <string>
#include <utility>

#include "core/terminal/session.h"
#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/parse_kit.h"
#include "plugins/vcs_kit/command_line.h"
#include "plugins/vcs_kit/status_columns.h"

namespace mossglint::plugins::vcs_git_plugin {

namespace {

// What the long status says of the upstream, written onto the branch record as the short form writes it:
// "Your branch is ahead of 'origin/main' by 1 commit." gives "BR:main...origin/main [ahead 1]"; so do the
// up-to-date, behind, diverged (two lines) and gone notes. Without a branch record the note stays as written.
class UpstreamNotes {
 public:
  // Whether `t` is such a note (or the second line of a divergence); `out` then has what it says.
  bool keep(std::string_view t, Records& out) {
    if (!diverged_.empty()) {
      // "and have 1 and 2 different commits each, respectively."
      std::vector<std::string_view> w = u::split_white_space(t);
      if (w.size() >= 5 && w[0] == "and" && w[1] == "have" && w[3] == "and" && u::is_ascii_digits(w[2]) &&
          u::is_ascii_digits(w[4])) {
        const std::string suffix = "..." + diverged_ + " [ahead " + std::string(w[2]) + ", behind " +
                                   std::string(w[4]) + "]";
        if (!amend(out, suffix)) {
          out.push_back(VcsRecord::line(std::move(first_line_)));
          out.push_back(VcsRecord::line(std::string(t)));
        }
        diverged_.clear();
        return true;
      }
      finish(out);
    }
    if (!t.starts_with("Your branch ")) return false;
    const std::string_view rest = after(t, "Your branch ");
    std::string_view upstream;
    std::string suffix;
    if (quoted_after(rest, "is up to date with '", upstream) && rest.ends_with("'.")) {
      suffix = "..." + std::string(upstream);
    } else if (quoted_after(rest, "is based on '", upstream) && rest.ends_with("but the upstream is gone.")) {
      suffix = "..." + std::string(upstream) + " [gone]";
    } else if (quoted_after(rest, "and '", upstream) && rest.ends_with("have diverged,")) {
      diverged_ = std::string(upstream);
      first_line_ = std::string(t);
      return true;
    } else {
      // "is ahead of 'origin/main' by 3 commits." / "is behind 'origin/main' by 1 commit, and can be ..."
      static constexpr std::pair<std::string_view, std::string_view> WAYS[] = {{"is ahead of '", "ahead"},
                                                                               {"is behind '", "behind"}};
      for (auto [prefix, way] : WAYS) {
        if (!quoted_after(rest, prefix, upstream)) continue;
        std::vector<std::string_view> w =
            u::split_white_space(rest.substr(upstream.data() + upstream.size() + 1 - rest.data()));
        if (w.size() >= 2 && w[0] == "by" && u::is_ascii_digits(w[1]))
          suffix = "..." + std::string(upstream) + " [" + std::string(way) + " " + std::string(w[1]) + "]";
        break;
      }
      if (suffix.empty()) return false;
    }
    if (!amend(out, suffix)) out.push_back(VcsRecord::line(std::string(t)));
    return true;
  }
  // A divergence whose second line never came stays as written.
  void finish(Records& out) {
    if (diverged_.empty()) return;
    out.push_back(VcsRecord::line(std::move(first_line_)));
    diverged_.clear();
  }

 private:
  // The text up to the next "'" when `s` starts with `prefix` (which ends with the opening quote).
  static bool quoted_after(std::string_view s, std::string_view prefix, std::string_view& quoted) {
    if (!s.starts_with(prefix)) return false;
    const std::string_view r = s.substr(prefix.size());
    const size_t close = r.find('\'');
    if (close == std::string_view::npos || close == 0) return false;
    quoted = r.substr(0, close);
    return true;
  }
  // The upstream onto the branch record just written; false when there is none.
  static bool amend(Records& out, const std::string& suffix) {
    if (out.empty() || out.back().kind != RecordKind::Branch || out.back().a.find("...") != std::string::npos)
      return false;
    out.back().a += suffix;
    return true;
  }

  std::string diverged_, first_line_;
};

// Porcelain v2 headers: "# branch.oid" (the commit), "# branch.head", "# branch.upstream" and "# branch.ab +1
// -2" (ahead and behind) make one branch record in the short form's words; any other header stays.
void porcelain_v2_header(std::string_view t, Records& out) {
  auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!t.starts_with(key) || t.size() <= key.size() || t[key.size()] != ' ') return std::nullopt;
    return u::trim(t.substr(key.size() + 1));
  };
  const bool branch = !out.empty() && out.back().kind == RecordKind::Branch;
  if (auto oid = value("# branch.oid")) return out.push_back(VcsRecord::of(RecordKind::Hash, std::string(*oid)));
  if (auto head = value("# branch.head")) return out.push_back(VcsRecord::of(RecordKind::Branch, std::string(*head)));
  if (auto up = value("# branch.upstream"); up && branch) return void(out.back().a += "..." + std::string(*up));
  if (auto ab = value("# branch.ab"); ab && branch) {
    std::vector<std::string_view> w = u::split_white_space(*ab);
    if (w.size() == 2 && w[0].starts_with('+') && w[1].starts_with('-') && u::is_ascii_digits(w[0].substr(1)) &&
        u::is_ascii_digits(w[1].substr(1))) {
      std::string counts;
      if (w[0] != "+0") counts = "ahead " + std::string(w[0].substr(1));
      if (w[1] != "-0") counts += (counts.empty() ? "behind " : ", behind ") + std::string(w[1].substr(1));
      if (!counts.empty()) out.back().a += " [" + counts + "]";
      return;
    }
  }
  out.push_back(VcsRecord::line(std::string(t)));
}

// What git status says of an operation in progress (am, rebase, merge, cherry-pick, revert, bisect) or of the
// work tree's state (a sparse checkout): without it the records would read as a branch at rest.
bool is_operation_note(std::string_view t) {
  static constexpr std::string_view PREFIXES[] = {
      "You are in ",  // "... the middle of an am session.", "... a sparse checkout with 30% of tracked files present."
      "You are currently ",  // rebasing, editing or splitting during a rebase, cherry-picking, reverting, bisecting
      "You have unmerged paths.", "All conflicts fixed but you are still merging.", "The current patch is empty.",
      "rebase in progress; onto ", "interactive rebase in progress; onto ", "Cherry-pick currently in progress.",
      "Revert currently in progress."};
  for (std::string_view p : PREFIXES)
    if (t.starts_with(p)) return true;
  return false;
}

// The heads of a rebase's done and to-do lists ("Last command done (1 command done):", "No commands
// remaining."); the indented commands under them follow.
bool is_rebase_list_head(std::string_view t) {
  return t.starts_with("Last command done (") || t.starts_with("Last commands done (") ||
         t.starts_with("Next command to do (") || t.starts_with("Next commands to do (") ||
         t == "No commands done." || t == "No commands remaining.";
}

// "Switched to branch 'main'" as the branch record "BR:main" ("BR:*x" for a new branch).
VcsRecord switched_to(std::string_view t, std::string_view prefix, std::string_view mark) {
  std::string_view name = after(t, prefix);
  if (name.ends_with('\'')) name.remove_suffix(1);
  return VcsRecord::of(RecordKind::Branch, std::string(mark) + std::string(name));
}

// "M<tab>src/main.c": a change a switch or checkout carried into the new branch.
std::optional<std::pair<std::string, std::string>> carried_change(std::string_view t) {
  if (t.size() < 3 || t[1] != '\t' || std::string_view("ADMTU").find(t[0]) == std::string_view::npos)
    return std::nullopt;
  std::string_view path = u::trim(t.substr(2));
  if (path.empty()) return std::nullopt;
  return std::pair{std::string(1, t[0]), std::string(path)};
}

// Git's advice and merge progress beside a status: the advice in parentheses, what to do before a merge or
// switch can go on, "Auto-merging <path>".
bool is_status_advice(std::string_view t) {
  if (t.starts_with('(') && t.ends_with(')')) return true;
  if (t.starts_with("Auto-merging ")) return true;
  return (t.starts_with("Please commit your changes or stash them before ") ||
          t.starts_with("Please move or remove them before ")) &&
         t.ends_with('.');
}

}  // namespace

std::optional<VcsDocument> GitStatusParser::parse(std::string_view text) const {
  enum class Section { None, Staged, Unstaged, Untracked, Ignored, Unmerged, RebaseList } section = Section::None;
  Records out;
  FailureNotes failure;
  UpstreamNotes upstream;
  bool branch_changed = false;  // "M<tab>path" lines are a switch's carried changes only after its first line
  bool first = true;
  size_t kept = 0;  // lines kept as written because no rule read them
  // A line no rule reads stays as written, and so does the whole text when no rule read any.
  auto keep_as_written = [&](std::string_view t, std::string_view line) {
    if (is_status_advice(t)) return;
    out.push_back(VcsRecord::raw(std::string(vcs_kit::strip_trailing_cr(line))));
    ++kept;
  };
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    // The echoed command stands on top of the records (the driver writes it), bare or behind a prompt.
    if (std::exchange(first, false) && (vcs_kit::echoed_command_words(t) || core::terminal::ends_output(t))) return;
    // Status shown after a failed command (stash pop, merge): its errors stay.
    if (failure.keep(t, line, out)) return;
    if (upstream.keep(t, out)) return;
    if (t.size() >= 10 && t.starts_with("On branch ")) {
      out.push_back(VcsRecord::of(RecordKind::Branch, std::string(u::trim(after(t, "On branch ")))));
      return;
    }
    if (t.starts_with("HEAD detached ")) return out.push_back(VcsRecord::line(std::string(t)));
    // A switch or checkout read as a status: the branch it moved to, and below, the changes it carried.
    if (t.starts_with("Switched to branch '")) {
      branch_changed = true;
      return out.push_back(switched_to(t, "Switched to branch '", ""));
    }
    if (t.starts_with("Switched to a new branch '")) {
      branch_changed = true;
      return out.push_back(switched_to(t, "Switched to a new branch '", "*"));
    }
    if (t.starts_with("Already on '")) {
      branch_changed = true;
      return out.push_back(VcsRecord::line(std::string(t)));
    }
    if (t.starts_with("## ")) {
      std::string_view rest = after(t, "## ");
      auto number = [&](std::string_view prefix, std::string_view label) {
        if (std::optional<uint32_t> n = u::parse_u32(u::trim(rest.substr(prefix.size()))))
          out.push_back(VcsRecord::line(std::string(label) + std::to_string(*n)));
      };
      if (rest.starts_with("ahead ")) {
        number("ahead ", "AHEAD:");
      } else if (rest.size() >= 7 && rest.starts_with("behind ")) {
        number("behind ", "BEHIND:");
      } else if (!u::trim(rest).empty()) {
        // The branch with its upstream and how far apart they are ("main...origin/main [ahead 1, behind 2]").
        out.push_back(VcsRecord::of(RecordKind::Branch, std::string(u::trim(rest))));
      }
      return;
    }
    if (t.starts_with("# ")) return porcelain_v2_header(t, out);
    if (is_operation_note(t)) return out.push_back(VcsRecord::line(std::string(t)));
    if (is_rebase_list_head(t)) {
      section = Section::RebaseList;
      return out.push_back(VcsRecord::line(std::string(t)));
    }
    // "   pick 3dc8b69 Side work" under a rebase list's head; the list ends at the first line not indented.
    if (section == Section::RebaseList) {
      if (!line.starts_with(' ') && !line.starts_with('\t')) section = Section::None;
      else if (!t.starts_with('(')) return out.push_back(VcsRecord::line(std::string(t)));
    }
    if (t == "Changes to be committed:") return void(section = Section::Staged);
    if (t == "Changes not staged for commit:") return void(section = Section::Unstaged);
    if (t == "Untracked files:") return void(section = Section::Untracked);
    if (t == "Ignored files:") return void(section = Section::Ignored);
    if (t == "Unmerged paths:") return void(section = Section::Unmerged);
    if (t.starts_with("(use \"")) return;
    // The closing notes end the last section: what follows them is no file of it.
    if (t.starts_with("no changes added to commit") || t.starts_with("nothing ")) return void(section = Section::None);
    // A stash pop or apply that stopped keeps its entry: a note, not an untracked file.
    if (t.starts_with("The stash entry is kept")) return out.push_back(VcsRecord::line(std::string(t)));
    // A change is staged or not: its letter stands in the index column ("M") or the work-tree column (".M"),
    // as in the short form.
    static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
        {"modified:", "M"}, {"new file:", "A"}, {"deleted:", "D"},
        {"renamed:", "R"},  {"copied:", "C"},   {"typechange:", "T"}};
    for (auto [label, code] : LABELS)
      if (t.starts_with(label)) {
        std::string column = section == Section::Unstaged ? "." + std::string(code) : std::string(code);
        out.push_back(VcsRecord::status(std::move(column), std::string(u::trim(after(t, label)))));
        return;
      }
    if (t.starts_with("Dropped ") && t.find("refs/stash@{") != std::string_view::npos) {
      out.push_back(VcsRecord::raw(std::string(t)));
      return;
    }
    switch (section) {
      case Section::Ignored: out.push_back(VcsRecord::status("I", std::string(t))); return;
      case Section::Untracked: out.push_back(VcsRecord::status("?", std::string(t))); return;
      case Section::Unmerged: {
        static constexpr std::pair<std::string_view, std::string_view> UNMERGED[] = {
            {"both modified:", "UU"},  {"added by us:", "AU"},     {"added by them:", "UA"},
            {"deleted by us:", "DU"},  {"deleted by them:", "UD"}, {"both added:", "AA"},
            {"both deleted:", "DD"}};
        for (auto [label, code] : UNMERGED)
          if (t.starts_with(label)) {
            out.push_back(VcsRecord::status(std::string(code), std::string(u::trim(after(t, label)))));
            return;
          }
        return keep_as_written(t, line);
      }
      case Section::Staged:
      case Section::Unstaged:
        if (t.size() > 13 && t.starts_with("both modified:")) {
          out.push_back(VcsRecord::status("M", std::string(u::trim(after(t, "both modified:")))));
          return;
        }
        [[fallthrough]];
      case Section::None:
      case Section::RebaseList:
        if (auto pair = parse_simple_status_path(u::trim_end(line)))
          out.push_back(VcsRecord::status(std::move(pair->first), std::move(pair->second)));
        else if (auto carried = branch_changed ? carried_change(t) : std::nullopt)
          out.push_back(VcsRecord::status(std::move(carried->first), std::move(carried->second)));
        // A column that holds no letter git writes leaves its line as written, as does any line not read here.
        else
          keep_as_written(t, line);
        return;
    }
  });
  upstream.finish(out);
  if (kept == out.size()) return std::nullopt;
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitResetParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    if (t.starts_with("git reset") || t.starts_with("Unstaged changes after reset:")) return;
    if (t.starts_with("Commit '")) {
      std::string_view rest = after(t, "Commit '");
      out.push_back(VcsRecord::of(RecordKind::Hash, std::string(rest.substr(0, rest.find('\'')))));
      return;
    }
    if (auto pair = parse_simple_status_path(u::trim_end(line)))
      out.push_back(VcsRecord::status(std::move(pair->first), std::move(pair->second)));
    else
      out.push_back(VcsRecord::raw(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitCleanParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git clean") || is_git_hint_line(t) || t.starts_with("Dry run complete")) return;
    if (t.starts_with("Removing "))
      out.push_back(VcsRecord::line("D " + std::string(u::trim(after(t, "Removing ")))));
    else if (t.starts_with("Would remove "))
      out.push_back(VcsRecord::line("? " + std::string(u::trim(after(t, "Would remove ")))));
    else
      out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace mossglint::plugins::vcs_git_plugin

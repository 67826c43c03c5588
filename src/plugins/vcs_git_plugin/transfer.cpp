// git rm, tag, branch and remote; pull, push, fetch and submodule transfers.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/parse_kit.h"

namespace mossglint::plugins::vcs_git_plugin {

std::optional<VcsDocument> GitRmParser::parse(std::string_view text) const {
  Records out;
  std::unordered_set<std::string> seen;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git rm") || is_git_hint_line(t)) return;
    std::optional<std::string_view> path;
    if (t.starts_with("rm '") && t.size() >= 5 && t.ends_with('\''))
      path = t.substr(4, t.size() - 5);
    else if (t.starts_with("remove '") && t.size() >= 9 && t.ends_with('\''))
      path = t.substr(8, t.size() - 9);
    else if (t.starts_with("deleted:"))
      path = u::trim(after(t, "deleted:"));
    if (!path) return out.push_back(VcsRecord::line(std::string(t)));
    if (seen.emplace(*path).second) out.push_back(VcsRecord::status("D", std::string(*path)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitTagParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (!lower_starts(t, "git tag")) out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitBranchParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git branch") || is_git_hint_line(t)) return;
    if (t.starts_with("* ")) return out.push_back(VcsRecord::line("* " + std::string(u::trim(after(t, "* ")))));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitRemoteParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git remote")) return;
    std::string joined;
    for (std::string_view w : u::split_white_space(t)) {
      if (!joined.empty()) joined += ' ';
      joined += w;
    }
    out.push_back(VcsRecord::line(std::move(joined)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

namespace {

// Lines that say a transfer failed: kept whatever else a reader drops.
bool is_transfer_failure(std::string_view t) {
  return t.starts_with('!') || t.starts_with("error:") || t.starts_with("fatal:") || t.starts_with("remote: error");
}

Records parse_git_pull_records(std::string_view text) {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git pull")) return;
    if (is_git_transfer_noise(t) && !is_git_progress_last_frame(t)) return;
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return out;
}

// A ref line git flags as not moved: "!" and a blank (a tab in porcelain form) before its summary.
bool is_refused_ref(std::string_view t) { return t.size() > 1 && t[0] == '!' && (t[1] == ' ' || t[1] == '\t'); }

// A line of the ref table, by its shape (read trimmed, so an indented transcript reads the same): a ref moved
// ("a -> b"), deleted or refused, or a flag and a tab (porcelain form).
bool is_ref_line(std::string_view t) {
  return t.find(" -> ") != std::string_view::npos || t.starts_with("- [deleted]") || is_refused_ref(t) ||
         (t.size() > 1 && t[1] == '\t');
}

// The word git's message catalogue puts before a line's first colon, ASCII or full-width ("error", "Fehler",
// "erreur", "错误"); empty when the line has none near its start.
std::string_view message_prefix(std::string_view t) {
  constexpr size_t NEAR = 32;
  const std::string_view head = t.substr(0, NEAR + 3);
  const size_t at = std::min(head.find(':'), head.find("\xEF\xBC\x9A"));
  if (at == std::string_view::npos || at > NEAR) return {};
  return u::trim(t.substr(0, at));
}

Records parse_git_remote_transfer_records(std::string_view text, std::string_view header) {
  // A refused transfer's reasons are read by where git prints them, in whatever language it writes: what the
  // remote says (a hook's reason) comes as "remote:" lines, and the first line after the ref table sums up the
  // failure, as do later lines under its prefix; the advice after it comes under a prefix of its own.
  bool refused = false;
  each_trimmed(text, [&](std::string_view t, std::string_view) { refused = refused || is_refused_ref(t); });
  enum class Place { BeforeHeader, Table, AfterTable } place = Place::BeforeHeader;
  std::string_view failure_prefix;
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git ")) return;
    // What the meter showed last stays; whether a reader keeps it is the line pass's to say.
    if (is_git_progress_last_frame(t)) return out.push_back(VcsRecord::line(std::string(t)));
    // Of what the remote said, only git's own meters are progress: a hook's reason stays whatever it holds
    // ("remote: Total size 101% (10.1/10 GB) of the quota").
    if (refused && t.starts_with("remote:")) {
      if (!u::trim(t.substr(7)).empty() && !is_git_meter_frame(t)) out.push_back(VcsRecord::line(std::string(t)));
      return;
    }
    if (is_git_transfer_noise(t)) return;
    const bool is_header = t.starts_with(header);
    if (is_header) place = Place::Table;
    if (refused && !is_header) {
      if (place == Place::Table && !is_ref_line(t)) {
        place = Place::AfterTable;
        failure_prefix = message_prefix(t);
        if (!is_transfer_failure(t)) return out.push_back(VcsRecord::line(std::string(t)));
      } else if (place == Place::AfterTable && !is_transfer_failure(t)) {
        if (!failure_prefix.empty() && message_prefix(t) == failure_prefix)
          out.push_back(VcsRecord::line(std::string(t)));
        return;
      }
    }
    if (is_transfer_failure(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    // Each remote ("To <url>") and every reference the transfer moved to or from it: an update ("a..b", forced
    // "a...b"), a new branch or tag, a deleted one. Which refs went where is what the command reports.
    if (is_header || t.find(" -> ") != std::string_view::npos || t.starts_with("- [deleted]"))
      out.push_back(VcsRecord::line(std::string(t)));
  });
  return out;
}

}  // namespace

std::optional<VcsDocument> GitPullParser::parse(std::string_view text) const {
  return vcs_kit::to_doc_if_any(0, parse_git_pull_records(text));
}

std::optional<VcsDocument> GitPushParser::parse(std::string_view text) const {
  return vcs_kit::to_doc_if_any(0, parse_git_remote_transfer_records(text, "To "));
}

std::optional<VcsDocument> GitFetchParser::parse(std::string_view text) const {
  return vcs_kit::to_doc_if_any(0, parse_git_remote_transfer_records(text, "From "));
}

std::optional<VcsDocument> GitSubmoduleParser::parse(std::string_view text) const {
  Records out;
  unsigned summaries = 0;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git submodule") || is_git_hint_line(t)) return;
    if (t.starts_with("Submodule ")) {
      summaries = 0;
      constexpr std::string_view PATH = "Submodule path '", MARK = "': checked out '", NAME = "Submodule '";
      if (t.starts_with(PATH)) {
        std::string_view rest = after(t, PATH);
        if (size_t m = rest.find(MARK); m != std::string_view::npos) {
          std::string_view commit = rest.substr(m + MARK.size());
          while (commit.ends_with('\'')) commit.remove_suffix(1);
          return out.push_back(VcsRecord::line(std::string(rest.substr(0, m)) + " @" + std::string(commit)));
        }
      } else if (t.starts_with(NAME)) {
        std::string_view rest = after(t, NAME);
        if (size_t q = rest.find('\''); q != std::string_view::npos) {
          std::string_view tail = u::trim(rest.substr(q));
          while (tail.starts_with('\'')) tail.remove_prefix(1);
          return out.push_back(VcsRecord::line(std::string(rest.substr(0, q)) + " " + std::string(tail)));
        }
      }
      return out.push_back(VcsRecord::line(std::string(t)));
    }
    if (t.starts_with('<') || t.starts_with('>')) {
      if (summaries < 7) ++summaries;
      if (summaries <= 5) out.push_back(VcsRecord::line(std::string(t)));
      else if (summaries == 6) out.push_back(VcsRecord::line("<TRUNCATED>"));
      return;
    }
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace mossglint::plugins::vcs_git_plugin

// git merge, stash, rebase, revert, cherry-pick and bisect.
#include <string>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/parse_kit.h"

namespace mossglint::plugins::vcs_git_plugin {

std::optional<VcsDocument> GitMergeParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // The echoed command and hint lines are dropped. An error start is rewritten with a "!" tag,
    // for example "fatal: x" becomes "!fatal:x".
    if (lower_starts(t, "git merge") || is_git_hint_line(t)) return;
    if (is_error_start(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    if (t.starts_with("Auto-merging "))
      return out.push_back(VcsRecord::line("Auto-merging " + std::string(u::trim(after(t, "Auto-merging ")))));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitStashParser::parse(std::string_view text) const {
  Records out;
  std::string rest;
  FailureNotes failure;
  // Lines that no rule below claims are collected, untrimmed, into rest. Later they are parsed as
  // git status output in one go.
  each_trimmed(text, [&](std::string_view t, std::string_view line) {
    if (t.starts_with("git stash")) return;
    // A failed pop or apply: its conflicts and errors stay, and so does the note that the entry is kept.
    if (failure.keep(t, line, out)) return;
    if (t.starts_with("The stash entry is kept")) return out.push_back(VcsRecord::line(std::string(t)));
    // The entries of a stash list are what was asked for; the status rules would drop them.
    if (t.starts_with("stash@{")) return out.push_back(VcsRecord::line(std::string(t)));
    if (t.starts_with("Saved working directory and index state"))
      return out.push_back(VcsRecord::of(RecordKind::Message, std::string(t)));
    // A diff-stat line such as "a.c | 3 +-" is kept whole.
    if (t.find('|') != std::string_view::npos && t.find_first_of("+-") != std::string_view::npos)
      return out.push_back(VcsRecord::line(std::string(t)));
    if (is_git_summary_line(t)) return out.push_back(VcsRecord::line(compact_git_summary_line(t)));
    // The untrimmed line goes into rest because the status columns depend on leading blanks.
    rest += line;
    rest += '\n';
  });
  // Status records are appended after everything else. Their position therefore no longer follows
  // their place in the original output.
  if (std::optional<VcsDocument> status = GitStatusParser{}.parse(rest))
    for (VcsRecord& r : status->records) out.push_back(std::move(r));
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitRebaseParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git rebase") || is_git_hint_line(t) || t.starts_with('#')) return;
    if (is_error_start(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    if (t.starts_with("Applying: "))
      return out.push_back(VcsRecord::line("AP:" + std::string(u::trim(after(t, "Applying: ")))));
    // Any "Successfully rebased..." line collapses to "OK:rebase", and the refs it names are
    // dropped.
    if (t.starts_with("Successfully rebased")) return out.push_back(VcsRecord::line("OK:rebase"));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

namespace {

// Every run of 40 hexadecimal digits cut to its first 10.
std::string shorten_full_hashes(std::string_view t) {
  std::string out;
  // The scan restarts at every character, so only runs of 40 or more hex digits are cut. A run of
  // 50 hex digits keeps its first 10, skips the next 30, and then keeps the final 10 as is, giving
  // 20 characters.
  for (size_t i = 0; i < t.size();) {
    if (t.size() - i >= 40 && all_hex(t.substr(i, 40))) {
      out.append(t.substr(i, 10));
      i += 40;
    } else {
      out += t[i++];
    }
  }
  return out;
}

}  // namespace

std::optional<VcsDocument> GitRevertParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git revert") || is_git_hint_line(t)) return;
    // Only "fatal:" and "error:" are normalised here. A CONFLICT line falls through to the last
    // step and is kept as written.
    if (t.starts_with("fatal:") || t.starts_with("error:"))
      return out.push_back(VcsRecord::line(normalize_error_line(t)));
    if (t.starts_with("Reverting commit ") || t.starts_with("Reverted commit "))
      return out.push_back(VcsRecord::line(shorten_full_hashes(t)));
    if (is_git_summary_line(t)) return out.push_back(VcsRecord::line(compact_git_summary_line(t)));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitCherryPickParser::parse(std::string_view text) const {
  Records out;
  // Only the first "From " or "To " line is kept. Any later ones fall to the end rule and are
  // dropped.
  bool remote_kept = false;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, "git cherry-pick") || is_git_hint_line(t) || is_git_transfer_noise(t)) return;
    if (is_error_start(t)) return out.push_back(VcsRecord::line(normalize_error_line(t)));
    if (!remote_kept && (t.starts_with("From ") || t.starts_with("To "))) {
      remote_kept = true;
      return out.push_back(VcsRecord::line(std::string(t)));
    }
    // Ref updates ("a1b2..c3d4  main -> main") and commit summaries ("[main abc123] msg") are kept
    // whole.
    if ((t.find("..") != std::string_view::npos && t.find(" -> ") != std::string_view::npos) ||
        (t.starts_with('[') && t.find("] ") != std::string_view::npos))
      return out.push_back(VcsRecord::line(std::string(t)));
    if (t.starts_with("Auto-merging "))
      return out.push_back(VcsRecord::line("Auto-merging " + std::string(u::trim(after(t, "Auto-merging ")))));
    // There is no fallback push. Any line that no rule above or here matches is dropped from
    // cherry-pick output.
    if (t.starts_with("Finished one cherry-pick") || t.starts_with("The previous cherry-pick") ||
        t.starts_with("After resolving") || t.starts_with("On branch"))
      out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

std::optional<VcsDocument> GitBisectParser::parse(std::string_view text) const {
  Records out;
  bool first = true;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    // Only the echoed command goes: the "git bisect good <rev>" lines of a bisect log replay the session.
    const bool echoed = first && lower_starts(t, "git bisect");
    first = false;
    if (echoed || is_git_hint_line(t)) return;
    if (t.starts_with("Bisecting: ") || t.starts_with("We are now on branch ")) {
      // The name is taken after the first "branch '" and cut at any second "branch '". It must end
      // in a quote. For example, "We are now on branch 'main'" gives the branch record "main".
      size_t b = t.find("branch '");
      if (b != std::string_view::npos) {
        std::string_view name = t.substr(b + 8);
        name = name.substr(0, name.find("branch '"));
        if (!name.empty() && name.ends_with('\''))
          return out.push_back(VcsRecord::of(RecordKind::Branch, std::string(name.substr(0, name.size() - 1))));
      }
    }
    // Bisect keeps every other line, including the "Bisecting: ..." lines that name no branch.
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace mossglint::plugins::vcs_git_plugin

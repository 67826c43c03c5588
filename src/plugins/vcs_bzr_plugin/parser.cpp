/*
 * Turns the output of bzr diff, pull, push, merge, branch and resolve into VcsRecord lists for
 * vcs_kit::to_doc_if_any. Each parser walks the text with vcs_kit::for_each_parser_line, drops or
 * absorbs the echoed command and classifies the other lines one by one. Pull, push and branch also
 * gather values across lines and, through with_first, place a one-line summary before the other
 * records.
 */
#include "core/utils/text.h"
#include "plugins/vcs_bzr_plugin/types.h"

namespace mossglint::plugins::vcs_bzr_plugin {

namespace u = core::utils;
using vcs_kit::RecordKind;

namespace {

VcsRecord collapsed(std::string_view t) { return VcsRecord::line(core::utils::collapse_white_space(t)); }

// The summary, when present, is inserted as the first record; without one the records go on
// unchanged.
std::optional<VcsDocument> with_first(std::optional<std::string> first, std::vector<VcsRecord> records) {
  if (first) records.insert(records.begin(), VcsRecord::line(std::move(*first)));
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

}  // namespace

std::optional<VcsDocument> BzrDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  constexpr std::string_view MODIFIED = "=== modified file '";
  auto hunk_line = [&](std::string_view line) { records.push_back(vcs_kit::hunk_line_record(line)); };
  // The per-line callback sees each line as raw and t. Body lines are stored from raw so their
  // leading ' ', '+' or '-' survives.
  vcs_kit::for_each_parser_line(text, hunk_line, [&](std::string_view raw, std::string_view t) {
    if (vcs_kit::is_separator_rule(t)) return;
    if (t.size() > MODIFIED.size() && t.starts_with(MODIFIED) && t.ends_with('\'')) {
      std::string_view path = t.substr(MODIFIED.size(), t.size() - MODIFIED.size() - 1);
      if (vcs_kit::looks_like_vcs_path(path)) {
        records.push_back(VcsRecord::line("DIFF://" + std::string(path)));
        return;
      }
    }
    if (u::starts_with_ignore_ascii_case(t, "bzr diff")) return;
    // "--- " and "+++ " headers are caught here, and the test below keeps "+++" and "---" lines
    // without a space out of the body branch.
    if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("@@")) {
      records.push_back(VcsRecord::line(std::string(t)));
    } else if ((raw.starts_with(' ') || raw.starts_with('+') || raw.starts_with('-')) && !t.starts_with("+++") &&
               !t.starts_with("---")) {
      records.push_back(VcsRecord::raw(std::string(raw)));
    } else if (vcs_kit::is_plain_path_line(t)) {
      records.push_back(VcsRecord::status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::line(std::string(t)));
    }
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> BzrPullParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<uint64_t> pulled, total;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    if (u::eq_ignore_ascii_case(t, "bzr pull")) return;
    // Later count lines overwrite earlier ones; the count lines themselves are not recorded.
    if (auto n = parse_bzr_revision_count_line(t, "Pulled ")) pulled = n;
    else if (auto m = parse_bzr_total_revisions_line(t)) total = m;
    else records.push_back(collapsed(t));
  });
  std::optional<std::string> first;
  // Pulled 3 and total 10 give "pull 3/10 revs"; with neither there is no summary.
  if (pulled && total) first = "pull " + std::to_string(*pulled) + "/" + std::to_string(*total) + " revs";
  else if (pulled) first = "pull " + std::to_string(*pulled) + " revs";
  else if (total) first = "total " + std::to_string(*total) + " revs";
  return with_first(std::move(first), std::move(records));
}

std::optional<VcsDocument> BzrPushParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> target;
  bool no_remote = false;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    // A "bzr push X" line after the usage hint is taken as the target below; the last named target
    // wins.
    if (u::eq_ignore_ascii_case(t, "bzr push") || u::eq_ignore_ascii_case(t, "To push to a branch, use:")) return;
    if (u::eq_ignore_ascii_case(t, "No remote branch to push to.")) {
      no_remote = true;
    } else if (t.size() > 8 && t.starts_with("bzr push ")) {
      std::string_view rest = u::trim(t.substr(9));
      if (!rest.empty()) target = std::string(rest);
    } else {
      records.push_back(collapsed(t));
    }
  });
  std::optional<std::string> first;
  // For example "push: no remote -> ../mirror", or "push ../mirror" when no no-remote line
  // appeared.
  if (no_remote) first = target ? "push: no remote -> " + *target : std::string("push: no remote");
  else if (target) first = "push " + *target;
  return with_first(std::move(first), std::move(records));
}

std::optional<VcsDocument> BzrMergeParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    if (u::eq_ignore_ascii_case(t, "bzr merge")) return;
    // A blank source drops the line; otherwise it becomes "merge " plus the untrimmed text after
    // the 14-character prefix.
    if (t.size() >= 14 && t.starts_with("Merging from: ")) {
      if (!u::trim(t.substr(14)).empty()) records.push_back(VcsRecord::line("merge " + std::string(t.substr(14))));
      return;
    }
    if (u::eq_ignore_ascii_case(t, "All changes applied successfully.")) records.push_back(VcsRecord::line("applied"));
    else if (vcs_kit::looks_like_vcs_path(t)) records.push_back(VcsRecord::status(std::nullopt, std::string(t)));
    else records.push_back(collapsed(t));
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> BzrBranchParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> source;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    // The echo is absorbed into the summary. A bare "bzr branch" with nothing after it does not
    // match and is kept as text.
    if (t.size() >= 11 && t.starts_with("bzr branch ")) {
      std::string_view rest = u::trim(t.substr(11));
      if (!rest.empty()) source = std::string(rest);
      return;
    }
    if (auto n = parse_bzr_revision_count_line(t, "Branched ")) records.push_back(VcsRecord::line(std::to_string(*n) + " revs"));
    else records.push_back(collapsed(t));
  });
  std::optional<std::string> first;
  if (source) first = "branch " + *source;
  return with_first(std::move(first), std::move(records));
}

std::optional<VcsDocument> BzrResolveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Set by the "Resolved conflicts in:" heading, and cleared by any recorded line that is not a
  // listed path.
  bool listing = false;
  vcs_kit::for_each_parser_line(text, [&](std::string_view, std::string_view t) {
    if (u::eq_ignore_ascii_case(t, "Resolved conflicts in:")) {
      listing = true;
      return;
    }
    if (u::eq_ignore_ascii_case(t, "bzr resolve")) return;
    // Listed paths become Field records built from "resolved", with the path in b.
    if (listing && vcs_kit::looks_like_vcs_path(t)) {
      VcsRecord r = VcsRecord::of(RecordKind::Field, "resolved");
      r.b = std::string(t);
      records.push_back(std::move(r));
      return;
    }
    records.push_back(collapsed(t));
    listing = false;
  });
  return vcs_kit::to_doc_if_any(0, std::move(records));
}

}  // namespace mossglint::plugins::vcs_bzr_plugin

/*
 * Turns the text output of Mercurial commands into lists of one-line VcsRecord values, each
 * wrapped by to_doc_if_any under one of three kind tags. The log, heads, parents, incoming and
 * outgoing parsers share one path: text goes to enforce_hg_changeset_boundaries, then to
 * parse_hg_changeset_like_records, which gathers each "changeset:" block's field lines into a
 * single pending record and flushes it when a new block or an unrelated line arrives. Most other
 * parsers walk trimmed, non-empty lines through each_line, drop the echoed command, and rewrite
 * known lines or keep them raw. Only the verify parser reads its input twice.
 */
#include <array>

#include "core/utils/text.h"
#include "plugins/vcs_hg_plugin/types.h"
#include "plugins/vcs_kit/tool_kit.h"

namespace mossglint::plugins::vcs_hg_plugin {

namespace u = core::utils;
using vcs_kit::RecordKind;

namespace {

// Kind tags handed to to_doc_if_any: status, update and purge use STATUS_KIND, diff uses
// DIFF_KIND, and every other parser uses LOG_KIND.
constexpr unsigned char STATUS_KIND = 0, LOG_KIND = 1, DIFF_KIND = 2;

using vcs_kit::contains;

// Keeps a trimmed line unchanged as a plain line record.
VcsRecord raw(std::string_view text) { return VcsRecord::line(std::string(text)); }
// A status record with no status code, only the path, for lines that look like a bare path.
VcsRecord path_record(std::string_view text) { return VcsRecord::status(std::nullopt, std::string(text)); }

// Callers test starts_with(prefix) first, so the substr never starts past the end; the rest is
// trimmed on both sides, e.g. "updated to  tip " gives "tip".
std::string_view rest_after(std::string_view line, std::string_view prefix) {
  return u::trim(line.substr(prefix.size()));
}

// Drops every trailing dot, so "1a2b..." gives "1a2b"; a value made only of dots becomes empty,
// which callers treat as no target.
std::string_view strip_trailing_dots(std::string_view s) {
  while (s.ends_with('.')) s.remove_suffix(1);
  return s;
}

// The common loop: trimmed non-empty lines, the bare echo (any case) and, when given, lines whose lowered
// form starts with `echo_prefix` dropped.
template <typename F>
void each_line(std::string_view text, std::string_view echo, std::string_view echo_prefix, F&& f) {
  // The callback gets both the raw line and its trimmed form; only the diff parser, which uses
  // another walker, needs the raw form.
  u::for_each_line_crlf(text, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    // The echo must match the whole trimmed line, ignoring ASCII case, so "HG TAG" is dropped but
    // "hg tag v1" is not.
    if (!echo.empty() && u::eq_ignore_ascii_case(t, echo)) return;
    // Pull, push and clone pass "hg pull " and similar here, so an echoed command that carries
    // arguments is dropped too.
    if (!echo_prefix.empty() && u::starts_with_ignore_ascii_case(t, echo_prefix)) return;
    f(line, t);
  });
}

// Wraps the single skip prefix in a one-element vector, since the record builder accepts several.
std::optional<VcsDocument> changesets(std::string_view text, std::string_view skip) {
  return to_doc_if_any(LOG_KIND, parse_hg_changeset_like_records(text, {skip}));
}

// A changeset field: the line prefix to match, case-sensitively, and the tag written in front of
// its value.
struct Field {
  std::string_view prefix, tag;
};
// Looked up in order and the first match wins; no prefix here is a prefix of another, so the order
// does not change the result.
constexpr std::array<Field, 7> FIELDS = {{{"branch:", "BR:"},
                                          {"user:", "OW:"},
                                          {"tag:", "tag:"},
                                          {"date:", "DT:"},
                                          {"summary:", "CM:"},
                                          {"parent:", "parent:"},
                                          {"bookmark:", "bookmark:"}}};

// Fields are joined by one space and a tag is glued to its value, e.g. "CH:" with "12:1a2b", then
// "BR:" with "default", gives "CH:12:1a2b BR:default".
void add_field(std::string& pending, std::string_view tag, std::string_view value) {
  if (!pending.empty()) pending += ' ';
  pending += tag;
  pending += value;
}

}  // namespace

// --- Changeset records ---

std::optional<std::string_view> strip_hg_field_prefix(std::string_view line, std::string_view prefix) {
  // Case-sensitive; only leading whitespace after the prefix is removed, because callers pass
  // lines that are already trimmed.
  if (!line.starts_with(prefix)) return std::nullopt;
  return u::trim_start(line.substr(prefix.size()));
}

// Reduces an author to "@local" when an address can be found, first inside angle brackets and then
// anywhere in the value.
std::string extract_hg_author(std::string_view value) {
  size_t lt = value.find('<');
  if (lt != std::string_view::npos) {
    size_t gt = value.find('>');
    // The first '>' must come at least two bytes after '<', so "<>" and a '>' placed before '<'
    // both skip to the bare '@' search.
    if (gt != std::string_view::npos && gt >= lt + 2) {
      std::string_view inner = value.substr(lt + 1, gt - lt - 1);
      // With no '@' inside the brackets, find gives npos and the whole bracket text counts as the
      // local part, so "<ann>" gives "@ann".
      std::string_view local = inner.substr(0, inner.find('@'));
      if (!local.empty()) return "@" + std::string(local);
    }
  }
  // Bare form such as "ann@host": the trimmed text before the first '@' becomes "@ann"; an empty
  // local part falls through.
  size_t at = value.find('@');
  if (at != std::string_view::npos) {
    std::string_view local = u::trim(value.substr(0, at));
    if (!local.empty()) return "@" + std::string(local);
  }
  // No usable address: the trimmed value is returned as written, so a plain name stays.
  return std::string(u::trim(value));
}

std::string compact_hg_branch_line(std::string_view line) {
  constexpr std::string_view INACTIVE = " (inactive)";
  // Only the exact suffix " (inactive)" at the very end is replaced by "~"; any other line comes
  // back unchanged.
  if (!line.ends_with(INACTIVE)) return std::string(line);
  return std::string(line.substr(0, line.size() - INACTIVE.size())) + "~";
}

std::optional<std::string> compact_hg_update_summary_line(std::string_view line) {
  return vcs_kit::compact_update_summary_line(line);
}

// Inserts a line break before a "changeset:" that does not start a line, but only when the next
// word has the form "digits:hex" (the digits may be absent). For example "x changeset: 12:1a2b"
// becomes "x " then a newline then "changeset: 12:1a2b".
std::string enforce_hg_changeset_boundaries(std::string_view text) {
  constexpr std::string_view MARK = "changeset:";
  std::string out;
  // The extra 16 bytes only guess at the inserted breaks; a larger number of breaks simply grows
  // the string.
  out.reserve(text.size() + 16);
  size_t copied = 0;
  // Each search restarts after the mark, so a match is never found twice.
  for (size_t pos = text.find(MARK); pos != std::string_view::npos; pos = text.find(MARK, pos + MARK.size())) {
    // A mark already at the start of the text or of a line needs no break.
    if (pos == 0 || text[pos - 1] == '\n' || text[pos - 1] == '\r') continue;
    size_t b = pos + MARK.size();
    // Whitespace is decoded as UTF-8 and len gives the width of each character, so multibyte
    // spaces are stepped over whole.
    while (b < text.size()) {
      size_t len = 1;
      if (!u::is_white_space(u::decode_utf8(text, b, &len))) break;
      b += len;
    }
    size_t e = b;
    // The word runs up to the next whitespace character or to the end of the text.
    while (e < text.size()) {
      size_t len = 1;
      if (u::is_white_space(u::decode_utf8(text, e, &len))) break;
      e += len;
    }
    std::string_view word = text.substr(b, e - b);
    size_t colon = word.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view rev = word.substr(0, colon);
    // An empty revision passes, so ":1a2b" is accepted; a non-digit revision is not.
    if (!rev.empty() && !u::is_ascii_digits(rev)) continue;
    if (!vcs_kit::is_hex_digits(word.substr(colon + 1))) continue;
    // Copies everything before the mark, the space before it included, then the break; setting
    // copied to pos makes the mark itself go out with the next chunk.
    out.append(text.substr(copied, pos - copied));
    out += '\n';
    copied = pos;
  }
  // The rest after the last break, or the whole text when no break was added.
  out.append(text.substr(copied));
  return out;
}

std::vector<VcsRecord> parse_hg_changeset_like_records(std::string_view text, const std::vector<std::string_view>& skip) {
  std::vector<VcsRecord> out;
  std::string pending;
  // Field lines such as "user:" count only while inside a block opened by "changeset:"; outside a
  // block they are kept as raw lines.
  bool inside = false;
  // Empty pending means there is no open block, so nothing is written; clear() leaves the
  // moved-from string defined and empty.
  auto flush = [&] {
    if (pending.empty()) return;
    out.push_back(VcsRecord::line(std::move(pending)));
    pending.clear();
  };
  // Held as an owned string because every line view passed to the callback points into it.
  const std::string repaired = enforce_hg_changeset_boundaries(text);
  u::for_each_line_crlf(repaired, [&](std::string_view line) {
    std::string_view t = u::trim(line);
    if (t.empty()) return;
    // Skip prefixes are compared ignoring ASCII case, so "HG LOG -l 3" is dropped too.
    for (std::string_view s : skip)
      if (u::starts_with_ignore_ascii_case(t, s)) return;
    // A new block closes the previous one before its own "CH:" field starts.
    if (std::optional<std::string_view> v = strip_hg_field_prefix(t, "changeset:")) {
      flush();
      add_field(pending, "CH:", *v);
      inside = true;
      return;
    }
    if (inside) {
      for (const Field& f : FIELDS) {
        std::optional<std::string_view> v = strip_hg_field_prefix(t, f.prefix);
        if (!v) continue;
        // Authors are shortened to "@local"; a date that compact_hg_date_value cannot read is kept
        // as written rather than lost.
        if (f.prefix == "user:") {
          add_field(pending, f.tag, extract_hg_author(*v));
        } else if (f.prefix == "date:") {
          std::optional<std::string> d = compact_hg_date_value(*v);
          add_field(pending, f.tag, d ? std::string_view(*d) : *v);
        } else {
          add_field(pending, f.tag, *v);
        }
        return;
      }
    }
    // These progress lines return before flush, so they neither appear in the output nor close an
    // open block.
    if (u::starts_with_ignore_ascii_case(t, "comparing with ") ||
        u::starts_with_ignore_ascii_case(t, "searching for changes"))
      return;
    // Any other line ends the current block, and the line itself follows as a separate record.
    flush();
    inside = false;
    if (t.starts_with("diff -r ")) {
      // t is trimmed and non-empty, so w has at least one word and w.back() is the final path
      // word.
      std::vector<std::string_view> w = u::split_white_space(t);
      if (looks_like_vcs_path(w.back())) {
        out.push_back(VcsRecord::line("DIFF://" + std::string(w.back())));
        return;
      }
    }
    // File headers: an hg header holds a timestamp after a tab, which is cut; without a tab only
    // the first two words stay, e.g. "--- a/x.c" is kept whole.
    if (t.starts_with("--- ") || t.starts_with("+++ ")) {
      size_t tab = t.find('\t');
      if (tab != std::string_view::npos) {
        out.push_back(raw(t.substr(0, tab)));
      } else {
        std::vector<std::string_view> w = u::split_white_space(t);
        out.push_back(VcsRecord::line(std::string(w[0]) + (w.size() > 1 ? " " + std::string(w[1]) : "")));
      }
      return;
    }
    // Bare path lines become status records only when they contain no colon and are at most 199
    // bytes; longer or colon-bearing lines stay raw.
    if (looks_like_vcs_path(t) && !contains(t, ":") && t.size() <= 199) {
      out.push_back(path_record(t));
      return;
    }
    out.push_back(raw(t));
  });
  // The last block has no later line to close it, so it is written here.
  flush();
  return out;
}

// --- Log family ---

std::optional<VcsDocument> HgLogParser::parse(std::string_view text) const { return changesets(text, "hg log"); }
// Like the log parser, this and the next three differ only in the echoed command dropped before
// the changeset lines are read.
std::optional<VcsDocument> HgHeadsParser::parse(std::string_view text) const { return changesets(text, "hg heads"); }
std::optional<VcsDocument> HgParentsParser::parse(std::string_view text) const {
  return changesets(text, "hg parents");
}
std::optional<VcsDocument> HgIncomingParser::parse(std::string_view text) const {
  return changesets(text, "hg incoming");
}
std::optional<VcsDocument> HgOutgoingParser::parse(std::string_view text) const {
  return changesets(text, "hg outgoing");
}

// "tag 'v1' removed" becomes "tag: v1 removed"; a line with no closing quote or an empty name is
// kept raw.
std::optional<VcsDocument> HgTagParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg tag", {}, [&](std::string_view, std::string_view t) {
    if (t.starts_with("tag '")) {
      // The search starts at 5, just past "tag '", so the opening quote is never taken as the
      // closing one.
      size_t close = t.find('\'', 5);
      if (close != std::string_view::npos) {
        std::string_view name = u::trim(t.substr(5, close - 5));
        if (!name.empty()) {
          std::string_view after = u::trim(t.substr(close + 1));
          out.push_back(VcsRecord::line("tag: " + std::string(name) + (after.empty() ? "" : " " + std::string(after))));
          return;
        }
      }
    }
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

// Progress chatter is dropped, the source and update target are rewritten, and "no changes" is
// added only when nothing was pulled.
std::optional<VcsDocument> HgPullParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  bool no_changes = false, added = false;
  each_line(text, "hg pull", "hg pull ", [&](std::string_view, std::string_view t) {
    // A lambda returning void may return the void push_back call, which ends the line in a single
    // statement.
    if (t.starts_with("pulling from ")) return out.push_back(VcsRecord::line("pull: " + std::string(rest_after(t, "pulling from "))));
    const std::string lower = u::to_ascii_lower(t);
    if (lower == "no changes found") {
      no_changes = true;
      return;
    }
    if (lower == "searching for changes") return;
    // Only sets the flag; the "added ... changesets" line itself still falls through and is kept
    // raw.
    if (lower.starts_with("added ") && contains(lower, "changeset")) added = true;
    if (t.starts_with("updated to ")) return out.push_back(VcsRecord::line("updated: " + std::string(rest_after(t, "updated to "))));
    out.push_back(raw(t));
  });
  // Placed at the end whatever the position of "no changes found", and left out when an "added ...
  // changeset" line appears anywhere.
  if (no_changes && !added) out.push_back(VcsRecord::line("no changes"));
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgPushParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  std::optional<std::string> target;
  each_line(text, "hg push", "hg push ", [&](std::string_view, std::string_view t) {
    if (t.starts_with("pushing to ")) {
      // Only the first target is kept; later "pushing to" lines are dropped without being
      // recorded.
      if (!target) target = std::string(rest_after(t, "pushing to "));
      return;
    }
    out.push_back(raw(t));
  });
  // The target goes first whatever its position in the output.
  if (target) out.insert(out.begin(), VcsRecord::line("push: " + *target));
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgCloneParser::parse(std::string_view text) const {
  // Progress lines dropped when the whole lowered line equals one of these; any extra text after
  // them keeps the line.
  static constexpr std::array<std::string_view, 5> PROGRESS = {
      "adding manifests", "adding changesets", "adding file changes", "searching for changes", "requesting all changes"};
  std::vector<VcsRecord> out;
  each_line(text, "hg clone", "hg clone ", [&](std::string_view, std::string_view t) {
    if (t.starts_with("destination directory:")) {
      std::string_view dest = rest_after(t, "destination directory:");
      // A "destination directory:" line with nothing after the colon is dropped entirely.
      if (!dest.empty()) out.push_back(VcsRecord::line("dest: " + std::string(dest)));
      return;
    }
    const std::string lower = u::to_ascii_lower(t);
    for (std::string_view p : PROGRESS)
      if (lower == p) return;
    if (lower.starts_with("cloning from ")) return;
    if (t.starts_with("updating to branch "))
      return out.push_back(VcsRecord::line("branch: " + std::string(rest_after(t, "updating to branch "))));
    if (std::optional<std::string> s = compact_hg_update_summary_line(t)) return out.push_back(VcsRecord::line(*s));
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgMergeParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg merge", {}, [&](std::string_view, std::string_view t) {
    if (t.starts_with("merging with ")) {
      // "merging with 1a2b..." gives "merge 1a2b"; when only dots follow, the line falls through
      // the checks below.
      std::string_view target = strip_trailing_dots(rest_after(t, "merging with "));
      if (!target.empty()) return out.push_back(VcsRecord::line("merge " + std::string(target)));
    }
    if (t.starts_with("Auto-merging "))
      return out.push_back(VcsRecord::line("Auto-merging " + std::string(rest_after(t, "Auto-merging "))));
    if (u::eq_ignore_ascii_case(t, "merge completed")) return;
    // Tried before the path test, so a summary line is never read as a path.
    if (std::optional<std::string> s = compact_hg_update_summary_line(t)) return out.push_back(VcsRecord::line(*s));
    if (looks_like_vcs_path(t)) return out.push_back(path_record(t));
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgPhaseParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg phase", {}, [&](std::string_view, std::string_view t) {
    // "1a2b (draft)" becomes "1a2b draft"; rfind picks the last " (", so only the final bracketed
    // part is unwrapped.
    if (t.ends_with(')')) {
      std::string_view body = t.substr(0, t.size() - 1);
      size_t open = body.rfind(" (");
      if (open != std::string_view::npos) {
        std::string_view left = u::trim(body.substr(0, open)), right = u::trim(body.substr(open + 2));
        if (!left.empty() && !right.empty())
          return out.push_back(VcsRecord::line(std::string(left) + " " + std::string(right)));
      }
    }
    // Lines without a usable bracket are kept with their runs of whitespace collapsed.
    out.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgCommitParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  // Set by the "committing files:" header, which is itself dropped, and cleared by "committed
  // changeset".
  bool in_files = false;
  each_line(text, "hg commit", {}, [&](std::string_view, std::string_view t) {
    if (u::eq_ignore_ascii_case(t, "committing files:")) {
      in_files = true;
      return;
    }
    if (t.starts_with("committed changeset ")) {
      // The committed changeset id is recorded as a Hash record, not as a plain line.
      out.push_back(VcsRecord::of(RecordKind::Hash, std::string(rest_after(t, "committed changeset "))));
      in_files = false;
      return;
    }
    // Inside the file list any path-like line becomes a status record, without the colon and
    // length limits that apply outside it.
    if (in_files) return out.push_back(looks_like_vcs_path(t) ? path_record(t) : raw(t));
    if (looks_like_vcs_path(t) && !contains(t, ":") && t.size() <= 199) return out.push_back(path_record(t));
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgShelveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg shelve", {}, [&](std::string_view, std::string_view t) {
    if (t.starts_with("shelved as "))
      return out.push_back(VcsRecord::line("shelved: " + std::string(rest_after(t, "shelved as "))));
    out.push_back(looks_like_vcs_path(t) ? path_record(t) : raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgBackoutParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  // True after a changeset line, so that only the next "summary:" line counts as its Message
  // record.
  bool expect_summary = false;
  each_line(text, "hg backout", {}, [&](std::string_view, std::string_view t) {
    if (t.starts_with("backing out changeset "))
      return out.push_back(VcsRecord::line("backout target: " + std::string(rest_after(t, "backing out changeset "))));
    // Matches a bare "changeset:" in any case, or "changeset: " followed by an id.
    if ((t.size() == 10 && u::eq_ignore_ascii_case(t, "changeset:")) || t.starts_with("changeset: ")) {
      // Case-sensitive, so an upper-case bare "CHANGESET:" sets expect_summary without adding a
      // Hash record; a bare lower-case one yields an empty id, which is skipped.
      if (t.starts_with("changeset:")) {
        std::string_view id = rest_after(t, "changeset:");
        if (!id.empty()) out.push_back(VcsRecord::of(RecordKind::Hash, std::string(id)));
      }
      expect_summary = true;
      return;
    }
    if (expect_summary && t.starts_with("summary: ")) {
      // The rest is taken after "summary:" and then trimmed, so the space after the colon is not
      // kept.
      out.push_back(VcsRecord::of(RecordKind::Message, std::string(rest_after(t, "summary:"))));
      expect_summary = false;
      return;
    }
    // Both forms of the closing report collapse to the single line "backed out".
    if ((t.size() == 20 && u::eq_ignore_ascii_case(t, "changeset backed out")) || t.starts_with("backed out changeset "))
      return out.push_back(VcsRecord::line("backed out"));
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgBranchesParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg branches", {}, [&](std::string_view, std::string_view t) {
    // "default      12:1a2b (inactive)" splits at the wide gap into name and rest, giving "default
    // 12:1a2b~".
    if (auto split = split_on_repeated_whitespace(t)) {
      std::string rest = core::utils::collapse_white_space(split->second);
      if (!rest.empty())
        return out.push_back(VcsRecord::line(compact_hg_branch_line(std::string(split->first) + " " + rest)));
    }
    out.push_back(VcsRecord::line(compact_hg_branch_line(core::utils::collapse_white_space(t))));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgRollbackParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  bool target_seen = false;
  each_line(text, "hg rollback", {}, [&](std::string_view, std::string_view t) {
    // "rolling back to 5." gives "rollback 5"; a target made only of dots falls through and is
    // kept raw.
    if (t.starts_with("rolling back to ")) {
      std::string_view target = strip_trailing_dots(rest_after(t, "rolling back to "));
      if (!target.empty()) {
        target_seen = true;
        return out.push_back(VcsRecord::line("rollback " + std::string(target)));
      }
    }
    if (u::eq_ignore_ascii_case(t, "rollback completed")) {
      // A bare "rollback" stands in for the completion line only when no target line came before
      // it.
      if (!target_seen) out.push_back(VcsRecord::line("rollback"));
      return;
    }
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgBookmarksParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg bookmarks", {}, [&](std::string_view, std::string_view t) {
    if (t.starts_with("no bookmarks set")) return out.push_back(VcsRecord::line("no bookmarks"));
    // The active marker is kept glued to the name: " * feature   3:1a2b" gives "*feature 3:1a2b";
    // the text after the gap is not collapsed.
    const bool active = t.starts_with('*');
    std::string_view body = active ? u::trim(t.substr(1)) : t;
    if (auto split = split_on_repeated_whitespace(body))
      return out.push_back(VcsRecord::line(std::string(active ? "*" : "") + std::string(split->first) + " " +
                                           std::string(split->second)));
    out.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

// --- Status and other commands ---

std::optional<VcsDocument> HgStatusParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg st", {}, [&](std::string_view, std::string_view t) {
    // The echo filter matches only the exact "hg st", so echoes that carry arguments, and the "hg
    // status" form, are dropped here.
    if (u::starts_with_ignore_ascii_case(t, "hg st ") || u::starts_with_ignore_ascii_case(t, "hg status")) return;
    // A line with a status code and a path becomes a status record carrying both values.
    if (auto sp = parse_simple_status_path(t)) return out.push_back(VcsRecord::status(sp->first, sp->second));
    out.push_back(looks_like_vcs_path(t) ? path_record(t) : raw(t));
  });
  return to_doc_if_any(STATUS_KIND, std::move(out));
}

std::optional<VcsDocument> HgUpdateParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg update", {}, [&](std::string_view, std::string_view t) {
    // "updating to changeset 1a2b." gives "update 1a2b"; an empty target falls through to the
    // later checks.
    if (t.starts_with("updating to changeset ")) {
      std::string_view target = strip_trailing_dots(rest_after(t, "updating to changeset "));
      if (!target.empty()) return out.push_back(VcsRecord::line("update " + std::string(target)));
    }
    if (std::optional<std::string> s = compact_hg_update_summary_line(t)) return out.push_back(VcsRecord::line(*s));
    // "working directory now at 1a2b" gives "wd 1a2b".
    if (t.starts_with("working directory now at ")) {
      std::string_view target = strip_trailing_dots(rest_after(t, "working directory now at "));
      if (!target.empty()) return out.push_back(VcsRecord::line("wd " + std::string(target)));
    }
    out.push_back(raw(t));
  });
  return to_doc_if_any(STATUS_KIND, std::move(out));
}

std::optional<VcsDocument> HgDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  // A hunk's lines as written, blank context included.
  auto hunk_line = [&](std::string_view line) { out.push_back(vcs_kit::hunk_line_record(line)); };
  // for_each_parser_line sends hunk lines to the first callback as written, blank context
  // included, and every other line to the second.
  vcs_kit::for_each_parser_line(text, hunk_line, [&](std::string_view line, std::string_view t) {
    if (t.starts_with("diff -r ")) {
      std::vector<std::string_view> w = u::split_white_space(t);
      std::string_view path = w.back();
      // A header whose last word is not a path is dropped, not kept raw.
      if (!looks_like_vcs_path(path)) return;
      std::string revs;
      for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == "-r") {
          if (!revs.empty()) revs += ' ';
          revs += w[i + 1];
        }
      out.push_back(VcsRecord::line("DIFF://" + std::string(path) + (revs.empty() ? "" : " (" + revs + ")")));
      return;
    }
    if (t.starts_with("diff --git ")) {
      // Only the first path after "diff --git " is used, with its "a/" removed; a header that
      // fails the path test goes on to the generic checks.
      std::vector<std::string_view> w = u::split_white_space(t.substr(11));
      if (!w.empty()) {
        std::string_view p = w[0];
        if (p.size() > 1 && p.starts_with("a/")) p.remove_prefix(2);
        if (looks_like_vcs_path(p)) return out.push_back(VcsRecord::line("DIFF://" + std::string(p)));
      }
    }
    // The line as read, without its line end.
    std::string_view as_read = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    // Patch and stat lines need the untrimmed line, with only its '\r' removed, since leading
    // spaces can carry meaning in a patch.
    if (parse_generic_patch_or_stat_line(as_read, t, out)) return;
    out.push_back(looks_like_vcs_path(t) ? path_record(t) : raw(t));
  });
  return to_doc_if_any(DIFF_KIND, std::move(out));
}

namespace {

// "copying a to b" -> "copy a -> b".
std::optional<VcsDocument> transfer_lines(std::string_view text, std::string_view echo, std::string_view prefix,
                                          std::string_view verb) {
  // Rewrites "copying a to b" as "copy a -> b"; the split falls at the first " to " after the
  // prefix.
  std::vector<VcsRecord> out;
  each_line(text, echo, {}, [&](std::string_view, std::string_view t) {
    if (t.starts_with(prefix)) {
      std::string_view rest = t.substr(prefix.size());
      size_t to = rest.find(" to ");
      // A line with the prefix but no " to " is kept raw.
      if (to != std::string_view::npos)
        return out.push_back(VcsRecord::line(std::string(verb) + " " + std::string(u::trim(rest.substr(0, to))) +
                                             " -> " + std::string(u::trim(rest.substr(to + 4)))));
    }
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

// Integrity problems a verify run reports; never hidden behind its summary.
bool is_verify_problem(std::string_view line) {
  // Built once on first use; the line is lowered before the check, so "ERROR" and "Warning" match
  // as well.
  static const u::KeywordSet PROBLEMS({"error", "damaged", "missing", "abort", "warning", "broken", "corrupt",
                                       "unknown revision", "not found"});
  return PROBLEMS.contains_any(u::to_ascii_lower(line));
}

}  // namespace

std::optional<VcsDocument> HgCopyParser::parse(std::string_view text) const {
  return transfer_lines(text, "hg copy", "copying ", "copy");
}
std::optional<VcsDocument> HgMoveParser::parse(std::string_view text) const {
  return transfer_lines(text, "hg move", "moving ", "move");
}

// "default = path" gives "default=path"; when either side is empty the line is kept with collapsed
// whitespace.
std::optional<VcsDocument> HgPathsParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg paths", {}, [&](std::string_view, std::string_view t) {
    size_t eq = t.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = u::trim(t.substr(0, eq)), where = u::trim(t.substr(eq + 1));
      if (!name.empty() && !where.empty())
        return out.push_back(VcsRecord::line(std::string(name) + "=" + std::string(where)));
    }
    out.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgConfigParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg config", {}, [&](std::string_view, std::string_view t) {
    // Section headers in brackets are kept as written.
    if (t.starts_with('[')) return out.push_back(raw(t));
    size_t eq = t.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = u::trim(t.substr(0, eq));
      // An empty value still gives "key=", but an empty key sends the line to the collapsed
      // fallback.
      if (!key.empty())
        return out.push_back(VcsRecord::line(std::string(key) + "=" + std::string(u::trim(t.substr(eq + 1)))));
    }
    out.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgPurgeParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg purge", {}, [&](std::string_view, std::string_view t) {
    // "removed: build/x.o" becomes a status record with code "D"; an empty or non-path value is
    // kept raw.
    if (t.starts_with("removed:")) {
      std::string_view path = rest_after(t, "removed:");
      if (!path.empty() && looks_like_vcs_path(path)) return out.push_back(VcsRecord::status("D", std::string(path)));
    }
    out.push_back(raw(t));
  });
  return to_doc_if_any(STATUS_KIND, std::move(out));
}

std::optional<VcsDocument> HgVerifyParser::parse(std::string_view text) const {
  std::optional<std::string_view> summary;
  each_line(text, "hg verify", {}, [&](std::string_view, std::string_view t) {
    // The first pass finds the summary; a later "verified" line replaces an earlier one, and a
    // size above 9 requires text after "verified ".
    if (t.size() > 9 && t.starts_with("verified ")) summary = u::trim(t.substr(9));
  });
  std::vector<VcsRecord> out;
  // With a summary, only the problems stay beside it: a damaged store must never read as verified.
  each_line(text, "hg verify", {}, [&](std::string_view, std::string_view t) {
    // Without a summary every line stays; with one, only problem lines stay, and the summary is
    // added once at the end.
    if (!summary || (!t.starts_with("verified ") && is_verify_problem(t))) out.push_back(raw(t));
  });
  // summary views into text, which outlives this call, so the view is still valid here.
  if (summary) out.push_back(VcsRecord::line("verified " + std::string(*summary)));
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgArchiveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg archive", {}, [&](std::string_view, std::string_view t) {
    // Rewritten with no space after the colon: "archive created: x.zip" gives "archive:x.zip".
    if (t.starts_with("archive created:"))
      return out.push_back(VcsRecord::line("archive:" + std::string(rest_after(t, "archive created:"))));
    if (t.starts_with("files:")) return out.push_back(VcsRecord::line("files:" + std::string(rest_after(t, "files:"))));
    if (t.starts_with("size:")) return out.push_back(VcsRecord::line("size:" + core::utils::collapse_white_space(t.substr(5))));
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgIdentifyParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  // Keeps every remaining line raw, only trimmed and with blanks and the echo dropped.
  each_line(text, "hg identify", {}, [&](std::string_view, std::string_view t) { out.push_back(raw(t)); });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgSummarizeParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg summarize", {}, [&](std::string_view, std::string_view t) {
    // Case-sensitive: "Branch:" becomes "BR:" and "Parent:" becomes "parent:" with its whitespace
    // collapsed.
    if (t.starts_with("Branch:")) return out.push_back(VcsRecord::line("BR:" + std::string(rest_after(t, "Branch:"))));
    if (t.starts_with("Parent:"))
      return out.push_back(VcsRecord::line("parent:" + core::utils::collapse_white_space(t.substr(7))));
    // Any other "key: value" line becomes "key=" followed by the collapsed value; a line with an
    // empty key falls through.
    size_t colon = t.find(':');
    if (colon != std::string_view::npos) {
      std::string_view key = u::trim(t.substr(0, colon));
      if (!key.empty())
        return out.push_back(VcsRecord::line(std::string(key) + "=" + core::utils::collapse_white_space(t.substr(colon + 1))));
    }
    out.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

std::optional<VcsDocument> HgTransplantParser::parse(std::string_view text) const {
  std::vector<VcsRecord> out;
  each_line(text, "hg transplant", {}, [&](std::string_view, std::string_view t) {
    if (t.starts_with("transplanting ")) {
      // Keeps the text up to the first colon: "transplanting 1a2b: msg" gives "transplant 1a2b".
      std::string_view rest = t.substr(14);
      size_t colon = rest.find(':');
      if (colon != std::string_view::npos)
        return out.push_back(VcsRecord::line("transplant " + std::string(u::trim(rest.substr(0, colon)))));
    }
    // Result lines are kept with their runs of whitespace collapsed.
    if (t.starts_with("transplanted ")) return out.push_back(VcsRecord::line(core::utils::collapse_white_space(t)));
    out.push_back(raw(t));
  });
  return to_doc_if_any(LOG_KIND, std::move(out));
}

}  // namespace mossglint::plugins::vcs_hg_plugin

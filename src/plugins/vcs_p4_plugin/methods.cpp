/*
 * Recognises kinds of p4 output and shrinks each into short lines for a reader. compact_p4 takes
 * the raw text, the echoed command's words and a family; route sends them to that family's router,
 * which tries its detectors in a fixed order and hands the text to the first matching compactor,
 * with compact_p4_generic as the fallback. Most compactors run line_pass, which trims lines and
 * drops blanks, the echo and narrative noise, then turn each line into a "CODE:path" entry.
 * finish_entry puts the first input line back on top, and every routed result passes
 * ut::roi::prefer_non_expanding.
 */
#include <array>
#include <string>

#include "core/plugin_config_loader/command_words.h"
#include "core/utils/roi.h"
#include "core/utils/text.h"
#include "plugins/vcs_p4_plugin/types.h"

namespace mossglint::plugins::vcs_p4_plugin {
namespace {

namespace cfg = core::plugin_config_loader;
namespace ut = core::utils;
using vcs_kit::Family;

using vcs_kit::contains;
using vcs_kit::cut_at;

template <typename Pred>
bool any_trimmed_line(std::string_view text, Pred&& pred) {
  // Stops at the first trimmed line that the predicate accepts.
  for (std::string_view line : p4_lines(text))
    if (pred(ut::trim(line))) return true;
  return false;
}

// Kept lines joined, or the input itself when nothing was kept: a run never comes back empty.
std::string joined_or_input(std::string_view text, const std::vector<std::string>& lines) {
  return lines.empty() ? std::string(text) : vcs_kit::join(lines, "\n");
}

bool names_conflict(std::string_view line) { return contains(ut::to_ascii_lower(line), "conflict"); }

// The common skip rule of the line passes: empty, the echoed "p4 ..." line, narrative noise.
bool skipped(std::string_view line, bool noise_test = true) {
  return line.empty() || line.starts_with("p4 ") || (noise_test && is_p4_narrative_noise(line));
}

template <typename F>
std::vector<std::string> line_pass(std::string_view text, bool noise_test, F&& f) {
  std::vector<std::string> out;
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    if (skipped(line, noise_test)) continue;
    f(line, out);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- detectors

bool is_p4_add_block(std::string_view text, const CommandWords& words) {
  // Each detector is true when the echoed sub-command is its word, or else when any trimmed line
  // has the shape p4 prints for that operation, such as "//a.c#1 - added for add"; suffix tests
  // are exact and case-sensitive.
  return p4_subcommand_is(words, "add") ||
         any_trimmed_line(text, [](std::string_view l) { return l.ends_with(" - added for add"); });
}
bool is_p4_edit_block(std::string_view text, const CommandWords& words) {
  return p4_subcommand_is(words, "edit") ||
         any_trimmed_line(text, [](std::string_view l) { return l.ends_with(" - opened for edit"); });
}
bool is_p4_delete_block(std::string_view text, const CommandWords& words) {
  return p4_subcommand_is(words, "delete") ||
         any_trimmed_line(text, [](std::string_view l) { return l.ends_with(" - deleted for delete"); });
}
bool is_p4_revert_block(std::string_view text, const CommandWords& words) {
  return p4_subcommand_is(words, "revert") ||
         any_trimmed_line(text, [](std::string_view l) { return l.ends_with(" - reverted"); });
}
bool is_p4_copy_block(std::string_view text, const CommandWords& words) {
  return p4_subcommand_is(words, "copy") ||
         any_trimmed_line(text, [](std::string_view l) { return l.starts_with("//") && contains(l, " -> "); });
}
bool is_p4_move_block(std::string_view text, const CommandWords& words) {
  // The move phrase is matched lowercased anywhere in the line.
  return p4_subcommand_is(words, "move") || any_trimmed_line(text, [](std::string_view l) {
           return contains(ut::to_ascii_lower(l), " - moved from ");
         });
}
bool is_p4_sync_block(std::string_view text, const CommandWords& words) {
  if (p4_subcommand_is(words, "sync")) return true;
  // Sync is also recognised from "sync completed" anywhere in the lowercased text, before any line
  // is tested.
  if (contains(ut::to_ascii_lower(text), "sync completed")) return true;
  return any_trimmed_line(text, [](std::string_view l) {
    return l.ends_with(" - updated") || l.ends_with(" - added") || l.ends_with(" - deleted");
  });
}
bool is_p4_files_block(std::string_view text, const CommandWords& words) {
  return p4_subcommand_is(words, "files") || any_trimmed_line(text, [](std::string_view l) {
           return l.starts_with("//") && contains(l, "#") && contains(l, " - ");
         });
}
bool is_p4_filelog_block(std::string_view text, const CommandWords& words) {
  return p4_subcommand_is(words, "filelog") || any_trimmed_line(text, [](std::string_view l) {
           return l.starts_with("... #") && contains(l, " change ");
         });
}
bool is_p4_resolve_block(std::string_view text, const CommandWords& words) {
  return p4_subcommand_is(words, "resolve") || any_trimmed_line(text, [](std::string_view l) {
           // A resolve line must carry a resolve phrase and also start with a depot path, so a
           // sentence holding " - skipped " alone is not enough.
           if (!contains(l, " - resolved using ") && !contains(l, " - skipped ")) return false;
           auto w = ws_words(l);
           return !w.empty() && w[0].starts_with("//");
         });
}
bool is_p4_shelve_block(std::string_view text, const CommandWords& words) {
  // Shelve has no line test: "shelve change" anywhere in the lowercased text decides.
  return p4_subcommand_is(words, "shelve") || contains(ut::to_ascii_lower(text), "shelve change");
}
bool is_p4_context_diff_block(std::string_view text) {
  // No command words are read. " -dc" anywhere in the lowercased text, the echoed command line
  // included, or a line of five or more asterisks marks a context diff.
  if (contains(ut::to_ascii_lower(text), " -dc")) return true;
  return any_trimmed_line(text, [](std::string_view l) {
    return l.size() >= 5 && l.find_first_not_of('*') == std::string_view::npos;
  });
}

// ---------------------------------------------------------------- shared line operations

std::string process_parser(const VcsParser& parser, std::string_view text) {
  // Runs the shared vcs_kit parser pass with the p4 record style.
  return vcs_kit::process_parser(parser, text, vcs_kit::RecordStyle::P4);
}

bool is_p4_narrative_noise(std::string_view line) {
  const std::string lower = ut::to_ascii_lower(line);
  const std::string_view l = lower;
  // Unresolved conflicts are what a reader of sync, resolve and submit output needs most.
  if (contains(l, "conflict")) return false;
  // "Change 42 created." and "Change 42 submitted." are noise. "//a.c#1 - edit default change
  // (text)" is not, because lines starting "//" or "..." are exempt from the default-change rule.
  if (l.starts_with("change ") && (contains(l, "created.") || contains(l, "submitted."))) return true;
  if (contains(l, "shelve change") && contains(l, "created.")) return true;
  if (contains(l, "unshelved change")) return true;
  if (l == "sync completed.") return true;
  // Section headings and closing totals such as "3 files updated." are dropped by prefix and
  // suffix.
  for (std::string_view p : {"affected files", "differences", "shelved files", "updated files"})
    if (l.starts_with(p)) return true;
  for (std::string_view s : {"files restored.", "files updated.", "files would be updated.", "files reverted.",
                             "files resolved"})
    if (l.ends_with(s)) return true;
  return contains(l, "default change") && !l.starts_with("...") && !l.starts_with("//");
}

std::string detect_p4_opened_action_from_line(std::string_view line) {
  // The action word stands after " - " ("//a.c#3 - edit default change"), else right after the depot path
  // ("... //a.c#3 edit"); a path that merely contains "add" or "delete" says nothing.
  std::string_view t = ut::trim(line);
  std::string_view word;
  size_t dash = t.find(" - ");
  if (dash != std::string_view::npos) {
    auto w = ws_words(t.substr(dash + 3));
    if (!w.empty()) word = w[0];
  } else {
    while (t.starts_with(".")) t.remove_prefix(1);
    auto w = ws_words(t);
    if (w.size() > 1) word = w[1];
  }
  // Codes are chosen by substring in this order: "delete" gives D, then "add" A, then "move" R,
  // else M. So "move/delete" is D, "move/add" is A, and an empty or unknown word is M.
  const std::string lower = ut::to_ascii_lower(word);
  if (contains(lower, "delete")) return "D";
  if (contains(lower, "add")) return "A";
  if (contains(lower, "move")) return "R";
  return "M";
}

std::optional<std::string> compact_p4_diff_head(std::string_view line) {
  std::string_view t = ut::trim(line);
  if (t.size() < 5 || !t.starts_with("==== ")) return std::nullopt;
  auto depot_path = [](std::string_view p) -> std::optional<std::string> {
    std::string_view c = ut::trim(cut_at(ut::trim(p), '#'));
    if (c.size() < 2 || !c.starts_with("//")) return std::nullopt;
    return std::string(c);
  };
  if (t.ends_with(" ====")) {
    // Below ten characters the opening and closing markers would overlap.
    if (t.size() < 10) return std::nullopt;
    std::string_view inner = ut::trim(t.substr(5, t.size() - 10));
    size_t p = inner.find(" - ");
    auto path = depot_path(p == std::string_view::npos ? inner : inner.substr(0, p));
    if (!path) return std::nullopt;
    return "DIFF:" + *path;
  }
  std::string_view rest = ut::trim(t.substr(5));
  size_t p = rest.find(" - ");
  if (p == std::string_view::npos) return std::nullopt;
  auto left = depot_path(rest.substr(0, p));
  auto right = depot_path(rest.substr(p + 3));
  if (left && right) return "DIFF2:" + *left + " - " + *right;
  // When only the left side starts with "//", it is kept raw, revision and all, as a one-sided
  // DIFF2.
  std::string_view raw_left = rest.substr(0, p);
  if (raw_left.size() >= 2 && raw_left.starts_with("//")) return "DIFF2:" + std::string(raw_left);
  return std::nullopt;
}

// Finds the first non-empty trimmed input line, usually the echoed command, and puts it above the
// result unless the result is empty or already starts with it; the result's leading whitespace is
// trimmed when the header is added.
std::string prepend_header_line(std::string_view input, std::string result) {
  std::string_view header;
  for (std::string_view line : p4_lines(input)) {
    header = ut::trim(line);
    if (!header.empty()) break;
  }
  if (result.empty() || header.empty() || std::string_view(result).starts_with(header)) return result;
  return std::string(header) + "\n" + std::string(ut::trim_start(result));
}

std::string finish_entry(std::string_view input, std::string result) {
  // The header is restored before prefer_non_expanding sees the result.
  return ut::roi::prefer_non_expanding(input, prepend_header_line(input, std::move(result)));
}

// ---------------------------------------------------------------- fallback, files, opened

std::string compact_p4_generic(std::string_view text) {
  std::vector<std::string> out;
  bool echo_seen = false;
  for (std::string_view raw : p4_lines(text)) {
    std::string_view line = ut::trim(raw);
    if (line.empty()) continue;
    // Only the first "p4 " line is kept as the echo; later ones are treated like any other line.
    if (!echo_seen && line.starts_with("p4 ")) {
      echo_seen = true;
      out.emplace_back(line);
      continue;
    }
    if (is_p4_narrative_noise(line)) continue;
    // Diff heads shrink to DIFF or DIFF2, "--- " and "+++ " lines are dropped, and a "... " tag
    // prefix is removed.
    if (auto head = compact_p4_diff_head(line)) {
      out.push_back(std::move(*head));
      continue;
    }
    if (line.size() > 3 && (line.starts_with("--- ") || line.starts_with("+++ "))) continue;
    if (line.size() > 3 && line.starts_with("... ")) line.remove_prefix(4);
    out.emplace_back(line);
  }
  return joined_or_input(text, out);
}

std::string compact_p4_files_for_ai(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> ACTIONS = {{
      {"add", "A"}, {"edit", "M"}, {"delete", "D"}, {"branch", "B"},
      {"move/add", "A"}, {"integrate", "I"}, {"move/delete", "D"},
  }};
  auto out = line_pass(text, true, [](std::string_view line, std::vector<std::string>& out) {
    size_t p = line.find(" - ");
    if (p == std::string_view::npos) {
      out.emplace_back(line);
      return;
    }
    const std::string action = ut::to_ascii_lower(ut::trim(line.substr(p + 3)));
    std::string_view path = ut::trim(cut_at(line.substr(0, p), '#'));
    for (auto [word, code] : ACTIONS) {
      if (action == word) {
        out.push_back(std::string(code) + ":" + std::string(path));
        return;
      }
    }
    out.emplace_back(line);
  });
  return finish_entry(text, joined_or_input(text, out));
}

namespace {
// Each word is matched as the last word of a head, after a space.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> OPENED_ACTIONS = {{
    {"move/rename", "R"}, {"move", "R"}, {"rename", "R"}, {"edit", "M"},
    {"add", "A"}, {"delete", "D"}, {"integrate", "I"},
}};

std::string opened_suffix_entry(std::string_view head) {
  for (auto [word, code] : OPENED_ACTIONS) {
    if (head.size() > word.size() && head.ends_with(word) && head[head.size() - word.size() - 1] == ' ') {
      std::string_view path = head.substr(0, head.size() - word.size() - 1);
      return std::string(code) + ":" + std::string(ut::trim(cut_at(path, '#')));
    }
  }
  return std::string(ut::trim(cut_at(head, '#')));
}
}  // namespace

std::string compact_p4_opened_for_ai(std::string_view text) {
  auto out = line_pass(text, true, [](std::string_view line, std::vector<std::string>& out) {
    std::string_view entry = line;
    // Three prefixes are removed: "... ", "..." and the three-byte prefix.
    if (entry.size() >= 4 && entry.starts_with("... ")) entry = ut::trim_start(entry.substr(4));
    else if (entry.starts_with("...")) entry = ut::trim_start(entry.substr(3));
    else if (entry.starts_with("\xE2\x80\xA6")) entry = ut::trim_start(entry.substr(3));
    // A conflict note is never folded into a code:path entry.
    if (!entry.starts_with("//") || names_conflict(entry)) {
      out.emplace_back(entry);
      return;
    }
    // Forms are tried in order: the default-change suffix, then " on ", then " - " (keeping the
    // path up to it with its revision), then a bare action suffix.
    if (size_t p = entry.find(" default change"); p != std::string_view::npos) {
      out.push_back(opened_suffix_entry(ut::trim(entry.substr(0, p))));
    } else if (size_t on = entry.find(" on "); on != std::string_view::npos) {
      out.push_back(detect_p4_opened_action_from_line(entry) + ":" +
                    std::string(ut::trim(cut_at(entry.substr(0, on), '#'))));
    } else if (size_t d = entry.find(" - "); d != std::string_view::npos) {
      out.push_back(detect_p4_opened_action_from_line(entry) + ":" + std::string(ut::trim(entry.substr(0, d))));
    } else {
      out.push_back(opened_suffix_entry(entry));
    }
  });
  return finish_entry(text, joined_or_input(text, out));
}

// ---------------------------------------------------------------- file operations

std::string compact_p4_simple_status(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PHRASES = {{
      {"added for add", "A"}, {"deleted for delete", "D"}, {"opened for edit", "M"}}};
  auto out = line_pass(text, true, [](std::string_view line, std::vector<std::string>& out) {
    size_t p = line.find(" - ");
    if (p != std::string_view::npos) {
      const std::string phrase = ut::to_ascii_lower(ut::trim(line.substr(p + 3)));
      for (auto [ph, code] : PHRASES) {
        if (phrase == ph) {
          out.push_back(std::string(code) + ":" + std::string(ut::trim(line.substr(0, p))));
          return;
        }
      }
    }
    out.emplace_back(line);
  });
  return joined_or_input(text, out);
}

std::string compact_p4_copy_cmd(std::string_view text) {
  auto out = line_pass(text, true, [](std::string_view line, std::vector<std::string>& out) {
    if (line.size() >= 2 && line.starts_with("//")) {
      size_t a = line.find(" -> ");
      if (a != std::string_view::npos && line.find(" -> ", a + 4) == std::string_view::npos) {
        std::string_view src = ut::trim(cut_at(line.substr(0, a), '#'));
        std::string_view dst = ut::trim(cut_at(line.substr(a + 4), '#'));
        out.push_back("C:" + std::string(src) + " -> " + std::string(dst));
        return;
      }
    }
    out.emplace_back(line);
  });
  return joined_or_input(text, out);
}

std::string compact_p4_submit_cmd(std::string_view text) {
  // Only filters: blanks, the echo and narrative noise go, and every other line stays.
  auto out = line_pass(text, true, [](std::string_view line, std::vector<std::string>& out) { out.emplace_back(line); });
  return joined_or_input(text, out);
}

// The three-phrase pass serves edit, add and delete alike. These wrappers add the header through
// finish_entry, which the inner passes do not.
std::string compact_p4_edit_for_ai(std::string_view text) { return finish_entry(text, compact_p4_simple_status(text)); }
std::string compact_p4_add_for_ai(std::string_view text) { return compact_p4_edit_for_ai(text); }
std::string compact_p4_delete_for_ai(std::string_view text) { return compact_p4_edit_for_ai(text); }
std::string compact_p4_copy_for_ai(std::string_view text) { return finish_entry(text, compact_p4_copy_cmd(text)); }
// Integrate shares the copy pass, and submit shares the shelve pass.
std::string compact_p4_integrate_for_ai(std::string_view text) { return compact_p4_copy_for_ai(text); }
std::string compact_p4_shelve_for_ai(std::string_view text) { return finish_entry(text, compact_p4_submit_cmd(text)); }
std::string compact_p4_submit_for_ai(std::string_view text) { return compact_p4_shelve_for_ai(text); }
std::string compact_p4_revert_for_ai(std::string_view text) {
  return finish_entry(text, process_parser(P4RevertParser{}, text));
}
std::string compact_p4_resolve_for_ai(std::string_view text) {
  return finish_entry(text, process_parser(P4ResolveParser{}, text));
}

std::string compact_p4_move_for_ai(std::string_view text) {
  auto out = line_pass(text, true, [](std::string_view line, std::vector<std::string>& out) {
    size_t p = line.find(" - ");
    if (p == std::string_view::npos) {
      out.emplace_back(line);
      return;
    }
    std::string_view to = ut::trim(cut_at(line.substr(0, p), '#'));
    std::string_view rest = ut::trim(line.substr(p + 3));
    std::string_view from = rest.size() >= 11 && rest.starts_with("moved from ") ? ut::trim(rest.substr(11)) : rest;
    out.push_back("R:" + std::string(to) + " <- " + std::string(from));
  });
  return finish_entry(text, joined_or_input(text, out));
}

std::string compact_p4_sync_for_ai(std::string_view text) {
  // Accepts the word alone or followed by a space, so "updated" and "updated as x" match but
  // "updatedx" does not.
  auto word_or_prefix = [](std::string_view a, std::string_view w) {
    return a == w || (a.size() > w.size() && a.starts_with(w) && a[w.size()] == ' ');
  };
  auto out = line_pass(text, true, [&](std::string_view line, std::vector<std::string>& out) {
    size_t p = line.find(" - ");
    if (p == std::string_view::npos) {
      out.emplace_back(line);
      return;
    }
    const std::string lower = ut::to_ascii_lower(ut::trim(line.substr(p + 3)));
    const std::string_view a = lower;
    std::string_view code;
    if (word_or_prefix(a, "updated")) code = "M";
    else if (word_or_prefix(a, "added")) code = "A";
    else if (word_or_prefix(a, "deleted")) code = "D";
    else if (line.starts_with("//")) {
      if (a.starts_with("updating") || a.starts_with("updated")) code = "M";
      else if (a.starts_with("adding") || a.starts_with("added")) code = "A";
      else if (a.starts_with("deleting") || a.starts_with("deleted")) code = "D";
    }
    if (code.empty()) {
      out.emplace_back(line);
      return;
    }
    out.push_back(std::string(code) + ":" + std::string(ut::trim(cut_at(ut::trim(line.substr(0, p)), '#'))));
  });
  return finish_entry(text, joined_or_input(text, out));
}

// ---------------------------------------------------------------- routers

namespace {

std::string log_family(std::string_view text, const CommandWords& w) {
  // Order decides: labels, shelve and filelog are tried first, and the change-listing compactor
  // takes anything else.
  if (is_p4_labels_block(text, w)) return compact_p4_labels_for_ai(text);
  if (is_p4_shelve_block(text, w)) return compact_p4_shelve_for_ai(text);
  if (is_p4_filelog_block(text, w)) return compact_p4_filelog_for_ai(text);
  return compact_p4_changes_for_ai(text);
}

bool edit_group(std::string_view text, const CommandWords& w) {
  return is_p4_edit_block(text, w) || is_p4_add_block(text, w) || is_p4_delete_block(text, w);
}

std::string status_family(std::string_view text, const CommandWords& w) {
  // Opened is tried first. The integrate sub-command shares the copy compactor, although
  // is_p4_copy_block does not look for it.
  if (is_p4_opened_block(text, w)) return compact_p4_opened_for_ai(text);
  if (is_p4_sync_block(text, w)) return compact_p4_sync_for_ai(text);
  if (is_p4_move_block(text, w)) return compact_p4_move_for_ai(text);
  if (is_p4_copy_block(text, w) || p4_subcommand_is(w, "integrate")) return compact_p4_copy_for_ai(text);
  if (edit_group(text, w)) return compact_p4_edit_for_ai(text);
  return compact_p4_generic(text);
}

std::string other_family(std::string_view text, const CommandWords& w) {
  // where, dirs, users, workspaces and depot are chosen by sub-command alone. The context diff
  // test comes before files, move and copy, and the edit group comes last before the generic
  // fallback.
  if (is_p4_fstat_block(text, w)) return compact_p4_fstat_for_ai(text);
  if (p4_subcommand_is(w, "where")) return compact_p4_where_for_ai(text);
  if (is_p4_info_block(text, w)) return compact_p4_info_for_ai(text);
  if (p4_subcommand_is(w, "dirs")) return compact_p4_dirs_for_ai(text);
  if (p4_subcommand_is(w, "users")) return compact_p4_users_for_ai(text);
  if (p4_subcommand_is(w, "workspaces")) return compact_p4_workspaces_for_ai(text);
  if (p4_subcommand_is(w, "depot")) return compact_p4_depot_for_ai(text);
  if (is_p4_context_diff_block(text)) return compact_p4_context_diff_for_ai(text);
  if (is_p4_files_block(text, w)) return compact_p4_files_for_ai(text);
  if (is_p4_move_block(text, w)) return compact_p4_move_for_ai(text);
  if (is_p4_copy_block(text, w) || p4_subcommand_is(w, "integrate")) return compact_p4_copy_for_ai(text);
  if (is_p4_sync_block(text, w)) return compact_p4_sync_for_ai(text);
  if (is_p4_resolve_block(text, w)) return compact_p4_resolve_for_ai(text);
  if (is_p4_revert_block(text, w)) return compact_p4_revert_for_ai(text);
  if (edit_group(text, w)) return compact_p4_edit_for_ai(text);
  return compact_p4_generic(text);
}

}  // namespace

std::string compact_p4_log_family_for_ai(std::string_view text) {
  // These entry points parse the command words from the text itself instead of taking them from a
  // caller.
  return ut::roi::prefer_non_expanding(text, log_family(text, cfg::parse_vcs_command_words_from_text(text)));
}
std::string compact_p4_status_for_ai(std::string_view text) {
  return ut::roi::prefer_non_expanding(text, status_family(text, cfg::parse_vcs_command_words_from_text(text)));
}
std::string compact_p4_other_for_ai(std::string_view text) {
  return ut::roi::prefer_non_expanding(text, other_family(text, cfg::parse_vcs_command_words_from_text(text)));
}

namespace {
std::string route(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  // Diff output always goes to the describe compactor. CvsHistory, Generic and any value outside
  // the listed cases give an empty string.
  switch (family) {
    case Family::Status: return status_family(raw, words);
    case Family::Diff: return compact_p4_describe_for_ai(raw);
    case Family::Log: return log_family(raw, words);
    case Family::Other: return other_family(raw, words);
    case Family::CvsHistory:
    case Family::Generic: return std::string();
  }
  return std::string();
}
}  // namespace

std::string compact_p4(std::string_view raw, const vcs_kit::CommandWords& words, Family family) {
  return ut::roi::prefer_non_expanding(raw, route(raw, words, family));
}

}  // namespace mossglint::plugins::vcs_p4_plugin

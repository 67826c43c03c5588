// git switch, checkout and restore.
#include <string>

#include "core/utils/text.h"
#include "plugins/vcs_git_plugin/parse_kit.h"

namespace mossglint::plugins::vcs_git_plugin {

namespace {

// The echo line is matched by a case-insensitive prefix and dropped. When skip_hints is set, git
// hint lines are dropped as well. Any line the rules below do not claim is kept as a plain line,
// so nothing unrecognised is lost.
std::optional<VcsDocument> parse_branch_change(std::string_view text, std::string_view echo, bool skip_hints) {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (lower_starts(t, echo) || (skip_hints && is_git_hint_line(t))) return;
    auto branch = [&](std::string_view prefix, std::string_view mark) {
      std::string_view name = after(t, prefix);
      // The closing quote is stripped only when it is there. A name cut off before its quote is
      // kept as written.
      if (name.ends_with('\'')) name.remove_suffix(1);
      out.push_back(VcsRecord::of(RecordKind::Branch, std::string(mark) + std::string(name)));
    };
    if (t.starts_with("Switched to branch '")) return branch("Switched to branch '", "");
    // A freshly created branch gets a "*" mark. For example, "Switched to a new branch 'fix'"
    // becomes the branch record "*fix".
    if (t.starts_with("Switched to a new branch '")) return branch("Switched to a new branch '", "*");
    // Only the first word after the prefix is kept. "Previous HEAD position was abc1234 Fix typo"
    // becomes "BR:prev@abc1234".
    if (t.starts_with("Previous HEAD position was "))
      return out.push_back(
          VcsRecord::line("BR:prev@" + std::string(first_word(after(t, "Previous HEAD position was ")))));
    out.push_back(VcsRecord::line(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace

std::optional<VcsDocument> GitSwitchParser::parse(std::string_view text) const {
  return parse_branch_change(text, "git switch", false);
}

std::optional<VcsDocument> GitCheckoutParser::parse(std::string_view text) const {
  // Checkout also drops hint lines, while switch passes them through.
  return parse_branch_change(text, "git checkout", true);
}

std::optional<VcsDocument> GitRestoreParser::parse(std::string_view text) const {
  Records out;
  each_trimmed(text, [&](std::string_view t, std::string_view) {
    if (t.starts_with("git restore")) return;
    if (t.starts_with("Restored path:"))
      return out.push_back(VcsRecord::line("Restored: " + std::string(u::trim(after(t, "Restored path:")))));
    if (t.starts_with("Discarded changes in"))
      return out.push_back(VcsRecord::line("Discarded: " + std::string(u::trim(after(t, "Discarded changes in")))));
    // Unmatched restore output is kept as a raw record, not as a line record, unlike the
    // branch-change parser.
    out.push_back(VcsRecord::raw(std::string(t)));
  });
  return vcs_kit::to_doc_if_any(0, std::move(out));
}

}  // namespace mossglint::plugins::vcs_git_plugin

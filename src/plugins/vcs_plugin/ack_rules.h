// Acknowledgement lines of compact mode: one line that acknowledges an action ("Switched to branch 'dev'",
// "Sending  src/a.c", "✓ Created pull request #12", "Committed revision 42.") becomes its short form
// ("branch: dev", "M src/a.c", "pr+ #12", "r42"). One ordered chain of 170 rules, the same for every tool: the
// first rule that matches decides, and a line no rule matches comes back unchanged. A rule that builds its
// result from parts of the line keeps the line unless the result is strictly shorter. An echoed command of a
// version-control tool ("git push origin main") is left alone unless its second word ends with ":".
// Every test is a fixed prefix, suffix or first-occurrence search: linear in the line, no patterns.
#pragma once

#include <string>
#include <string_view>

namespace mossglint::plugins::vcs_plugin {

// `candidate` when it is strictly shorter than `line` (in bytes), otherwise a copy of `line`.
std::string prefer_shorter_line(std::string_view line, std::string candidate);

// One line (without its line break) in, its acknowledgement form out.
std::string compact_common_vcs_ack_line(std::string_view line);

}  // namespace mossglint::plugins::vcs_plugin

#include "plugins/vcs_kit/hunk_body.h"

namespace mossglint::plugins::vcs_kit {

bool is_hunk_header(std::string_view line) {
  size_t ats = 0;
  while (ats < line.size() && line[ats] == '@') ++ats;
  return ats >= 2 && ats < line.size() && line[ats] == ' ';
}

void HunkBody::start(std::string_view header) {
  open_ = true;
  counted_ = counts_.start(header);
}

bool HunkBody::take(std::string_view line) {
  if (!open_) return false;
  if (counted_) return open_ = counts_.take(line);
  if (line.starts_with('\\')) return true;  // "\ No newline at end of file"
  if (!line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) return true;
  return open_ = false;
}

}  // namespace mossglint::plugins::vcs_kit

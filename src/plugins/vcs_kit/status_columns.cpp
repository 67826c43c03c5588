#include "plugins/vcs_kit/status_columns.h"

#include <array>

namespace mossglint::plugins::vcs_kit {

namespace {

struct Layout {
  std::array<std::string_view, 7> columns;  // the letters each column may hold besides a blank
  size_t count;
  bool fields_may_follow;  // the text after the columns may start with blanks (Subversion's -v and -u fields)
};

const Layout& layout_of(ColumnLayout layout) {
  // Git: index and work tree; Subversion status: item, properties, lock, history, switched, lock token, tree
  // conflict; Subversion notices: item, properties, broken lock, tree conflict; Bazaar: versioning, content,
  // execute bit.
  static const Layout GIT{{"MTADRCU?!", "MTADRCU?!"}, 2, false};
  static const Layout SVN_STATUS{{"ACDIMRX?!~", "CM", "L", "+", "SX", "KOTB", "C"}, 7, true};
  static const Layout SVN_UPDATE{{"ADUCGER", "UCG", "B", "C"}, 4, false};
  static const Layout BZR{{"+-R?XCP", "NDKM", "*"}, 3, false};
  switch (layout) {
    case ColumnLayout::GitShort: return GIT;
    case ColumnLayout::SvnStatus: return SVN_STATUS;
    case ColumnLayout::SvnUpdate: return SVN_UPDATE;
    case ColumnLayout::BzrShort: return BZR;
  }
  return GIT;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<StatusColumns> read_status_columns(ColumnLayout which, std::string_view line) {
  const Layout& layout = layout_of(which);
  const size_t n = layout.count;
  if (line.size() <= n + 1 || line[n] != ' ') return std::nullopt;
  std::string code;
  size_t letters = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (c == ' ') {
      code += '.';
      continue;
    }
    if (layout.columns[i].find(c) == std::string_view::npos) return std::nullopt;
    code += c;
    letters = code.size();
  }
  if (letters == 0) return std::nullopt;
  // Git writes an untracked or ignored file in both columns ("??", "!!"); one such letter beside a blank is
  // no status line (" ! [rejected]  main -> main" of a push).
  if (which == ColumnLayout::GitShort && (code.find_first_of("?!") != std::string::npos) && code[0] != code[1])
    return std::nullopt;
  code.resize(letters);
  std::string_view rest = line.substr(n + 1);
  if (!layout.fields_may_follow && is_blank(rest.front())) return std::nullopt;
  size_t content = 0;
  while (content < rest.size() && is_blank(rest[content])) ++content;
  if (content == rest.size()) return std::nullopt;
  return StatusColumns{std::move(code), rest};
}

bool foreign_status_columns(ColumnLayout which, std::string_view line) {
  bool foreign = false;
  size_t at = 0;
  for (size_t column = 0; column < layout_of(which).count; ++column) {
    if (at >= line.size()) return false;
    // A character's length from its lead byte; a stray continuation byte counts as one.
    const auto lead = static_cast<unsigned char>(line[at]);
    const size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    foreign = foreign || lead >= 0x80;
    at += len;
  }
  return foreign && at + 1 < line.size() && line[at] == ' ';
}

std::optional<StatusColumns> status_line_with_blank_column(VcsTool tool, std::string_view line) {
  auto with_blank = [](std::optional<StatusColumns> c) -> std::optional<StatusColumns> {
    if (c && c->code.find('.') != std::string::npos) return c;
    return std::nullopt;
  };
  switch (tool) {
    case VcsTool::Git: return with_blank(read_status_columns(ColumnLayout::GitShort, line));
    case VcsTool::Bzr: return with_blank(read_status_columns(ColumnLayout::BzrShort, line));
    case VcsTool::Svn:
      if (auto c = read_status_columns(ColumnLayout::SvnStatus, line)) return with_blank(std::move(c));
      return with_blank(read_status_columns(ColumnLayout::SvnUpdate, line));
    default: return std::nullopt;
  }
}

}  // namespace mossglint::plugins::vcs_kit

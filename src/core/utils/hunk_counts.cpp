/*
 * Turns a unified-diff hunk header into line counts and spends them as body lines arrive, so
 * callers can tell where the hunk stops. start checks the header's shape and fills one old count
 * per parent plus the new count. take checks each body line against the counts still left and
 * takes one from each side the line belongs to. The first "~" line of a one-parent hunk hands the
 * rest to take_word_diff, which counts whole lines of both sides instead. save and restore carry
 * an open hunk's state as comma-terminated numbers.
 */
#include "core/utils/hunk_counts.h"

#include <algorithm>

namespace mossglint::core::utils {
namespace {

// Reads "a[,b]" at `at` (b, or 1 when there is no ",b") and moves `at` past it; false when it is not there.
bool read_range(std::string_view s, size_t& at, uint32_t& count) {
  // Reads one decimal number and returns false as soon as it passes UINT32_MAX, so a later cast
  // cannot wrap; also false when no digit was read.
  auto digits = [&](uint64_t& value) {
    const size_t from = at;
    value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      value = value * 10 + static_cast<uint64_t>(s[at] - '0');
      if (value > UINT32_MAX) return false;
      ++at;
    }
    return at > from;
  };
  // The first number is the start line, read and dropped; only the count is kept, e.g. "12,3"
  // gives 3 and "12" gives 1.
  uint64_t v = 0;
  if (!digits(v)) return false;
  count = 1;
  if (at < s.size() && s[at] == ',') {
    ++at;
    if (!digits(v)) return false;
    count = static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace

bool HunkCounts::start(std::string_view h) {
  open_ = false;
  if (!may_be_header(h)) return false;
  size_t ats = 0;
  while (ats < h.size() && h[ats] == '@') ++ats;
  // The run of '@' sets the parent count: "@@" is one parent, "@@@" two; more than MAX_PARENTS + 1
  // '@' is refused.
  if (ats < 2 || ats - 1 > MAX_PARENTS) return false;
  const size_t parents = ats - 1;
  size_t at = ats;
  std::array<uint32_t, MAX_PARENTS> old{};
  for (size_t p = 0; p < parents; ++p) {
    if (h.substr(at, 2) != " -") return false;
    at += 2;
    if (!read_range(h, at, old[p])) return false;
  }
  if (h.substr(at, 2) != " +") return false;
  at += 2;
  uint32_t fresh = 0;
  if (!read_range(h, at, fresh)) return false;
  // After the "+" range comes one space, then exactly as many '@' as opened the header; text after
  // them, such as a function name, is allowed.
  if (at >= h.size() || h[at] != ' ') return false;
  ++at;
  for (size_t i = 0; i < ats; ++i, ++at)
    if (at >= h.size() || h[at] != '@') return false;
  // A longer closing run, as in "@@ -1 +1 @@@", is not a header.
  if (at < h.size() && h[at] == '@') return false;
  parents_ = static_cast<uint8_t>(parents);
  old_left_ = old;
  new_left_ = fresh;
  // Only the first parent's count is kept here: word diffs are read only for one-parent hunks.
  old_count_ = old[0];
  new_count_ = fresh;
  word_diff_ = false;
  common_piece_ = removed_piece_ = added_piece_ = false;
  open_ = true;
  return true;
}

// Spent once every count is zero; in a word diff only the remaining sides count.
bool HunkCounts::spent() const {
  if (word_diff_) return sides_left_ == 0;
  if (new_left_ > 0) return false;
  for (size_t p = 0; p < parents_; ++p)
    if (old_left_[p] > 0) return false;
  return true;
}

bool HunkCounts::take(std::string_view line) {
  if (!open_) return false;
  // Taken even when the counts are spent, and it uses up no count.
  if (!line.empty() && line[0] == '\\') return true;  // "\ No newline at end of file"
  // No line of a unified hunk starts with "~": from the first one on, the hunk is read as a word diff.
  if (parents_ == 1 && (word_diff_ || line == "~")) return take_word_diff(line);
  // Once spent, the next line is outside the hunk: this closes it and returns false.
  if (spent()) return open_ = false;
  // A line of the result has no "-" column; a line of parent p has "-" there, or blank there and no "-".
  bool minus = false;
  for (size_t p = 0; p < parents_; ++p) {
    const char c = p < line.size() ? line[p] : ' ';
    if (c != ' ' && c != '+' && c != '-') return open_ = false;
    minus = minus || c == '-';
  }
  // A line with no '-' column belongs to the result, so it needs a new count left.
  if (!minus && new_left_ == 0) return open_ = false;
  for (size_t p = 0; p < parents_; ++p) {
    const char c = p < line.size() ? line[p] : ' ';
    // For a "-" line the parents marked '-' lose a line; for any other line the parents marked ' '
    // do. With two parents, "+ " takes one from the new count and one from parent 1; "- " takes
    // one from parent 0 only.
    if ((minus ? c == '-' : c == ' ') && old_left_[p] == 0) return open_ = false;
  }
  // The piece flags are kept in line mode too, so a first "~" can judge the lines before it; an
  // empty line counts as common.
  common_piece_ = common_piece_ || (!minus && line.starts_with(' ')) || line.empty();
  removed_piece_ = removed_piece_ || minus;
  added_piece_ = added_piece_ || line.starts_with('+');
  if (!minus) --new_left_;
  for (size_t p = 0; p < parents_; ++p) {
    const char c = p < line.size() ? line[p] : ' ';
    if (minus ? c == '-' : c == ' ') --old_left_[p];
  }
  return true;
}

bool HunkCounts::take_word_diff(std::string_view line) {
  if (!word_diff_) {
    // The pieces before the first "~" were counted as lines; the count starts again from the header.
    word_diff_ = true;
    // Example: header "-1,2 +1,3" gives five sides left, however many lines were already taken.
    sides_left_ = uint64_t{old_count_} + new_count_;
  }
  if (line == "~") {
    // Example: the pieces " a", "-b" before "~" make a line of both sides and take 2; "-b" alone
    // takes 1.
    const uint64_t sides = common_piece_ || (removed_piece_ && added_piece_) ? 2 : 1;
    if (sides_left_ == 0) return open_ = false;
    // The min keeps the count from wrapping when a two-sided line meets only one side left.
    sides_left_ -= std::min(sides, sides_left_);
    common_piece_ = removed_piece_ = added_piece_ = false;
    return true;
  }
  // In word mode an empty line, or one that is not a piece, ends the hunk.
  if (sides_left_ == 0 || line.empty() || (line[0] != ' ' && line[0] != '+' && line[0] != '-')) return open_ = false;
  common_piece_ = common_piece_ || line[0] == ' ';
  removed_piece_ = removed_piece_ || line[0] == '-';
  added_piece_ = added_piece_ || line[0] == '+';
  return true;
}

bool file_header_like(std::string_view line) {
  static constexpr std::string_view PREFIXES[] = {"index ", "--- ", "+++ ", "old mode ", "new mode ", "new file mode ",
                                                  "deleted file mode ", "similarity index ", "dissimilarity index ",
                                                  "rename from ", "rename to ", "copy from ", "copy to ",
                                                  "Binary files "};
  for (std::string_view p : PREFIXES)
    if (line.starts_with(p)) return true;
  return false;
}

std::string HunkCounts::save() const {
  // A closed hunk saves as empty text, which restore turns back into a closed hunk.
  if (!open_) return {};
  std::string out;
  const auto put = [&](uint64_t v) { out.append(std::to_string(v)).push_back(','); };
  put(parents_);
  put(new_left_);
  for (size_t p = 0; p < parents_; ++p) put(old_left_[p]);
  // Flag bits: 1 word diff, 2 common piece, 4 removed piece, 8 added piece. A plain one-parent
  // hunk with 3 new and 2 old lines left saves as "1,3,2,0,0,5,4," when its header counts were 5
  // and 4.
  put((word_diff_ ? 1U : 0U) | (common_piece_ ? 2U : 0U) | (removed_piece_ ? 4U : 0U) | (added_piece_ ? 8U : 0U));
  put(sides_left_);
  put(old_count_);
  put(new_count_);
  return out;
}

HunkCounts HunkCounts::restore(std::string_view saved) {
  HunkCounts h;
  size_t at = 0;
  bool ok = true;
  // Reads one number, followed by a comma, and clamps it to `limit` instead of overflowing.
  // Missing digits or a missing comma clear `ok`. With limit 15, "99" gives 15.
  const auto get = [&](uint64_t limit) {
    uint64_t v = 0;
    const size_t from = at;
    for (; at < saved.size() && saved[at] >= '0' && saved[at] <= '9'; ++at)
      v = v > limit / 10 ? limit : std::min(v * 10 + static_cast<uint64_t>(saved[at] - '0'), limit);
    ok = ok && at > from && at < saved.size() && saved[at] == ',';
    ++at;
    return v;
  };
  // The parent count is clamped to MAX_PARENTS, so the loop below stays inside old_left_.
  h.parents_ = static_cast<uint8_t>(get(MAX_PARENTS));
  h.new_left_ = static_cast<uint32_t>(get(UINT32_MAX));
  for (size_t p = 0; p < h.parents_; ++p) h.old_left_[p] = static_cast<uint32_t>(get(UINT32_MAX));
  const uint64_t flags = get(15);
  h.word_diff_ = (flags & 1) != 0;
  h.common_piece_ = (flags & 2) != 0;
  h.removed_piece_ = (flags & 4) != 0;
  h.added_piece_ = (flags & 8) != 0;
  h.sides_left_ = get(UINT64_MAX);
  h.old_count_ = static_cast<uint32_t>(get(UINT32_MAX));
  h.new_count_ = static_cast<uint32_t>(get(UINT32_MAX));
  // A malformed text still fills the fields, but leaves the hunk closed.
  h.open_ = ok && h.parents_ > 0;
  return h;
}

}  // namespace mossglint::core::utils

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/observability/scope_probe.h"
#include "core/stream_reader/types.h"
#include "core/terminal/session.h"
#include "core/utils/hunk_counts.h"
#include "core/utils/text.h"

namespace mossglint::core::stream_reader {
namespace {

constexpr uint64_t MIN_CHUNK = 131072;   // 128 KiB
constexpr uint64_t MAX_CHUNK = 5242880;  // 5 MiB

size_t find_byte(std::string_view s, size_t from, char c) {
  if (from >= s.size()) return std::string_view::npos;
  const void* p = std::memchr(s.data() + from, c, s.size() - from);
  return p == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(p) - s.data());
}

bool is_utf8_boundary(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Body-like lines walked up from a cut before the header is searched for by its "@@" alone.
constexpr size_t HUNK_LOOKBACK_LINES = 2000;

std::string_view line_before_cr(std::string_view s, size_t from, size_t to) {
  std::string_view line = s.substr(from, to - from);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Whether a line could be a hunk's body line (a line that is not ends every hunk).
bool body_like(std::string_view line) {
  return line.empty() || line[0] == ' ' || line[0] == '+' || line[0] == '-' || line[0] == '\\';
}

// The start of the last line in [start, end) that begins with "@@", or nothing. Each line holding an '@' costs
// two searches, whatever else it holds.
std::optional<uint64_t> last_at_at_line(std::string_view s, uint64_t start, uint64_t end) {
  while (end > start) {
    const void* at = memrchr(s.data() + start, '@', end - start);
    if (at == nullptr) return std::nullopt;
    const uint64_t pos = static_cast<uint64_t>(static_cast<const char*>(at) - s.data());
    const void* nl = memrchr(s.data() + start, '\n', pos - start);
    const uint64_t line = nl == nullptr ? start : static_cast<uint64_t>(static_cast<const char*>(nl) - s.data()) + 1;
    if (line + 1 < s.size() && s[line] == '@' && s[line + 1] == '@') return line;
    end = line;
  }
  return std::nullopt;
}

// `hunk` fed the lines of [from, to) (whole lines); closed as soon as one does not fit.
void walk_hunk(std::string_view s, uint64_t from, uint64_t to, utils::HunkCounts& hunk) {
  for (uint64_t at = from; at < to && hunk.open();) {
    size_t nl = find_byte(s, at, '\n');
    const uint64_t end = nl == std::string_view::npos || nl >= to ? to : nl;
    if (!hunk.take(line_before_cr(s, at, end))) hunk.close();
    at = end + 1;
  }
}

// The hunk open at line start `cut` (its counts as the lines before `cut` left them), or a closed one.
// `carried` is the hunk open at `start`. Work: the body-like lines just above the cut, a byte search for "@@"
// past them, and the lines of the one hunk found, all within [start, cut).
utils::HunkCounts hunk_at(std::string_view s, uint64_t start, uint64_t cut, const utils::HunkCounts& carried) {
  utils::HunkCounts hunk;
  uint64_t end = cut;  // the line feed that ends the line looked at, plus one
  std::optional<uint64_t> header;
  for (size_t n = 0; n < HUNK_LOOKBACK_LINES && end > start; ++n) {
    const void* nl = end - 1 > start ? memrchr(s.data() + start, '\n', end - 1 - start) : nullptr;
    const uint64_t from = nl == nullptr ? start : static_cast<uint64_t>(static_cast<const char*>(nl) - s.data()) + 1;
    const std::string_view line = line_before_cr(s, from, end - 1);
    if (utils::HunkCounts::may_be_header(line)) {
      header = from;
      break;
    }
    if (!body_like(line)) return hunk;
    end = from;
  }
  if (!header && end > start) header = last_at_at_line(s, start, end);
  if (header) {
    const size_t nl = find_byte(s, *header, '\n');
    if (nl == std::string_view::npos || nl >= cut || !hunk.start(line_before_cr(s, *header, nl))) return hunk;
    walk_hunk(s, nl + 1, cut, hunk);
    return hunk;
  }
  if (!carried.open()) return hunk;
  hunk = carried;
  walk_hunk(s, start, cut, hunk);
  return hunk;
}

// Where the hunk open at line start `cut` ends (the start of its first line that is not), when that is
// within `bound`; otherwise nothing.
std::optional<uint64_t> hunk_end(std::string_view s, uint64_t cut, uint64_t bound, utils::HunkCounts hunk) {
  for (uint64_t at = cut; at < s.size();) {
    if (at > bound) return std::nullopt;
    const size_t nl = find_byte(s, at, '\n');
    const uint64_t to = nl == std::string_view::npos ? s.size() : nl;
    if (!hunk.take(line_before_cr(s, at, to))) return at;
    at = nl == std::string_view::npos ? s.size() : nl + 1;
  }
  return s.size() <= bound ? std::optional<uint64_t>(s.size()) : std::nullopt;
}

// Lines of a diff's file header after its "diff --git" line, up to its first hunk header.
constexpr size_t FILE_HEADER_LINES = 12;

// The start of the "diff --git" line whose file header the line start `cut` falls in (only header lines
// between them), when it lies after `start`; otherwise nothing. A chunk opening inside a file header would
// read as no diff, and the hunks after it would go to whatever plugin it read as.
std::optional<uint64_t> file_header_start(std::string_view s, uint64_t start, uint64_t cut) {
  uint64_t end = cut;  // the line feed that ends the line looked at, plus one
  for (size_t n = 0; n < FILE_HEADER_LINES && end > start; ++n) {
    const void* nl = end - 1 > start ? memrchr(s.data() + start, '\n', end - 1 - start) : nullptr;
    const uint64_t from = nl == nullptr ? start : static_cast<uint64_t>(static_cast<const char*>(nl) - s.data()) + 1;
    const std::string_view line = line_before_cr(s, from, end - 1);
    if (line.starts_with("diff --git ")) return from > start ? std::optional<uint64_t>(from) : std::nullopt;
    if (!utils::file_header_like(line)) return std::nullopt;
    end = from;
  }
  return std::nullopt;
}

// A chunk cut moves to the start of an output (a prompt line with a command, terminal::ends_output, the line read
// alone) within this many bytes before or after it, so an output is read in one chunk where it can be. Whatever the
// line is in its text (a printed file's "$ " line), the chunks' readings of their outputs carry on across the cut.
constexpr uint64_t OUTPUT_REACH = 32 * 1024;

// The starts of the lines in [from, to) that hold a byte every strict prompt holds ("$", "#", "%", ">", a chevron's
// or an arrow's first byte), in order: one byte search a mark over the span, so a cut in a text without prompts
// (a listing, a log) costs a few passes of a byte search and reads no line.
std::vector<uint64_t> marked_lines(std::string_view s, uint64_t from, uint64_t to) {
  std::vector<uint64_t> starts;
  for (const char mark : {'$', '#', '%', '>', '\xE2'}) {
    for (size_t at = find_byte(s.substr(0, to), from, mark); at != std::string_view::npos;
         at = find_byte(s.substr(0, to), at + 1, mark)) {
      const void* nl = at > from ? memrchr(s.data() + from, '\n', at - from) : nullptr;
      const uint64_t start = nl == nullptr ? from : static_cast<uint64_t>(static_cast<const char*>(nl) - s.data()) + 1;
      starts.push_back(start);
      const size_t end = find_byte(s.substr(0, to), at, '\n');  // the line's other marks are its own
      if (end == std::string_view::npos) break;
      at = end;
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// The start of the output line nearest before the line start `cut` (not below `lowest`, whose line is not read),
// else after it (below `highest`), within OUTPUT_REACH; `cut` itself when an output starts there.
std::optional<uint64_t> output_start(std::string_view s, uint64_t cut, uint64_t lowest, uint64_t highest) {
  const auto opens_at = [&](uint64_t from) {
    const size_t nl = find_byte(s, from, '\n');
    return nl != std::string_view::npos && terminal::ends_output(line_before_cr(s, from, nl));
  };
  const uint64_t from = std::max(lowest, cut > OUTPUT_REACH ? cut - OUTPUT_REACH : 0);
  const uint64_t to = std::min(highest, cut + OUTPUT_REACH);
  if (from >= to) return std::nullopt;
  const std::vector<uint64_t> starts = marked_lines(s, from, to);
  const auto after = std::lower_bound(starts.begin(), starts.end(), cut);
  if (after != starts.end() && *after == cut && opens_at(cut)) return cut;
  for (auto it = after; it != starts.begin();) {
    --it;
    if (*it > from && opens_at(*it)) return *it;  // the span's first line may have begun before it
  }
  for (auto it = after; it != starts.end(); ++it)
    if (*it > cut && opens_at(*it)) return *it;
  return std::nullopt;
}

}  // namespace

std::string StreamError::to_string() const {
  switch (kind) {
    case Kind::Io: return "E_STREAM_IO:" + detail;
    case Kind::Utf8: return "E_STREAM_UTF8:" + detail;
    case Kind::BinaryDetected: return "E_STREAM_BINARY_DETECTED";
    case Kind::InvalidPath: return "E_STREAM_INVALID_PATH";
    case Kind::UnsupportedEncoding: return "E_STREAM_UNSUPPORTED_ENCODING";
    case Kind::LineTooLong: return "E_STREAM_LINE_TOO_LONG";
    case Kind::InvalidArgument: return "E_STREAM_INVALID_ARGUMENT";
  }
  return "E_STREAM_INVALID_ARGUMENT";
}

std::optional<LineItem> LineIterator::next() {
  const size_t len = text_.size();
  if (position_ >= len) return std::nullopt;
  const size_t start = position_;
  size_t end;
  size_t k = find_byte(text_, start, '\n');
  if (k != std::string_view::npos) {
    end = k;
    if (end > start && text_[end - 1] == '\r') --end;
    position_ = k + 1;
  } else {
    size_t r = find_byte(text_, start, '\r');
    if (r != std::string_view::npos) {
      end = r;
      position_ = r + 1;
    } else {
      end = len;
      position_ = len;
    }
  }
  LineItem item{text_.substr(start, end - start), start, line_, nullptr};
  ++line_;
  return item;
}

StreamReader StreamReader::from_str(std::string_view text) {
  observability::ScopeProbe probe("stream_reader", "from_str");
  probe.add_field("input_bytes", static_cast<uint64_t>(text.size()));
  StreamReader r;
  r.text_ = text;
  return r;
}

StreamReader StreamReader::from_str_owned(std::string text) {
  observability::ScopeProbe probe("stream_reader", "from_str_owned");
  probe.add_field("input_bytes", static_cast<uint64_t>(text.size()));
  StreamReader r;
  r.owned_ = std::make_shared<const std::string>(std::move(text));
  r.text_ = *r.owned_;
  return r;
}

LineIterator StreamReader::iter_lines() const {
  observability::ScopeProbe probe("stream_reader", "iter_lines");
  probe.add_field("source_size", static_cast<uint64_t>(text_.size()));
  return LineIterator(text_);
}

std::vector<SliceInput> StreamReader::split_for_parallel(uint64_t pieces, bool number_lines,
                                                         std::vector<utils::HunkCounts>* open_hunks) const {
  std::vector<SliceInput> chunks;
  if (open_hunks != nullptr) open_hunks->clear();
  const std::string_view s = text_;
  const uint64_t len = s.size();
  if (len == 0) return chunks;
  uint64_t target = len / std::max<uint64_t>(pieces, 1);
  target = std::min(std::max(target, MIN_CHUNK), MAX_CHUNK);
  const uint64_t limit = 2 * target;

  uint64_t start = 0;
  uint64_t line = 1;
  utils::HunkCounts open;  // the hunk the chunk starting at `start` opens inside
  while (start < len) {
    const uint64_t guess = start + target;
    uint64_t cut;
    if (guess >= len) {
      cut = len;
    } else {
      uint64_t p;
      if (s[guess - 1] == '\n') {
        p = guess;
      } else {
        size_t nl = find_byte(s, guess, '\n');
        p = nl == std::string_view::npos ? len : nl + 1;
      }
      if (p >= len) {
        cut = len;
      } else if (p >= start + limit) {
        cut = p;
      } else {
        // Keep indented continuation lines (stack frames and the like) with the line above them.
        const uint64_t q = std::min(len, start + limit);
        uint64_t g = p;
        for (;;) {
          size_t nl = find_byte(s, g, '\n');
          uint64_t r = nl == std::string_view::npos ? len : nl;
          if (g == r || (r - g == 1 && s[g] == '\r')) {
            cut = g;
            break;
          }
          if (s[g] == ' ' || s[g] == '\t') {
            // The indented lines run to the text's end (its last line ended or not): no chunk is left of them alone.
            if (r + 1 >= len) {
              cut = len;
              break;
            }
            g = r + 1;
            if (g >= q) {
              cut = p;
              break;
            }
            continue;
          }
          cut = g;
          break;
        }
      }
    }
    // A cut falls between outputs where one is near; otherwise, a cut inside a diff hunk moves to the hunk's end
    // when that is near enough, or the next chunk is told which hunk it opens inside.
    bool at_output = false;
    if (cut > start && cut < len) {
      if (std::optional<uint64_t> output = output_start(s, cut, start + target / 2, std::min(len, start + limit))) {
        cut = *output;
        at_output = true;
      }
    }
    utils::HunkCounts next;
    if (!at_output && cut > start && cut < len) {
      next = hunk_at(s, start, cut, open);
      if (next.open()) {
        if (std::optional<uint64_t> end = hunk_end(s, cut, start + limit, next)) {
          cut = *end;
          next.close();
        }
      }
    }
    if (!at_output && cut > start && cut < len && !next.open()) {
      if (std::optional<uint64_t> header = file_header_start(s, start, cut)) cut = *header;
    }
    if (cut <= start) {
      uint64_t c = std::min(guess, len);
      while (c > start && !is_utf8_boundary(s, c)) --c;
      cut = c > start ? c : len;
      next.close();
    }
    if (open_hunks != nullptr) open_hunks->push_back(open);
    open = next;
    SliceInput chunk{s.substr(start, cut - start), start, number_lines ? line : 0, nullptr};
    if (number_lines) line += count_line_feeds(chunk.content);
    chunks.push_back(chunk);
    start = cut;
  }
  return chunks;
}

// Counted sixteen bytes a step: one search per line costs more than the bytes when lines are short (half the
// time on a log of 100-byte lines).
uint64_t count_line_feeds(std::string_view s) { return utils::count_byte(s, '\n'); }

}  // namespace mossglint::core::stream_reader

#include <algorithm>
#include <cstring>

#include "core/observability/scope_probe.h"
#include "core/stream_reader/types.h"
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

// A hunk's header is looked for this many lines above a cut at most: the slicer cuts longer runs anyway.
constexpr size_t HUNK_LOOKBACK_LINES = 2000;

std::string_view line_before_cr(std::string_view s, size_t from, size_t to) {
  std::string_view line = s.substr(from, to - from);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Where a cut at line start `cut` goes so that it splits no diff hunk: the end of the hunk it falls in, when
// that hunk's header lies in the body-like lines just above (not before `start`) and its end is within `bound`;
// otherwise `cut` itself.
uint64_t past_hunk(std::string_view s, uint64_t start, uint64_t cut, uint64_t bound) {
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
    if (!line.empty() && line[0] != ' ' && line[0] != '+' && line[0] != '-' && line[0] != '\\') return cut;
    end = from;
  }
  if (!header) return cut;
  utils::HunkCounts hunk;
  size_t nl = find_byte(s, *header, '\n');
  if (nl == std::string_view::npos || !hunk.start(line_before_cr(s, *header, nl))) return cut;
  for (uint64_t at = nl + 1; at < s.size();) {
    if (at > bound) return cut;
    nl = find_byte(s, at, '\n');
    const uint64_t to = nl == std::string_view::npos ? s.size() : nl;
    if (!hunk.take(line_before_cr(s, at, to))) return std::max(at, cut);
    at = nl == std::string_view::npos ? s.size() : nl + 1;
  }
  return s.size() <= bound ? s.size() : cut;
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

std::vector<SliceInput> StreamReader::split_for_parallel(uint64_t pieces, bool number_lines) const {
  std::vector<SliceInput> chunks;
  const std::string_view s = text_;
  const uint64_t len = s.size();
  if (len == 0) return chunks;
  uint64_t target = len / std::max<uint64_t>(pieces, 1);
  target = std::min(std::max(target, MIN_CHUNK), MAX_CHUNK);
  const uint64_t limit = 2 * target;

  uint64_t start = 0;
  uint64_t line = 1;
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
            if (r == len) {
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
    if (cut > start && cut < len) cut = past_hunk(s, start, cut, start + limit);
    if (cut <= start) {
      uint64_t c = std::min(guess, len);
      while (c > start && !is_utf8_boundary(s, c)) --c;
      cut = c > start ? c : len;
    }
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

#include <algorithm>
#include <cstring>

#include "core/observability/scope_probe.h"
#include "core/stream_reader/types.h"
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

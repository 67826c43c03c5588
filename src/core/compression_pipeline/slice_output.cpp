#include "core/compression_pipeline/slice_output.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/utils/text.h"

namespace mossglint::core::compression_pipeline {
namespace {

std::string crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

bool needs_crlf(std::string_view s) {
  for (size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', nl + 1))
    if (nl == 0 || s[nl - 1] != '\r') return true;
  return false;
}

}  // namespace

bool is_unchanged(const plugin_dispatcher::CompressResult& result, const text_slicer::Slice& slice) {
  if (result.tokens.size() != 1) return false;
  const auto* text = result.tokens.front().as_text();
  return text != nullptr && text->str() == slice.text;
}

bool ends_with_line_feed(const std::vector<compression::Token>& tokens) {
  if (tokens.empty()) return false;
  const auto* text = tokens.back().as_text();
  return text != nullptr && !text->empty() && text->str().back() == '\n';
}

bool uses_crlf(std::string_view text, size_t first, size_t end) {
  std::string_view span = text.substr(first, end - first);
  size_t nl = span.find('\n');
  if (nl == std::string_view::npos) return text.substr(end).starts_with("\r\n");
  for (; nl != std::string_view::npos; nl = span.find('\n', nl + 1))
    if (nl == 0 || span[nl - 1] != '\r') return false;
  return true;
}

void to_crlf(std::vector<compression::Token>& tokens) {
  using compression::Token;
  for (Token& token : tokens) {
    if (auto* t = token.get_if<Token::Text>()) {
      if (needs_crlf(t->text.str())) t->text = compression::TokenText(crlf(t->text.str()));
    } else if (auto* m = token.get_if<Token::Marker>()) {
      if (needs_crlf(m->value.str())) m->value = compression::TokenText(crlf(m->value.str()));
    }
  }
}

namespace {

// Every "\n" in the Text and Marker tokens becomes "\r" (tokens become owned).
void to_lone_cr(std::vector<compression::Token>& tokens) {
  using compression::Token;
  auto swap_ends = [](compression::TokenText& t) {
    if (t.str().find('\n') == std::string_view::npos) return;
    std::string s(t.str());
    std::replace(s.begin(), s.end(), '\n', '\r');
    t = compression::TokenText(std::move(s));
  };
  for (Token& token : tokens) {
    if (auto* t = token.get_if<Token::Text>()) swap_ends(t->text);
    else if (auto* m = token.get_if<Token::Marker>()) swap_ends(m->value);
  }
}

void drop_final_line_feed(std::vector<compression::Token>& tokens) {
  if (!ends_with_line_feed(tokens)) return;
  auto* t = tokens.back().get_if<compression::Token::Text>();
  std::string_view s = t->text.str();
  if (s.size() == 1) {
    tokens.pop_back();
    return;
  }
  if (t->text.is_view()) {
    t->text = compression::TokenText::view(s.substr(0, s.size() - 1));
  } else {
    std::string owned = std::move(t->text).take();
    owned.pop_back();
    t->text = compression::TokenText(std::move(owned));
  }
}

// Line feeds in the tokens that can carry them; none when a token kind could hide some.
std::optional<size_t> count_line_feeds(const std::vector<compression::Token>& tokens) {
  using compression::Token;
  size_t n = 0;
  for (const Token& token : tokens) {
    std::string_view s;
    if (const auto* t = token.get_if<Token::Text>()) s = t->text.str();
    else if (const auto* m = token.get_if<Token::Marker>()) s = m->value.str();
    else if (token.get_if<Token::DictRef>() != nullptr) continue;
    else return std::nullopt;
    n += utils::count_byte(s, '\n');
  }
  return n;
}

std::string with_line_ends(std::string_view s, const std::vector<std::string_view>& ends, size_t& next) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\n') out.append(ends[next++]);
    else out.push_back(c);
  }
  return out;
}

// For lines the plugin joined, split or dropped: the end of each output line that repeats an input line as
// written (matched in order, each input line once), "\n" for the others; none when a token kind could hide
// line feeds.
std::optional<std::vector<std::string_view>> ends_of_kept_lines(const std::vector<compression::Token>& tokens,
                                                                std::string_view text, LineSpans lines) {
  using compression::Token;
  // Input lines by text, each with its indexes in input order.
  std::unordered_map<std::string_view, std::vector<size_t>> by_text;
  by_text.reserve(lines.size());
  for (size_t k = 0; k + 1 < lines.size(); ++k) by_text[text.substr(lines[k].first, lines[k].second)].push_back(k);
  std::unordered_map<std::string_view, size_t> used;  // per text, how many of its indexes are behind the cursor
  std::vector<std::string_view> ends;
  size_t cursor = 0;  // the next input line a match may take
  std::string line;
  bool opaque = false;  // the line holds a dictionary token: it repeats no input line as written
  auto close_line = [&] {
    std::string_view end = "\n";
    if (auto it = by_text.find(line); !opaque && it != by_text.end()) {
      const std::vector<size_t>& at = it->second;
      size_t& i = used[it->first];
      while (i < at.size() && at[i] < cursor) ++i;
      if (i < at.size()) {
        const size_t k = at[i];
        const uint64_t stop = lines[k].first + lines[k].second;
        end = text.substr(stop, lines[k + 1].first - stop);
        cursor = k + 1;
      }
    }
    ends.push_back(end);
    line.clear();
    opaque = false;
  };
  for (const Token& token : tokens) {
    std::string_view s;
    if (const auto* t = token.get_if<Token::Text>()) s = t->text.str();
    else if (const auto* m = token.get_if<Token::Marker>()) s = m->value.str();
    else if (token.get_if<Token::DictRef>() != nullptr) {
      opaque = true;
      continue;
    } else {
      return std::nullopt;
    }
    for (char c : s) {
      if (c == '\n') close_line();
      else line.push_back(c);
    }
  }
  return ends;
}

}  // namespace

void restore_line_ends(std::vector<compression::Token>& tokens, std::string_view text, uint64_t first, uint64_t end,
                       LineSpans lines, std::string_view joined) {
  using compression::Token;
  drop_final_line_feed(tokens);
  std::vector<std::string_view> ends;
  bool mapped = !lines.empty() && lines.front().first == first &&
                lines.back().first + lines.back().second == end &&
                utils::count_byte(joined, '\n') + 1 == lines.size();
  if (mapped) {
    ends.reserve(lines.size());
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
      const uint64_t stop = lines[k].first + lines[k].second;
      ends.push_back(text.substr(stop, lines[k + 1].first - stop));
    }
    auto feeds = count_line_feeds(tokens);
    mapped = feeds && *feeds == ends.size();
    // The usual case: every line ends with "\n", as the output already does.
    if (mapped && std::all_of(ends.begin(), ends.end(), [](std::string_view e) { return e == "\n"; })) return;
  }
  if (!mapped) {
    // Lines joined or split by the plugin: one end the slice used throughout still stands for every line.
    if (!ends.empty() && std::all_of(ends.begin(), ends.end(), [](std::string_view e) { return e == "\r"; })) {
      to_lone_cr(tokens);
      return;
    }
    if (uses_crlf(text, first, end)) {
      to_crlf(tokens);
      return;
    }
    // Mixed ends (a diff of a CRLF file under LF headers): each line kept as written keeps its own end.
    if (ends.empty() || std::all_of(ends.begin(), ends.end(), [](std::string_view e) { return e == "\n"; })) return;
    auto kept = ends_of_kept_lines(tokens, text, lines);
    if (!kept) return;
    ends = std::move(*kept);
  }
  size_t next = 0;
  for (Token& token : tokens) {
    if (auto* t = token.get_if<Token::Text>()) {
      if (t->text.str().find('\n') != std::string_view::npos) t->text = compression::TokenText(with_line_ends(t->text.str(), ends, next));
    } else if (auto* m = token.get_if<Token::Marker>()) {
      if (m->value.str().find('\n') != std::string_view::npos) m->value = compression::TokenText(with_line_ends(m->value.str(), ends, next));
    }
  }
}

uint64_t past_line_end(std::string_view text, uint64_t end) {
  uint64_t at = end;
  while (at < text.size() && text[at] == '\r') ++at;
  return at < text.size() && text[at] == '\n' ? at + 1 : end;
}

}  // namespace mossglint::core::compression_pipeline

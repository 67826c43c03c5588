#include "plugins/kit/signal_lines.h"

#include "plugins/kit/saturating.h"

namespace mossglint::plugins::kit {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at `at`, ASCII case ignored.
bool word_at(std::string_view line, size_t at, std::string_view word) {
  if (line.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(line[at + i]) != word[i]) return false;
  return true;
}

}  // namespace

bool has_error_signal(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    switch (lower(line[i])) {
      case 'e':
        if (word_at(line, i, "error") || word_at(line, i, "exception")) return true;
        break;
      case 'f':
        if (word_at(line, i, "failed") || word_at(line, i, "failure") || word_at(line, i, "fatal")) return true;
        break;
      case 'p':
        if (word_at(line, i, "panic")) return true;
        break;
      case 't':
        if (word_at(line, i, "traceback")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

void DistinctLines::add(std::string_view line) {
  auto [it, added] = index_.try_emplace(std::string(line), lines_.size());
  if (added) {
    lines_.emplace_back(std::string(line), 1);
  } else {
    uint64_t& n = lines_[it->second].second;
    n = saturating_add<uint64_t>(n, 1);
  }
}

void DistinctLines::append_to(std::string& out) const {
  for (const auto& [line, n] : lines_) {
    out.append(line);
    if (n > 1) out.append(" [x").append(std::to_string(n)).push_back(']');
    out.push_back('\n');
  }
}

void DistinctLines::append_to(std::vector<std::string>& out) const {
  for (const auto& [line, n] : lines_) {
    out.push_back(line);
    if (n > 1) out.back().append(" [x").append(std::to_string(n)).push_back(']');
  }
}

}  // namespace mossglint::plugins::kit

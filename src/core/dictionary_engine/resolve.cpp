#include "core/dictionary_engine/dictionary.h"

#include "core/dictionary_engine/token.h"

namespace mossglint::core::dictionary_engine {
namespace {

constexpr int MAX_PASSES = 10;

thread_local bool budget_active = false;
thread_local uint64_t budget_left = 0;

// Charges `grown` added bytes; throws when the thread's budget is spent.
void charge(uint64_t grown) {
  if (!budget_active) return;
  if (grown > budget_left) throw ExpansionLimitExceeded();
  budget_left -= grown;
}

const std::string* lookup(const StringMap& map, std::string_view token) {
  auto it = map.find(token);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

ExpansionBudget::ExpansionBudget(uint64_t bytes) : previous_(budget_left), previous_active_(budget_active) {
  budget_active = true;
  budget_left = bytes;
}

ExpansionBudget::~ExpansionBudget() {
  budget_active = previous_active_;
  budget_left = previous_;
}

std::optional<std::string> Dictionary::resolve_one_level(std::string_view token) const {
  const std::string* found = find_one_level(token);
  if (found == nullptr) return std::nullopt;
  return *found;
}

const std::string* Dictionary::find_one_level(std::string_view token) const {
  if (token.size() < 2 || token.front() != '$') return nullptr;
  if (token.starts_with("$PK")) return lookup(packages, token);
  if (token.starts_with("$P")) return lookup(paths, token);
  if (token.starts_with("$D")) return lookup(directories, token);
  if (token.starts_with("$M")) {
    if (!macros_by_id.empty()) {
      const auto parsed = parse_token(token);
      if (parsed && parsed->kind == TokenKind::Macro) {
        if (const std::string* found = macros_by_id.find(parsed->id)) return found;
      }
    }
    return lookup(macros, token);
  }
  if (token.starts_with("$C")) return lookup(flags, token);
  return nullptr;
}

std::string Dictionary::resolve_recursive(std::string_view text) const {
  std::string current(text);
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    if (current.find('$') == std::string::npos) return current;
    std::string next;
    next.reserve(current.size());
    bool changed = false;
    size_t i = 0;
    while (i < current.size()) {
      size_t dollar = current.find('$', i);
      if (dollar == std::string::npos) {
        next.append(current, i, std::string::npos);
        break;
      }
      next.append(current, i, dollar - i);
      size_t end = token_end(current, dollar);
      std::string_view token = std::string_view(current).substr(dollar, end - dollar);
      if (const std::string* found = find_one_level(token)) {
        charge_substitution(token, *found);
        next += *found;
        changed = true;
      } else {
        next += token;
      }
      i = end;
    }
    if (!changed) return current;
    current = std::move(next);
  }
  return current;
}

void charge_expansion(uint64_t bytes) { charge(bytes); }

uint64_t expansion_budget_left() { return budget_active ? budget_left : UINT64_MAX; }

void charge_substitution(std::string_view token, std::string_view found) {
  if (found.size() > token.size()) charge(found.size() - token.size());
}

const std::string& Dictionary::expand_found(std::string_view token, const std::string& found, std::string& holder) const {
  charge_substitution(token, found);
  if (found.find('$') == std::string::npos) return found;
  holder = resolve_recursive(found);
  return holder;
}

std::optional<std::string> Dictionary::resolve(std::string_view token) const {
  const std::string* found = find_one_level(token);
  if (found == nullptr) return std::nullopt;
  std::string holder;
  const std::string& expanded = expand_found(token, *found, holder);
  if (&expanded == found) return *found;
  return holder;
}

std::string Dictionary::resolve_or_self(std::string_view text) const {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  return resolve_recursive(text);
}

}  // namespace mossglint::core::dictionary_engine

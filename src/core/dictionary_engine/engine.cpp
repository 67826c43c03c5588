#include "core/dictionary_engine/engine.h"

#include <algorithm>
#include <vector>

namespace mossglint::core::dictionary_engine {

namespace {

// The last '/' or '\\' of `path`, read from the end: a file name is short, the directory before it long.
size_t last_separator(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;)
    if (path[i] == '/' || path[i] == '\\') return i;
  return std::string_view::npos;
}

// The part of `path` that the readable rule hands to the manager: the directory part, or the whole path when
// it ends in a separator or has no directory part. Empty for "" and texts starting with "$", which stay.
std::string_view readable_head(std::string_view path) {
  if (path.empty() || path.front() == '$') return {};
  const bool dir_only = path.back() == '/' || path.back() == '\\';
  const size_t cut = dir_only ? std::string_view::npos : last_separator(path);
  return cut == std::string_view::npos || cut == 0 ? path : path.substr(0, cut);
}

}  // namespace

bool append_readable_path_token(DictionaryManager& manager, std::string_view path, std::string& out) {
  const std::string_view head = readable_head(path);
  if (head.empty()) return false;
  const std::string token = manager.get_or_add_path(head);
  if (token == head) return false;
  out.append(token).append(path.substr(head.size()));
  return true;
}

bool ReadablePathTokens::append(std::string_view path, std::string& out) {
  const std::string_view head = readable_head(path);
  if (head.empty()) return false;
  if (!asked_ || head != head_) {
    token_ = manager_.get_or_add_path(head);
    head_.assign(head);
    asked_ = true;
  }
  if (token_ == head) return false;
  out.append(token_).append(path.substr(head.size()));
  return true;
}

std::string to_readable_path_token(DictionaryManager& manager, std::string_view path) {
  std::string out;
  if (!append_readable_path_token(manager, path, out)) return std::string(path);
  return out;
}

DictionaryEngine::DictionaryEngine() : manager(DictionaryManager::create()) {}

std::string DictionaryEngine::add_package(std::string_view name) const {
  return manager ? manager->get_or_add_package(name) : std::string(name);
}

std::string DictionaryEngine::add_macro(std::string_view text) const {
  return manager ? manager->get_or_add_macro(text) : std::string(text);
}

std::string DictionaryEngine::add_path_layered(std::string_view path) const {
  return manager ? to_readable_path_token(*manager, path) : std::string(path);
}

std::string DictionaryEngine::skeletonize_path(std::string_view token) const {
  if (token.size() < 2 || !token.starts_with("$P") || !manager) return std::string(token);
  auto stored = manager->path_text(token);
  if (!stored) return std::string(token);
  std::string path = std::move(*stored);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t first = path.find('/');
  if (first == std::string::npos) return std::string(token);
  size_t last = path.rfind('/');
  if (first == last) return std::string(token);  // two segments
  std::string out = path.substr(0, first);
  out += "/.../";
  out.append(path, last + 1, std::string::npos);
  return out;
}

}  // namespace mossglint::core::dictionary_engine

#include "core/dictionary_engine/engine.h"

#include <algorithm>
#include <vector>

namespace mossglint::core::dictionary_engine {

std::string to_readable_path_token(DictionaryManager& manager, std::string_view path) {
  if (path.empty()) return manager.get_or_add_path(path);
  if (path.front() == '$') return std::string(path);
  if (path.back() == '/' || path.back() == '\\') return manager.get_or_add_path(path);
  size_t slash = path.rfind('/');
  size_t backslash = path.rfind('\\');
  size_t cut;
  if (slash == std::string_view::npos)
    cut = backslash;
  else if (backslash == std::string_view::npos)
    cut = slash;
  else
    cut = std::max(slash, backslash);
  if (cut == std::string_view::npos || cut == 0) return manager.get_or_add_path(path);
  std::string out = manager.get_or_add_path(path.substr(0, cut));
  out.append(path.substr(cut));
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

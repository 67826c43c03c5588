// The dictionary handle lent to plugins for each slice. Every token it returns comes from `manager`, the
// call's shared DictionaryManager; without a manager every operation returns its input unchanged.
// One engine is used by one thread at a time; the manager behind it is shared and thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/dictionary_manager/dictionary_manager.h"

namespace mossglint::core::dictionary_engine {

using dictionary_manager::DictionaryManager;

// The readable path rule: only the directory part becomes a "$P" token, the file name stays in clear
// ("/home/build/project/src/main.rs" -> "$P1/main.rs"). Texts already starting with "$" come back unchanged,
// as do paths whose directory part is under 10 bytes. A path ending in a separator, or with no directory
// part, is tokenised whole (when it has 10 bytes or more).
std::string to_readable_path_token(DictionaryManager& manager, std::string_view path);
// The same appended to `out`; false, with nothing appended, when the rule leaves `path` as it is.
bool append_readable_path_token(DictionaryManager& manager, std::string_view path, std::string& out);

// append_readable_path_token for a run of paths, remembering the last directory part and its token: the paths
// of a listing mostly share their directory with the one before, and the manager answers a text the same way
// every time. For one caller on one thread, over a span in which the manager is not emptied.
class ReadablePathTokens {
 public:
  explicit ReadablePathTokens(DictionaryManager& manager) : manager_(manager) {}
  bool append(std::string_view path, std::string& out);

 private:
  DictionaryManager& manager_;
  bool asked_ = false;
  std::string head_;   // the last directory part handed to the manager
  std::string token_;  // its answer
};

struct DictionaryEngine {
  // An engine with a new manager of its own.
  DictionaryEngine();
  explicit DictionaryEngine(std::shared_ptr<DictionaryManager> shared) : manager(std::move(shared)) {}

  // "$PK" token of a name; names under 5 bytes unchanged.
  std::string add_package(std::string_view name) const;
  // "$M" token of a text; texts under 10 bytes unchanged.
  std::string add_macro(std::string_view text) const;
  // to_readable_path_token on the manager.
  std::string add_path_layered(std::string_view path) const;
  // A "$P" token to "first/.../last" of its path (after turning "\" into "/"); anything else, or a path of
  // at most two segments, comes back unchanged.
  std::string skeletonize_path(std::string_view token) const;

  std::shared_ptr<DictionaryManager> manager;
};

}  // namespace mossglint::core::dictionary_engine

// Line walks of this plugin: lines end at "\n", one "\r" right before it goes with it, and a final "\n" starts
// no further line (a lone "\r" at the very end stays on its line).
#pragma once

#include <string_view>

namespace mossglint::plugins::vcs_plugin {

// Calls f(line) for each line until f returns true; true when it did.
template <typename F>
bool any_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (f(line)) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

// Calls f(line) for every line.
template <typename F>
void each_line(std::string_view text, F&& f) {
  any_line(text, [&](std::string_view line) {
    f(line);
    return false;
  });
}

}  // namespace mossglint::plugins::vcs_plugin

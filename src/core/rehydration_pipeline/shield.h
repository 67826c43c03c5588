// Lines of an input that decompress would rewrite although no plugin wrote them: a plugin's marker syntax
// ("$JST|...", "$SYS|...", "$S|5", a "$YAML|" line) or the pipeline's own forms ("$PL ", "$FL", "// [FUZZY_DUP]")
// in the user's text, such as a pasted result. Compress carries each such line in a Marker token, whose value
// decompress writes as it stands, out of every restorer's and the pipeline forms' reach; as the reserved ids do
// for dictionary tokens the user wrote. Inputs holding no such line give the results they always gave.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::rehydration_pipeline {

class LineShield {
 public:
  // `plugins` must outlive the shield. Its restorers are made on the first line that needs them; one shield
  // serves one thread.
  explicit LineShield(const plugin_dispatcher::PluginList& plugins);
  ~LineShield();
  LineShield(const LineShield&) = delete;
  LineShield& operator=(const LineShield&) = delete;

  // A quick look at the text whose lines come next (in order, as views of it): false when none can be claimed.
  bool look_at(std::string_view text);
  // Whether decompress could rewrite `line` (a line of the text looked at, given with its end) on its own: a
  // plugin's restorer or decompress changes it, opens a block with it, or it holds a pipeline form. Tokens in it
  // never resolve (the ids the user wrote are never minted), so they are judged with an empty dictionary.
  bool claims(std::string_view line);

 private:
  struct Stage {
    const plugin_dispatcher::Plugin* plugin;
    std::unique_ptr<plugin_dispatcher::LineRestorer> restorer;  // null: the plugin's decompress is asked
  };
  const plugin_dispatcher::PluginList& plugins_;
  std::vector<Stage> stages_;
  bool ready_ = false;
  std::string_view text_;  // the text looked at
  size_t fuzzy_ = 0;       // the next fuzzy-duplicate marker in it at or after the lines asked about, or npos
};

}  // namespace mossglint::core::rehydration_pipeline

// Lines of an input that decompress would rewrite although no plugin wrote them: a plugin's marker syntax
// ("$JST|...", "$SYS|...", "$S|5", a "$YAML|" line) or the pipeline's own forms ("$PL ", "$FL", "// [FUZZY_DUP]")
// in the user's text, such as a pasted result. Compress carries each such line in a Marker token, whose value
// decompress writes as it stands, out of every restorer's and the pipeline forms' reach; as the reserved ids do
// for dictionary tokens the user wrote. Inputs holding no such line give the results they always gave.
// The same judge serves the dispatcher for the lines a plugin writes (`foreign`): text that only becomes marker
// syntax through a plugin's rewrite (escape codes stripped, an escaped "$" decoded) is carried the same way.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::rehydration_pipeline {

class LineShield final : public plugin_dispatcher::ForeignMarkers {
 public:
  // `plugins` must outlive the shield. Its restorers are made on the first line that needs them; one shield
  // serves one thread.
  explicit LineShield(const plugin_dispatcher::PluginList& plugins);
  ~LineShield();
  LineShield(const LineShield&) = delete;
  LineShield& operator=(const LineShield&) = delete;

  // A quick look at the text whose lines come next (in order, as views of it): false when none can be claimed.
  bool look_at(std::string_view text);
  // Whether the text looked at holds a pipeline marker: the line that holds it is claimed.
  bool holds_marker() const { return marked_; }
  // Whether decompress could rewrite `line` (a line of the text looked at, given with its end) on its own: a
  // plugin's restorer or decompress changes it, opens a block with it, or it holds a pipeline form. Tokens in it
  // never resolve (the ids the user wrote are never minted), so they are judged with an empty dictionary.
  bool claims(std::string_view line);
  // Whether decompress would rewrite `line`, which `writer` wrote, through another plugin's markers or the
  // pipeline's forms and not through the writer's own (see ForeignMarkers).
  size_t next_candidate(std::string_view text, size_t from) override;
  bool foreign(std::string_view line, std::span<const plugin_dispatcher::Plugin* const> writers,
               bool writer_tags) override;

 private:
  struct Stage {
    const plugin_dispatcher::Plugin* plugin;
    std::unique_ptr<plugin_dispatcher::LineRestorer> restorer;  // null: the plugin's decompress is asked
  };
  // Every plugin whose decompress may change a text with an empty dictionary, made on first use.
  std::vector<Stage>& stages();
  // Whether the stage's plugin changes `line` or opens a block with it.
  static bool rewrites(Stage& s, std::string_view line);
  const plugin_dispatcher::PluginList& plugins_;
  std::vector<Stage> stages_;
  bool ready_ = false;
  std::string_view text_;  // the text looked at
  std::vector<size_t> live_;  // the stages whose plugin may decompress text_ at all, once filtered_
  bool filtered_ = false;     // live_ is known
  size_t asked_ = 0;        // what the lines of text_ asked about so far cost (see claims)
  size_t fuzzy_ = 0;       // the next fuzzy-duplicate marker in it at or after the lines asked about, or npos
  bool marked_ = false;    // text_ holds a fuzzy-duplicate marker
  std::string_view candidates_;  // the text next_candidate was last asked about
  size_t candidate_from_ = 0;
  size_t fuzzy_candidate_ = 0;  // its next fuzzy-duplicate marker at or after candidate_from_, or npos
};

}  // namespace mossglint::core::rehydration_pipeline

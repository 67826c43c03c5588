// The walk of the line-wise restorers over the rebuilt text. Takes the restorers of the plugins that restore line
// by line, in registry order, and the text in pieces of whole lines; each line goes through them in turn and a
// rebuilt line (now several, or none) goes on to the later ones only, so the result is what whole-text passes in
// registry order give, without a copy per plugin. Only lines holding a "$" are offered, plus every line while a
// block restorer has a block open. Restorers keep their state from piece to piece; `at_rest` says when a fresh
// walk would give the same lines.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/plugin_dispatcher/types.h"

namespace mossglint::core::rehydration_pipeline {

// The line-wise plugins (in registry order) over a text given in pieces of whole lines: each line goes
// through the plugins in turn, and a rebuilt line (which may now be several, or none) goes on to the later
// ones only, just as whole-text passes one after another would see it. Restorers keep their state from one
// piece to the next. Only lines holding a "$" are offered, except to restorers that see every line.
class LineWalk {
 public:
  struct Stage {
    const plugin_dispatcher::Plugin* plugin;
    std::unique_ptr<plugin_dispatcher::LineRestorer> restorer;
  };

  explicit LineWalk(std::vector<Stage> stages);

  bool empty() const { return stages_.empty(); }
  // The plugin that rebuilt the latest changed line, for messages.
  const plugin_dispatcher::Plugin* last() const { return last_; }

  // `text` (whole lines, or the end of the text) restored, appended to `out` (a string, or what has its append).
  template <typename Out>
  void run(std::string_view text, Out& out) { feed(text, 0, out); }
  // No restorer carries anything on to the next line: a fresh walk from here gives the same lines.
  bool at_rest() const { return !plain_lines_wanted(); }

 private:
  bool plain_lines_wanted() const {
    for (const plugin_dispatcher::LineRestorer* w : watchers_)
      if (w->wants_plain_lines()) return true;
    return false;
  }

  // f(line) for the lines holding a "$", and for every line while a restorer wants lines without one.
  template <typename F>
  void for_each_offered_line(std::string_view text, F&& f) {
    for (size_t pos = 0; pos < text.size();) {  // pos starts a line
      size_t start = pos;
      if (!plain_lines_wanted()) {
        const size_t hit = text.find('$', pos);
        if (hit == std::string_view::npos) return;
        const size_t before = text.rfind('\n', hit);
        start = before == std::string_view::npos || before < pos ? pos : before + 1;
      }
      const size_t nl = text.find('\n', start);
      const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      f(text.substr(start, end - start));
      pos = end;
    }
  }

  // The first stage from `stage` on that rebuilds `line` (its index left in `stage`): the rebuilt line, or nothing.
  // With `into`, a stage that writes into the output itself appends its line there (after `before_write`), and
  // `wrote` is set.
  template <typename BeforeWrite>
  std::optional<std::string> restore_from(std::string_view line, size_t& stage, std::string* into, bool& wrote,
                                          BeforeWrite&& before_write) {
    const bool dollar = line.find('$') != std::string_view::npos;
    for (; stage < stages_.size(); ++stage) {
      Stage& s = stages_[stage];
      if (!dollar && !s.restorer->wants_plain_lines()) continue;
      if (!line.starts_with(traits_[stage].prefix)) continue;  // the cheapest test first: it rebuilds no such line
      // Written into the output where it stays there: a line that a later restorer must see (one inside an open
      // block) is handed on instead of being written and copied back out.
      if (traits_[stage].into && into != nullptr && !later_wants_plain_lines(stage) && s.restorer->into_suits(line)) {
        before_write();
        if (s.restorer->restore_into(line, *into)) {
          wrote = true;
          return std::nullopt;
        }
        continue;
      }
      if (auto rebuilt = s.restorer->restore(line)) return rebuilt;
    }
    return std::nullopt;
  }

  // Whether a stage after `stage` may rebuild a line without a "$".
  bool later_wants_plain_lines(size_t stage) const {
    for (size_t s : watcher_stages_)
      if (s > stage && stages_[s].restorer->wants_plain_lines()) return true;
    return false;
  }

  // The lines of `text` through the stages from `first` on, appended to `out`.
  template <typename Out>
  void feed(std::string_view text, size_t first, Out& out) {
    size_t pending = 0;  // start of the text not yet written to `out`
    for_each_offered_line(text, [&](std::string_view line) {
      size_t stage = first;
      const size_t at = static_cast<size_t>(line.data() - text.data());
      bool wrote = false;
      size_t mark = 0;
      std::optional<std::string> rebuilt = restore(line, stage, out, wrote, mark, [&] {
        out.append(text.substr(pending, at - pending));
        pending = at;
      });
      if (!wrote && !rebuilt) return;
      last_ = stages_[stage].plugin;
      if (!wrote) out.append(text.substr(pending, at - pending));
      pending = at + line.size();
      if (wrote) {
        written_on(stage, mark, out);
        return;
      }
      carry(std::move(*rebuilt), stage + 1, out);
    });
    out.append(text.substr(pending));
  }

  // A rebuilt text through the stages from `stage` on. A single line is carried from stage to stage, each rebuilt
  // form taking the place of the one before, so a line of a gigabyte is held at most twice at any time.
  template <typename Out>
  void carry(std::string line, size_t stage, Out& out) {
    for (;;) {
      const size_t nl = line.find('\n');
      if (nl != std::string::npos && nl + 1 < line.size()) {  // several lines
        feed(line, stage, out);
        return;
      }
      if (line.empty()) return;
      if (!plain_lines_wanted() && line.find('$') == std::string::npos) {  // offered to no stage
        out.append(line);
        return;
      }
      bool wrote = false;
      size_t mark = 0;
      std::optional<std::string> rebuilt = restore(line, stage, out, wrote, mark, [] {});
      if (!wrote && !rebuilt) {
        out.append(line);
        return;
      }
      last_ = stages_[stage].plugin;
      if (wrote) {
        std::string().swap(line);
        written_on(stage, mark, out);
        return;
      }
      line = std::move(*rebuilt);
      ++stage;
    }
  }

  // The first stage from `stage` on that rebuilds `line` (its index left in `stage`): the rebuilt line; or, for a
  // stage that writes into a string output itself, nothing with `wrote` set and the line written from `mark` on
  // (after `before_write`).
  template <typename Out, typename BeforeWrite>
  std::optional<std::string> restore(std::string_view line, size_t& stage, Out& out, bool& wrote, size_t& mark,
                                     BeforeWrite&& before_write) {
    if constexpr (std::is_same_v<Out, std::string>) {
      return restore_from(line, stage, &out, wrote, [&] {
        before_write();
        mark = out.size();
      });
    } else {
      return restore_from(line, stage, nullptr, wrote, [] {});
    }
  }

  // A line that `stage` wrote straight into `out` from `mark` on: taken back out only for the later stages that
  // could rebuild it again.
  template <typename Out>
  void written_on(size_t stage, size_t mark, Out& out) {
    if constexpr (std::is_same_v<Out, std::string>) {
      const std::string_view written = std::string_view(out).substr(mark);
      if (written.find('$') != std::string_view::npos || later_wants_plain_lines(stage)) {
        std::string again(written);
        out.resize(mark);
        carry(std::move(again), stage + 1, out);
      }
    }
  }

  struct Traits {
    bool into;                // the restorer writes into the walk's output itself
    std::string_view prefix;  // what every line it rebuilds starts with
  };
  std::vector<Stage> stages_;
  std::vector<Traits> traits_;  // by stage
  std::vector<const plugin_dispatcher::LineRestorer*> watchers_;  // restorers that may want lines without a "$"
  std::vector<size_t> watcher_stages_;                             // and their stages
  const plugin_dispatcher::Plugin* last_ = nullptr;
};

}  // namespace mossglint::core::rehydration_pipeline

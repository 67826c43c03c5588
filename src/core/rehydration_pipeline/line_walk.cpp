/*
 * Builds the per-stage tables the walk consults, namely each stage's write-into flag and line
 * prefix, plus the restorers that see every line.
 */
#include "core/rehydration_pipeline/line_walk.h"

namespace mossglint::core::rehydration_pipeline {

LineWalk::LineWalk(std::vector<Stage> stages) : stages_(std::move(stages)) {
  for (const Stage& s : stages_) {
    const bool watcher = s.restorer->every_line();
    if (watcher) {
      watchers_.push_back(s.restorer.get());
      // Read before this stage's traits are pushed, so it equals this stage's index.
      watcher_stages_.push_back(traits_.size());
    }
    traits_.push_back({s.restorer->writes_into(), s.restorer->line_prefix()});
  }
}

}  // namespace mossglint::core::rehydration_pipeline

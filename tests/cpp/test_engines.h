// Engines a test hands to plugins and the dispatcher for one slice.
#pragma once

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"

namespace test_engines {

struct Engines {
  mossglint::core::plugin_dispatcher::DictionaryEngine dictionary;
  mossglint::core::plugin_dispatcher::DedupEngine dedup;
  mossglint::core::plugin_dispatcher::TimestampConverter timestamps;
};

}  // namespace test_engines

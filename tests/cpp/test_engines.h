// Engines a test hands to plugins and the dispatcher for one slice.
#pragma once

#include "core/dedup_engine/dedup_engine.h"
#include "core/dictionary_engine/engine.h"
#include "core/plugin_dispatcher/types.h"
#include "core/text_slicer/types.h"

namespace test_engines {

struct Engines {
  mossglint::core::plugin_dispatcher::DictionaryEngine dictionary;
  mossglint::core::plugin_dispatcher::DedupEngine dedup;
  mossglint::core::plugin_dispatcher::TimestampConverter timestamps;
};

// A slice of `text` (viewed, not copied) as plugins receive it outside the slicer.
inline mossglint::core::text_slicer::Slice slice_of(
    std::string_view text, mossglint::core::text_slicer::SliceType type = mossglint::core::text_slicer::SliceType::Line) {
  mossglint::core::text_slicer::Slice s;
  s.text = text;
  s.slice_type = type;
  return s;
}

}  // namespace test_engines

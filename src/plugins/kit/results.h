// The usual shapes of a plugin's compress result.
// - pass_through(slice): the slice unchanged, as one Text token viewing it, with no plugin name (the dispatcher
//   and metrics count it as untouched).
// - result_or_pass_through(slice, arena, rewrite, name): pass_through when there is no rewrite (nullopt); else
//   the rewrite, even an empty one, as the single-text result.
// - non_expanding_result(slice, arena, candidate, name): the output-size rule applied (prefer_non_expanding)
//   then the single-text result: a view of the slice itself when the candidate is not kept.
// - single_text_result (core/plugin_dispatcher/types.h): one text, a view of the slice when it is unchanged.
#pragma once

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.h"
#include "core/utils/roi.h"

namespace mossglint::plugins::kit {

using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::single_text_result;
using core::text_slicer::Slice;

inline CompressResult pass_through(const Slice& slice) {
  CompressResult result;
  result.tokens.push_back(core::compression::Token::text_view(slice.text));
  return result;
}

inline CompressResult result_or_pass_through(const Slice& slice, std::pmr::memory_resource& arena,
                                             const std::optional<std::string>& rewrite, std::string_view name) {
  if (!rewrite) return pass_through(slice);
  return single_text_result(slice, arena, *rewrite, name);
}

inline CompressResult non_expanding_result(const Slice& slice, std::pmr::memory_resource& arena,
                                           std::string candidate, std::string_view name) {
  const std::string out = core::utils::roi::prefer_non_expanding(slice.text, std::move(candidate));
  return single_text_result(slice, arena, out, name);
}

}  // namespace mossglint::plugins::kit

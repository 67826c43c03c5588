// Folds a listing of paths into an indented tree of path segments so that shared directories are written once.
// A line's text before and after its path travels with the path's leaf. When too few lines match, or the matched
// paths share too few leading segments, the text comes back as a copy; otherwise only the tree is returned and
// the other lines are gone.
#pragma once

#include <string>
#include <string_view>

#include "core/tree_restructure/types.h"

namespace mossglint::core::tree_restructure {

std::string restructure_as_tree(std::string_view text, const TreeRestructureConfig& config);

}  // namespace mossglint::core::tree_restructure

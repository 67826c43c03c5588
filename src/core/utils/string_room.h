// Sizing a string whose bytes the caller then writes itself, without filling them first.
#pragma once

#include <cstddef>
#include <string>

namespace mossglint::core::utils {

// Makes `s` `n` bytes long without writing the bytes past its old size (where the standard library allows it;
// elsewhere they are zeroed): the caller overwrites every one. Reserve first: a string of tens of megabytes
// filled on one thread costs its page faults and a pass over it, before the threads that write it even start.
void resize_for_overwrite(std::string& s, size_t n);

}  // namespace mossglint::core::utils

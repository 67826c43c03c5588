#include "core/utils/string_room.h"

namespace mossglint::core::utils {

#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
namespace {
// The library's own length setter (it writes the terminator only), named through an explicit instantiation,
// where access rules do not apply.
template <void (std::string::*SetLength)(std::string::size_type)>
struct LengthSetter {
  friend void set_length(std::string& s, size_t n) { (s.*SetLength)(n); }
};
template struct LengthSetter<&std::string::_M_set_length>;
void set_length(std::string& s, size_t n);
}  // namespace

void resize_for_overwrite(std::string& s, size_t n) {
  if (n <= s.size()) {
    s.resize(n);
    return;
  }
  if (n > s.capacity()) s.reserve(n);
  set_length(s, n);
}
#else
void resize_for_overwrite(std::string& s, size_t n) { s.resize(n); }
#endif

}  // namespace mossglint::core::utils

// Counters that stop at their type's limits instead of wrapping: tool logs carry counts a plugin adds up, and a
// hostile or huge log must not turn a failure count negative or back to zero.
#pragma once

#include <limits>
#include <type_traits>
#include <utility>

namespace mossglint::core::utils {

// a + b held at T's limits; T is `a`'s type (a literal `b` converts to it).
template <typename T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  static_assert(std::is_integral_v<T>);
  T out{};
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// a * b held at T's limits, for unsigned T.
template <typename T>
constexpr T saturating_mul(T a, std::type_identity_t<T> b) {
  static_assert(std::is_unsigned_v<T>);
  T out{};
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

// ++counter, held at T's maximum.
template <typename T>
constexpr void saturating_inc(T& counter) {
  static_assert(std::is_integral_v<T>);
  if (counter != std::numeric_limits<T>::max()) ++counter;
}

// `value` narrowed to T, clamped to T's range.
template <typename T, typename U>
constexpr T saturate_cast(U value) {
  static_assert(std::is_integral_v<T> && std::is_integral_v<U>);
  if (std::cmp_less(value, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(value, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace mossglint::core::utils

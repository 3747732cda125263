#pragma once
// Arithmetic on sizes, offsets and times read from files: every operation says whether the
// exact result fits its target, in every build type (the compiler's overflow built-ins, no
// asserts), so a wrapped value is refused instead of taken.

#include <limits>
#include <type_traits>

// out = a + b; false (out unusable) when the exact sum does not fit.
template <class R, class A, class B>
[[nodiscard]] constexpr bool CheckedAdd(A a, B b, R &out)
{
    return !__builtin_add_overflow(a, b, &out);
}

template <class R, class A, class B>
[[nodiscard]] constexpr bool CheckedSub(A a, B b, R &out)
{
    return !__builtin_sub_overflow(a, b, &out);
}

template <class R, class A, class B>
[[nodiscard]] constexpr bool CheckedMul(A a, B b, R &out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

// base + count * each, false when any step wraps.
template <class R, class A, class B, class C>
[[nodiscard]] constexpr bool CheckedMulAdd(A base, B count, C each, R &out)
{
    R product{};
    return CheckedMul(count, each, product) && CheckedAdd(base, product, out);
}

// Sums and products held at the type's ends instead of wrapping round.
template <class T>
constexpr T SaturatingAdd(T a, T b)
{
    static_assert(std::is_integral_v<T>);
    T out{};
    if (!__builtin_add_overflow(a, b, &out))
        return out;
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <class T>
constexpr T SaturatingMul(T a, T b)
{
    static_assert(std::is_integral_v<T>);
    T out{};
    if (!__builtin_mul_overflow(a, b, &out))
        return out;
    return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

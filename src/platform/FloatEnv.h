#pragma once
// The program's floating-point environment.
//
// Every intermediate is an x87 double-extended value (64-bit significand), rounded to nearest
// with ties to even. A value becomes a double only where it is stored or returned (Store).
// Invalid operation, division by zero and overflow are errors raised where they happen, checked
// explicitly here instead of through trap masks, so no caller has a global mode to remember.
// Underflow, denormals and inexact results pass silently. A quiet NaN operand passes through
// arithmetic without an error, as on the x87; it is caught where it is turned into an integer.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace fe {

using Ext = long double;
static_assert(std::numeric_limits<Ext>::digits == 64,
              "long double must be the x87 double-extended format (64-bit significand)");

inline constexpr const char* kInvalidOperation = "Invalid floating point operation";
inline constexpr const char* kDivisionByZero = "Floating point division by zero";
inline constexpr const char* kOverflow = "Floating point overflow";

[[noreturn]] void RaiseInvalidOperation();
[[noreturn]] void RaiseDivisionByZero();
[[noreturn]] void RaiseOverflow();

// Integers and doubles enter the arithmetic exactly. The operations below take their operands in
// the types the caller has them in and widen them only to compute: a NaN result then looks at the
// operands out of line, and until then a double operand waits in its own register or memory
// rather than as a copy on the eight-register x87 stack.
template <class T>
concept Operand = std::is_arithmetic_v<T>;

template <Operand T>
inline bool IsNaN(T v)
{
    return v != v;
}

// Called for a NaN result: raises the invalid operation unless an operand was NaN already.
template <Operand A, Operand B>
[[gnu::cold, gnu::noinline]] void CheckNaNOperands(A a, B b)
{
    if (!IsNaN(a) && !IsNaN(b))
        RaiseInvalidOperation();
}

// A NaN result from operands that were not NaN is an invalid operation (inf*0, inf-inf, inf/inf).
// Only the result is tested inline, so the usual path costs one comparison per operation.
template <Operand A, Operand B>
inline Ext CheckInvalid(Ext r, A a, B b)
{
    if (IsNaN(r)) [[unlikely]]
        CheckNaNOperands(a, b);
    return r;
}

template <Operand A, Operand B>
inline Ext Add(A a, B b)
{
    return CheckInvalid(static_cast<Ext>(a) + static_cast<Ext>(b), a, b);
}

template <Operand A, Operand B>
inline Ext Sub(A a, B b)
{
    return CheckInvalid(static_cast<Ext>(a) - static_cast<Ext>(b), a, b);
}

template <Operand A, Operand B>
inline Ext Mul(A a, B b)
{
    return CheckInvalid(static_cast<Ext>(a) * static_cast<Ext>(b), a, b);
}

// Add(s, Mul(a, b)): the product rounded to a 64-bit significand, then the sum. A NaN product
// always makes a NaN sum, so the usual path tests the sum alone; a NaN sum then finds out which
// of the two operations was invalid, out of line.
template <Operand S, Operand A, Operand B>
[[gnu::cold, gnu::noinline]] void CheckNaNProductSum(S s, A a, B b, Ext product)
{
    if (IsNaN(product))
        CheckNaNOperands(a, b);
    else
        CheckNaNOperands(s, product);
}

template <Operand S, Operand A, Operand B>
inline Ext AddProduct(S s, A a, B b)
{
    const Ext product = static_cast<Ext>(a) * static_cast<Ext>(b);
    const Ext sum = static_cast<Ext>(s) + product;
    if (IsNaN(sum)) [[unlikely]]
        CheckNaNProductSum(s, a, b, product);
    return sum;
}

// 0/0 is invalid; a finite non-zero value over zero is a division by zero; inf/0 and NaN/0 are not
// errors, as in IEEE 754.
template <Operand A, Operand B>
inline Ext Div(A a, B b)
{
    if (b == 0) [[unlikely]] {
        if (a == 0)
            RaiseInvalidOperation();
        if (std::isfinite(static_cast<Ext>(a)))
            RaiseDivisionByZero();
    }
    return CheckInvalid(static_cast<Ext>(a) / static_cast<Ext>(b), a, b);
}

// Rounds to double (nearest, ties to even) where a value is stored or returned; a finite value
// beyond the largest double overflows. The rounded double is tested for infinity on its bits
// (every exponent bit set, no fraction bit), which keeps the test off the floating-point unit
// that the pixel pass keeps busy.
inline double Store(Ext v)
{
    const double d = static_cast<double>(v);
    if ((std::bit_cast<uint64_t>(d) << 1) == 0xFFE0000000000000u) [[unlikely]] {
        if (!std::isinf(v))
            RaiseOverflow();
    }
    return d;
}

// Real to integer, to nearest with ties to even, straight from the extended value. The rounded
// value must fit a signed 32-bit integer: -2^31 - 0.5 rounds to the even -2^31 and fits, 2^31 - 0.5
// rounds to the even 2^31 and does not. The value is rounded to 64 bits first (one x87 fistp) and
// the range tested on the integer: NaN, infinities and values beyond 64 bits give the integer
// indefinite, -2^63, which fails the test as well.
inline int32_t RoundToInt32(Ext v)
{
    const long long rounded = std::llrint(v);
    if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max()) [[unlikely]]
        RaiseInvalidOperation();
    return static_cast<int32_t>(rounded);
}

// Real to integer, toward zero.
inline int32_t TruncToInt32(Ext v)
{
    if (!(v > -2147483649.0L && v < 2147483648.0L)) [[unlikely]]
        RaiseInvalidOperation();
    return static_cast<int32_t>(v);
}

}  // namespace fe

#pragma once
// The program's floating-point environment.
//
// Every intermediate is an x87 double-extended value (64-bit significand), rounded to nearest
// with ties to even. A value becomes a double only where it is stored or returned (Store).
// Invalid operation, division by zero and overflow are errors raised where they happen, checked
// explicitly here instead of through trap masks, so no caller has a global mode to remember.
// Underflow, denormals and inexact results pass silently. A quiet NaN operand passes through
// arithmetic without an error, as on the x87; it is caught where it is turned into an integer.
#include <cmath>
#include <cstdint>
#include <limits>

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

inline bool IsNaN(Ext v) { return v != v; }

// A NaN result from operands that were not NaN is an invalid operation (inf*0, inf-inf, inf/inf).
inline Ext CheckInvalid(Ext r, Ext a, Ext b)
{
    if (IsNaN(r) && !IsNaN(a) && !IsNaN(b)) [[unlikely]]
        RaiseInvalidOperation();
    return r;
}

inline Ext Add(Ext a, Ext b) { return CheckInvalid(a + b, a, b); }
inline Ext Sub(Ext a, Ext b) { return CheckInvalid(a - b, a, b); }
inline Ext Mul(Ext a, Ext b) { return CheckInvalid(a * b, a, b); }

// 0/0 is invalid; a finite non-zero value over zero is a division by zero; inf/0 and NaN/0 are not
// errors, as in IEEE 754.
inline Ext Div(Ext a, Ext b)
{
    if (b == 0) [[unlikely]] {
        if (a == 0)
            RaiseInvalidOperation();
        if (std::isfinite(a))
            RaiseDivisionByZero();
    }
    return CheckInvalid(a / b, a, b);
}

// Rounds to double (nearest, ties to even) where a value is stored or returned; a finite value
// beyond the largest double overflows.
inline double Store(Ext v)
{
    const double d = static_cast<double>(v);
    if (std::isinf(d) && !std::isinf(v)) [[unlikely]]
        RaiseOverflow();
    return d;
}

// The rounded value must fit a signed 32-bit integer: -2^31 - 0.5 rounds to the even -2^31 and
// fits, 2^31 - 0.5 rounds to the even 2^31 and does not. NaN fails both comparisons.
inline constexpr Ext kRoundLowest = -2147483648.5L;
inline constexpr Ext kRoundBeyond = 2147483647.5L;

// Real to integer, to nearest with ties to even, straight from the extended value.
inline int32_t RoundToInt32(Ext v)
{
    if (!(v >= kRoundLowest && v < kRoundBeyond)) [[unlikely]]
        RaiseInvalidOperation();
    return static_cast<int32_t>(std::lrint(v));
}

// Real to integer, toward zero.
inline int32_t TruncToInt32(Ext v)
{
    if (!(v > -2147483649.0L && v < 2147483648.0L)) [[unlikely]]
        RaiseInvalidOperation();
    return static_cast<int32_t>(v);
}

}  // namespace fe

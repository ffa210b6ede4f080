#pragma once
// The program's floating-point arithmetic: double-extended, in software.
//
// Every intermediate is a double-extended value (64-bit significand, the x87 format's exponent
// range with gradual underflow), rounded to nearest with ties to even. A value becomes a double
// only where it is stored or returned (Store). The arithmetic is done in software on 128-bit
// integers made of two 64-bit halves, one implementation for every processor and compiler (32-bit
// ones have no 128-bit integer type), so that a picture comes out the same everywhere.
//
// Invalid operation, division by zero and overflow are errors raised where they happen, checked
// explicitly, so no caller has a global mode to remember: a result beyond the extended range
// overflows, a signaling NaN operand is invalid, as the x87 reports them when they are unmasked.
// Underflow, denormals and inexact results pass silently. A quiet NaN operand passes through
// arithmetic without an error, as on the x87; it is caught where it is turned into an integer.
#include <bit>
#include <concepts>
#include <cstdint>
#include <utility>

namespace arithmetic {

inline constexpr const char* kInvalidOperation = "Invalid floating point operation";
inline constexpr const char* kDivisionByZero = "Floating point division by zero";
inline constexpr const char* kOverflow = "Floating point overflow";

[[noreturn]] void RaiseInvalidOperation();
[[noreturn]] void RaiseDivisionByZero();
[[noreturn]] void RaiseOverflow();

// A double-extended value in the x87 format's layout: a 64-bit significand whose top bit is the
// integer bit (clear only for zero and denormals), a 15-bit exponent biased by 16383 and the sign.
// Integers of up to 64 bits and doubles convert to it exactly, so the operations below take their
// operands as the caller has them.
struct Ext {
    uint64_t significand = 0;
    uint16_t signExponent = 0;  // sign in the top bit

    constexpr Ext() = default;
    constexpr Ext(double d);
    template <std::signed_integral T>
    requires(sizeof(T) <= 8) constexpr Ext(T n);

    static constexpr Ext FromBits(uint16_t signExponent, uint64_t significand)
    {
        Ext e;
        e.signExponent = signExponent;
        e.significand = significand;
        return e;
    }
};

namespace detail {

// An unsigned 128-bit integer of two 64-bit halves, with the few operations the arithmetic needs.
// Shifts take counts of 0..127.
struct U128 {
    uint64_t high = 0;
    uint64_t low = 0;

    constexpr U128() = default;
    constexpr U128(uint64_t value) : low(value) { }
    constexpr U128(uint64_t highHalf, uint64_t lowHalf) : high(highHalf), low(lowHalf) { }

    friend constexpr bool operator==(U128, U128) = default;
    friend constexpr auto operator<=>(U128, U128) = default;  // the high halves first

    friend constexpr U128 operator<<(U128 a, int n)
    {
        if (n == 0)
            return a;
        if (n >= 64)
            return {a.low << (n - 64), 0};
        return {a.high << n | a.low >> (64 - n), a.low << n};
    }
    friend constexpr U128 operator>>(U128 a, int n)
    {
        if (n == 0)
            return a;
        if (n >= 64)
            return {0, a.high >> (n - 64)};
        return {a.high >> n, a.low >> n | a.high << (64 - n)};
    }
    friend constexpr U128 operator+(U128 a, U128 b)
    {
        const uint64_t low = a.low + b.low;
        return {a.high + b.high + (low < a.low ? 1 : 0), low};
    }
    friend constexpr U128 operator-(U128 a, U128 b)
    {
        return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
    }
    friend constexpr U128 operator&(U128 a, U128 b) { return {a.high & b.high, a.low & b.low}; }
    friend constexpr U128 operator|(U128 a, U128 b) { return {a.high | b.high, a.low | b.low}; }
    constexpr U128& operator<<=(int n) { return *this = *this << n; }
    constexpr explicit operator uint64_t() const { return low; }
};

// The full product of two 64-bit integers, from four products of 32-bit halves.
constexpr U128 MultiplyWide(uint64_t a, uint64_t b)
{
    const uint64_t mask = 0xFFFFFFFF;
    const uint64_t lowLow = (a & mask) * (b & mask);
    const uint64_t highLow = (a >> 32) * (b & mask);
    const uint64_t lowHigh = (a & mask) * (b >> 32);
    const uint64_t highHigh = (a >> 32) * (b >> 32);
    const uint64_t middle = (lowLow >> 32) + (highLow & mask) + (lowHigh & mask);  // < 3 * 2^32
    return {highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32), middle << 32 | (lowLow & mask)};
}

struct QuotientRemainder {
    uint64_t quotient;
    uint64_t remainder;
};

// (high * 2^64 + low) / divisor for a divisor with its top bit set and high < divisor, so that
// the quotient fits 64 bits: long division in two 32-bit digits, each estimated from the
// divisor's top half and corrected at most twice.
constexpr QuotientRemainder DivideWide(uint64_t high, uint64_t low, uint64_t divisor)
{
    const uint64_t base = uint64_t{1} << 32;
    const uint64_t divisorHigh = divisor >> 32;
    const uint64_t divisorLow = divisor & (base - 1);
    const auto digit = [&](uint64_t upper, uint64_t next) {  // next: the dividend's next 32 bits
        uint64_t q = upper / divisorHigh;
        uint64_t rest = upper - q * divisorHigh;
        while (q >= base || q * divisorLow > (rest << 32 | next)) {
            --q;
            rest += divisorHigh;
            if (rest >= base)
                break;
        }
        return q;
    };
    const uint64_t q1 = digit(high, low >> 32);
    const uint64_t upper = (high << 32 | low >> 32) - q1 * divisor;  // modulo 2^64: the true value is below divisor
    const uint64_t q0 = digit(upper, low & (base - 1));
    return {q1 << 32 | q0, (upper << 32 | (low & (base - 1))) - q0 * divisor};
}

inline constexpr int32_t kBias = 16383;
inline constexpr uint16_t kMaxExponent = 0x7FFF;  // infinities and NaNs
inline constexpr uint16_t kSignBit = 0x8000;
inline constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
inline constexpr uint64_t kQuietBit = uint64_t{1} << 62;

constexpr bool Negative(Ext v)
{
    return (v.signExponent & kSignBit) != 0;
}
constexpr uint16_t BiasedExponent(Ext v)
{
    return v.signExponent & kMaxExponent;
}
constexpr bool IsSpecial(Ext v)
{
    return BiasedExponent(v) == kMaxExponent;
}
constexpr bool IsZero(Ext v)
{
    return v.significand == 0 && BiasedExponent(v) == 0;
}

constexpr Ext Pack(bool negative, int32_t biasedExponent, uint64_t significand)
{
    return Ext::FromBits(static_cast<uint16_t>((negative ? kSignBit : 0) | biasedExponent), significand);
}

constexpr Ext Zero(bool negative)
{
    return Pack(negative, 0, 0);
}
constexpr Ext Infinity(bool negative)
{
    return Pack(negative, kMaxExponent, kIntegerBit);
}

// A finite non-zero value as significand * 2^exponent with the significand's top bit set:
// denormals are normalized here, so the operations see one kind of finite value.
struct Finite {
    uint64_t significand;
    int32_t exponent;
};

constexpr Finite Unpack(Ext v)
{
    const int32_t biased = BiasedExponent(v) == 0 ? 1 : BiasedExponent(v);
    const int shift = std::countl_zero(v.significand);
    return {v.significand << shift, biased - kBias - 63 - shift};
}

constexpr int CountLeadingZeros(U128 m)
{
    return m.high != 0 ? std::countl_zero(m.high) : 64 + std::countl_zero(m.low);
}

// Whether `kept`, the part of m above its lowest `shift` bits, rounds up: to nearest, ties to
// even. shift is 1..127.
constexpr bool RoundsUp(U128 m, int shift, uint64_t kept)
{
    const U128 half = U128{1} << (shift - 1);
    const U128 rest = m & ((half << 1) - 1);
    return rest > half || (rest == half && (kept & 1) != 0);
}

// m * 2^exponent (m non-zero; a lowest bit set may stand for bits already dropped below it),
// rounded to a 64-bit significand to nearest with ties to even. Below the smallest normal the
// significand keeps fewer bits (gradual underflow); beyond the largest finite value the result
// overflows.
constexpr Ext Round(bool negative, int32_t exponent, U128 m)
{
    const int normalize = CountLeadingZeros(m);
    m <<= normalize;
    int32_t biased = exponent - normalize + 127 + kBias;
    int shift = 64;  // bits of m below the kept significand
    if (biased < 1) {
        shift += 1 - biased;
        biased = 0;
    }
    uint64_t kept = 0;
    bool up = false;
    if (shift < 128) {
        kept = static_cast<uint64_t>(m >> shift);
        up = RoundsUp(m, shift, kept);
    } else if (shift == 128) {
        up = m > (U128{1} << 127);  // more than half the smallest denormal; exactly half is a tie to 0
    }
    if (up) {
        ++kept;
        if (kept == 0) {  // all ones carried into the next binade
            kept = kIntegerBit;
            ++biased;
        } else if (biased == 0 && kept == kIntegerBit) {  // a denormal rounded up to the smallest normal
            biased = 1;
        }
    }
    if (biased >= kMaxExponent)
        RaiseOverflow();
    return Pack(negative, biased, kept);
}

constexpr bool IsNaNValue(Ext v)
{
    return IsSpecial(v) && (v.significand << 1) != 0;
}
constexpr bool IsSignalingNaN(Ext v)
{
    return IsNaNValue(v) && (v.significand & kQuietBit) == 0;
}

// The result of an operation with a NaN operand: a signaling NaN operand is invalid; of two quiet
// NaNs the x87 gives the one with the larger significand (the first operand on a tie).
constexpr Ext PropagateNaN(Ext a, Ext b)
{
    if (IsSignalingNaN(a) || IsSignalingNaN(b))
        RaiseInvalidOperation();
    if (!IsNaNValue(a) || (IsNaNValue(b) && b.significand > a.significand))
        return b;
    return a;
}

}  // namespace detail

// Negation is exact: it flips the sign, of zeros and NaNs too.
constexpr Ext operator-(Ext v)
{
    v.signExponent ^= detail::kSignBit;
    return v;
}

constexpr Ext::Ext(double d)
{
    using namespace detail;
    const auto bits = std::bit_cast<uint64_t>(d);
    const bool negative = (bits >> 63) != 0;
    const auto exponent = static_cast<int32_t>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (exponent == 0x7FF) {
        // An infinity, or a quiet NaN with its payload at the top of the fraction; loading a
        // signaling NaN is invalid.
        if (fraction != 0 && (fraction >> 51) == 0)
            RaiseInvalidOperation();
        *this = Pack(negative, kMaxExponent, kIntegerBit | fraction << 11);
    } else if (exponent == 0) {
        *this = fraction == 0 ? Zero(negative) : Round(negative, -1074, fraction);
    } else {
        *this = Pack(negative, exponent - 1023 + kBias, kIntegerBit | fraction << 11);
    }
}

template <std::signed_integral T>
requires(sizeof(T) <= 8) constexpr Ext::Ext(T n)
{
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    *this = magnitude == 0 ? detail::Zero(false) : detail::Round(n < 0, 0, magnitude);
}

constexpr bool IsNaN(Ext v)
{
    return detail::IsNaNValue(v);
}

constexpr bool IsInf(Ext v)
{
    return detail::IsSpecial(v) && (v.significand << 1) == 0;
}

// inf - inf is invalid; x + (-x) is +0, and -0 + -0 is -0.
constexpr Ext Add(Ext a, Ext b)
{
    using namespace detail;
    if (IsSpecial(a) || IsSpecial(b)) {
        if (IsNaN(a) || IsNaN(b))
            return PropagateNaN(a, b);
        if (IsInf(a) && IsInf(b) && Negative(a) != Negative(b))
            RaiseInvalidOperation();
        return IsInf(a) ? a : b;
    }
    if (IsZero(a))
        return IsZero(b) ? Zero(Negative(a) && Negative(b)) : b;
    if (IsZero(b))
        return a;
    Finite x = Unpack(a);
    Finite y = Unpack(b);
    bool negative = Negative(a);
    if (x.exponent < y.exponent || (x.exponent == y.exponent && x.significand < y.significand)) {
        std::swap(x, y);
        negative = Negative(b);
    }
    // Both significands 62 bits up, leaving room for the carry; the smaller one aligned below the
    // larger, its bits shifted out kept as one sticky bit.
    const U128 large = U128{x.significand} << 62;
    U128 small = U128{y.significand} << 62;
    const int32_t distance = x.exponent - y.exponent;
    if (distance >= 127)
        small = 1;
    else if (distance > 0)
        small = (small >> distance) | U128{(small & ((U128{1} << distance) - 1)) != U128{} ? 1u : 0u};
    if (Negative(a) == Negative(b))
        return Round(negative, x.exponent - 62, large + small);
    if (large == small)
        return Zero(false);
    return Round(negative, x.exponent - 62, large - small);
}

constexpr Ext Sub(Ext a, Ext b)
{
    // A NaN subtrahend passes through with its own sign.
    return IsNaN(b) ? detail::PropagateNaN(a, b) : Add(a, -b);
}

// inf * 0 is invalid.
constexpr Ext Mul(Ext a, Ext b)
{
    using namespace detail;
    const bool negative = Negative(a) != Negative(b);
    if (IsSpecial(a) || IsSpecial(b)) {
        if (IsNaN(a) || IsNaN(b))
            return PropagateNaN(a, b);
        if (IsZero(a) || IsZero(b))
            RaiseInvalidOperation();
        return Infinity(negative);
    }
    if (IsZero(a) || IsZero(b))
        return Zero(negative);
    const Finite x = Unpack(a);
    const Finite y = Unpack(b);
    return Round(negative, x.exponent + y.exponent, MultiplyWide(x.significand, y.significand));
}

// Add(s, Mul(a, b)): the product rounded to a 64-bit significand, then the sum.
constexpr Ext AddProduct(Ext s, Ext a, Ext b)
{
    return Add(s, Mul(a, b));
}

// 0/0 and inf/inf are invalid; a finite non-zero value over zero is a division by zero; inf/0 and
// NaN/0 are not errors, as in IEEE 754.
constexpr Ext Div(Ext a, Ext b)
{
    using namespace detail;
    const bool negative = Negative(a) != Negative(b);
    if (IsZero(b)) {
        if (IsZero(a))
            RaiseInvalidOperation();
        if (!IsSpecial(a))
            RaiseDivisionByZero();
    }
    if (IsSpecial(a) || IsSpecial(b)) {
        if (IsNaN(a) || IsNaN(b))
            return PropagateNaN(a, b);
        if (IsInf(a) && IsInf(b))
            RaiseInvalidOperation();
        return IsInf(a) ? Infinity(negative) : Zero(negative);
    }
    if (IsZero(a))
        return Zero(negative);
    const Finite x = Unpack(a);
    const Finite y = Unpack(b);
    // The quotient to 65 bits (its top bit is whether x's significand reaches y's), then 62 more
    // from the remainder; a remainder left over is sticky.
    const bool top = x.significand >= y.significand;
    const QuotientRemainder high = DivideWide(x.significand - (top ? y.significand : 0), 0, y.significand);
    const QuotientRemainder low = DivideWide(high.remainder >> 2, high.remainder << 62, y.significand);
    const U128 quotient =
        U128{top ? 1u : 0u, high.quotient} << 62 | U128{low.quotient | (low.remainder != 0 ? 1u : 0u)};
    return Round(negative, x.exponent - y.exponent - 126, quotient);
}

// Rounds to double (nearest, ties to even, with the double's gradual underflow) where a value is
// stored or returned; a finite value beyond the largest double overflows. A quiet NaN keeps its
// sign and the top of its payload; a signaling one is invalid.
constexpr double Store(Ext v)
{
    using namespace detail;
    const uint64_t sign = Negative(v) ? uint64_t{1} << 63 : 0;
    if (IsSpecial(v)) {
        if (IsSignalingNaN(v))
            RaiseInvalidOperation();
        const uint64_t payload =
            IsNaN(v) ? (uint64_t{1} << 51) | ((v.significand >> 11) & ((uint64_t{1} << 52) - 1)) : 0;
        return std::bit_cast<double>(sign | uint64_t{0x7FF} << 52 | payload);
    }
    if (IsZero(v))
        return std::bit_cast<double>(sign);
    const Finite x = Unpack(v);
    const int32_t exponent = x.exponent + 63;  // of the top bit
    if (exponent > 1023)
        RaiseOverflow();
    // A normal double keeps the top 53 bits; its biased exponent, less one, goes above the
    // significand with the integer bit, which adds the one (and a carry from rounding adds more).
    int shift = 11;
    uint64_t high = static_cast<uint64_t>(exponent + 1022) << 52;
    if (exponent < -1022) {
        shift += -1022 - exponent;
        high = 0;
    }
    uint64_t kept = 0;
    if (shift < 64) {
        kept = x.significand >> shift;
        kept += RoundsUp(x.significand, shift, kept) ? uint64_t{1} : uint64_t{0};
    } else if (shift == 64) {
        kept = x.significand > kIntegerBit ? 1 : 0;
    }
    const uint64_t bits = high + kept;
    if (bits >= uint64_t{0x7FF} << 52)
        RaiseOverflow();
    return std::bit_cast<double>(sign | bits);
}

namespace detail {

// An integer's sign and magnitude as a signed 32-bit integer; one that does not fit is invalid.
constexpr int32_t FitInt32(bool negative, uint64_t magnitude)
{
    if (magnitude > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX}))
        RaiseInvalidOperation();
    return static_cast<int32_t>(negative ? 0 - static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

}  // namespace detail

// Real to integer, to nearest with ties to even. The rounded value must fit a signed 32-bit
// integer: -2^31 - 0.5 rounds to the even -2^31 and fits, 2^31 - 0.5 rounds to the even 2^31 and
// does not. NaN and the infinities are invalid as well.
constexpr int32_t RoundToInt32(Ext v)
{
    using namespace detail;
    if (IsSpecial(v))
        RaiseInvalidOperation();
    if (IsZero(v))
        return 0;
    const Finite x = Unpack(v);
    const int32_t exponent = x.exponent + 63;  // of the top bit
    if (exponent < -1)
        return 0;  // below one half
    if (exponent > 31)
        RaiseInvalidOperation();
    const int shift = 63 - exponent;  // 32..64
    uint64_t kept = shift == 64 ? 0 : x.significand >> shift;
    kept += RoundsUp(x.significand, shift, kept) ? uint64_t{1} : uint64_t{0};
    return FitInt32(Negative(v), kept);
}

// Real to integer, toward zero; the value must lie strictly between -2^31 - 1 and 2^31.
constexpr int32_t TruncToInt32(Ext v)
{
    using namespace detail;
    if (IsSpecial(v))
        RaiseInvalidOperation();
    if (IsZero(v))
        return 0;
    const Finite x = Unpack(v);
    const int32_t exponent = x.exponent + 63;  // of the top bit
    if (exponent < 0)
        return 0;
    if (exponent > 31)
        RaiseInvalidOperation();
    return FitInt32(Negative(v), x.significand >> (63 - exponent));
}

}  // namespace arithmetic

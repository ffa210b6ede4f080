#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

#include "arithmetic/ExtendedFloat.h"
#include "errors/Errors.h"

namespace {

using arithmetic::Ext;
constexpr Ext kInf = std::numeric_limits<double>::infinity();
constexpr Ext kNaN = std::numeric_limits<double>::quiet_NaN();

// The arithmetic works in constant expressions too: one third, as the last source row uses it,
// is 0.0101...01011 in binary, its 64-bit significand rounded up.
static_assert(arithmetic::Div(1, 3).significand == 0xAAAAAAAAAAAAAAABu && arithmetic::Div(1, 3).signExponent == 0x3FFD);

void ExpectError(const char* message, void (*f)())
{
    try {
        f();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const errors::FloatError& e) {
        EXPECT_STREQ(message, e.what());
    }
}

TEST(ExtendedFloat, RoundsToNearestWithTiesToEven)
{
    const struct {
        double value;
        int32_t rounded;
        int32_t truncated;
    } cases[] = {
        {0.5, 0, 0},
        {1.5, 2, 1},
        {2.5, 2, 2},
        {-0.5, 0, 0},
        {-1.5, -2, -1},
        {373.49, 373, 373},
        {-2147483648.5, -2147483647 - 1, -2147483647 - 1},
        {2147483647.4, 2147483647, 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rounded, arithmetic::RoundToInt32(c.value)) << c.value;
        EXPECT_EQ(c.truncated, arithmetic::TruncToInt32(c.value)) << c.value;
    }
}

TEST(ExtendedFloat, IntegerConversionOutsideInt32IsInvalid)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {2147483647.5, -2147483649.0, 3e9, inf, -inf, std::nan("")})
        EXPECT_THROW(arithmetic::RoundToInt32(v), errors::FloatError) << v;
    for (double v : {2147483648.0, -2147483649.0, inf, std::nan("")})
        EXPECT_THROW(arithmetic::TruncToInt32(v), errors::FloatError) << v;
    EXPECT_EQ(2147483647, arithmetic::TruncToInt32(2147483647.9));
}

TEST(ExtendedFloat, RaisesTheThreeErrorsWhereTheyOccur)
{
    ExpectError(arithmetic::kDivisionByZero, [] { arithmetic::Div(1, 0); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Div(0, 0); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Mul(kInf, 0); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Add(kInf, -kInf); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Sub(kInf, kInf); });
    ExpectError(arithmetic::kOverflow, [] { arithmetic::Store(arithmetic::Mul(1e300, 1e300)); });
}

constexpr Ext kLargest = Ext::FromBits(0x7FFE, ~uint64_t{0});  // the largest finite extended value
constexpr Ext kSignaling = Ext::FromBits(0x7FFF, 0x8000000000000001u);
constexpr Ext kQuiet = Ext::FromBits(0x7FFF, 0xC000000000000001u);

// As the x87 reports them when they are not masked: a result past the extended range is an
// overflow, not an infinity; a signaling NaN operand is invalid, whatever the other operand.
TEST(ExtendedFloat, ExtendedOverflowAndSignalingNaNsAreErrors)
{
    ExpectError(arithmetic::kOverflow, [] { arithmetic::Mul(kLargest, 2); });
    ExpectError(arithmetic::kOverflow, [] { arithmetic::Add(kLargest, kLargest); });
    ExpectError(arithmetic::kOverflow, [] { arithmetic::Sub(-kLargest, kLargest); });
    ExpectError(arithmetic::kOverflow, [] { arithmetic::Div(kLargest, 0.5); });
    ExpectError(arithmetic::kOverflow, [] { arithmetic::Div(1, Ext::FromBits(0, 1)); });  // over the smallest denormal
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Add(kSignaling, 1); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Sub(1, kSignaling); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Mul(kSignaling, 0); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Div(kSignaling, 0); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Add(kQuiet, -kSignaling); });
    ExpectError(arithmetic::kInvalidOperation, [] { arithmetic::Store(kSignaling); });
    ExpectError(arithmetic::kInvalidOperation, [] {
        const uint64_t bits = 0x7FF0000000000001u;  // a signaling double
        double d;
        std::memcpy(&d, &bits, sizeof d);
        arithmetic::Ext{d};
    });
    // The largest value itself, and a sum that rounds back into range, are no overflow.
    EXPECT_EQ(kLargest.significand, arithmetic::Add(kLargest, 1).significand);
    EXPECT_TRUE(arithmetic::IsNaN(arithmetic::Add(kQuiet, 1)));
}

// The 128-bit integers under the arithmetic, at the ends of their ranges where a carry or a
// borrow between the halves goes wrong first.
TEST(ExtendedFloat, WideProductsAndQuotientsAreExact)
{
    using arithmetic::detail::U128;
    const uint64_t ones = ~uint64_t{0};
    const struct {
        uint64_t a, b;
        U128 product;
    } products[] = {
        {ones, ones, {ones - 1, 1}},
        {ones, 2, {1, ones - 1}},
        {uint64_t{1} << 63, uint64_t{1} << 63, {uint64_t{1} << 62, 0}},
        {0xFFFFFFFF, 0xFFFFFFFF, {0, 0xFFFFFFFE00000001u}},
        {0x123456789ABCDEF1u, 0x0FEDCBA987654321u, {0x0121FA00AD77D742u, 0x3224A4396CC6D011u}},
    };
    for (const auto& c : products) {
        const U128 p = arithmetic::detail::MultiplyWide(c.a, c.b);
        EXPECT_EQ(c.product.high, p.high) << c.a << " * " << c.b;
        EXPECT_EQ(c.product.low, p.low) << c.a << " * " << c.b;
        // Dividing the product again gives back the factor with no remainder.
        if (c.b >> 63 != 0) {
            const auto q = arithmetic::detail::DivideWide(p.high, p.low, c.b);
            EXPECT_EQ(c.a, q.quotient);
            EXPECT_EQ(0u, q.remainder);
        }
    }
    const struct {
        uint64_t high, low, divisor, quotient, remainder;
    } quotients[] = {
        {ones - 1, ones, ones, ones, ones - 1},  // the largest quotient
        {(uint64_t{1} << 63) - 1, ones, uint64_t{1} << 63, ones, (uint64_t{1} << 63) - 1},
        {0, 5, uint64_t{1} << 63, 0, 5},
        {0x7FFFFFFF00000000u, 0, 0x8000000000000001u, 0xFFFFFFFDFFFFFFFEu, 0x200000002u},
    };
    for (const auto& c : quotients) {
        const auto q = arithmetic::detail::DivideWide(c.high, c.low, c.divisor);
        EXPECT_EQ(c.quotient, q.quotient) << c.high << ":" << c.low << " / " << c.divisor;
        EXPECT_EQ(c.remainder, q.remainder) << c.high << ":" << c.low << " / " << c.divisor;
    }
}

// Every processor gives the same bits and the same errors: the outcomes of a seeded stream of
// operations are folded into one hash, recorded from the x86-64 build, whose arithmetic the
// differential test checks bit for bit against the x87 hardware.
TEST(ExtendedFloat, SeededOperationsGiveTheRecordedBitsOnEveryProcessor)
{
    std::mt19937_64 random(16);
    uint64_t hash = 14695981039346656037u;
    const auto fold = [&hash](uint64_t v) { hash = (hash ^ v) * 1099511628211u; };
    // Exponents near the middle (so that sums cancel and products stay in range) and anywhere
    // (denormals, overflows, infinities, NaNs); significands often ending in zeros, for ties.
    const auto operand = [&random]() {
        const uint64_t bits = random();
        uint64_t significand = random() & (~uint64_t{0} << (bits & 63));
        const uint16_t sign = static_cast<uint16_t>(bits >> 63 << 15);
        uint16_t exponent = (bits >> 6 & 3) == 0 ? static_cast<uint16_t>(bits >> 8 & 0x7FFF)
                                                 : static_cast<uint16_t>(16383 - 64 + (bits >> 8 & 127));
        significand = exponent == 0 ? significand >> 1 : significand | uint64_t{1} << 63;
        return Ext::FromBits(sign | exponent, significand);
    };
    const auto record = [&fold](auto compute) {
        try {
            const auto r = compute();
            if constexpr (std::is_same_v<decltype(r), const Ext>) {
                fold(r.significand);
                fold(r.signExponent);
            } else if constexpr (std::is_same_v<decltype(r), const double>) {
                fold(std::bit_cast<uint64_t>(r));
            } else {
                fold(static_cast<uint32_t>(r));
            }
        } catch (const errors::FloatError& e) {
            fold(std::strlen(e.what()));  // the three messages differ in length
        }
    };
    for (int i = 0; i < 200000; ++i) {
        const Ext a = operand();
        const Ext b = operand();
        record([&] { return arithmetic::Add(a, b); });
        record([&] { return arithmetic::Sub(a, b); });
        record([&] { return arithmetic::Mul(a, b); });
        record([&] { return arithmetic::Div(a, b); });
        record([&] { return arithmetic::Store(a); });
        record([&] { return arithmetic::RoundToInt32(arithmetic::Mul(a, int64_t{1} << 31)); });
        record([&] { return arithmetic::TruncToInt32(arithmetic::Mul(b, int64_t{1} << 30)); });
    }
    EXPECT_EQ(0xEF8221F6C8FA0FF8u, hash) << std::hex << "hash " << hash;
}

TEST(ExtendedFloat, QuietValuesPassWithoutError)
{
    EXPECT_TRUE(arithmetic::IsInf(arithmetic::Div(kInf, 0)));  // not a finite dividend: no division by zero
    EXPECT_TRUE(std::isnan(arithmetic::Store(arithmetic::Add(kNaN, 1))));
    EXPECT_EQ(0.0, arithmetic::Store(arithmetic::Mul(1e-300, 1e-300)));  // underflow is silent
    EXPECT_TRUE(std::isinf(arithmetic::Store(kInf)));                    // an infinity is not an overflow
}

}  // namespace

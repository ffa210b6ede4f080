/*
 * Checks the extended-precision arithmetic in fe: its conversions to 32-bit integers, the message
 * each failing operation throws, and the special values that pass silently. Operations work on Ext
 * values, and Store turns a result into a double, which is where a result too large for a double
 * is noticed.
 */
#include "platform/FloatEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Errors.h"

namespace {

using fe::Ext;
// At namespace scope, so that the lambdas given to ExpectError can use it without a capture; a
// lambda with a capture does not convert to a function pointer.
constexpr Ext kInf = std::numeric_limits<double>::infinity();
constexpr Ext kNaN = std::numeric_limits<double>::quiet_NaN();

// The arithmetic works in constant expressions too: one third, as the last source row uses it,
// is 0.0101...01011 in binary, its 64-bit significand rounded up.
static_assert(fe::Div(1, 3).significand == 0xAAAAAAAAAAAAAAABu && fe::Div(1, 3).signExponent == 0x3FFD);

void ExpectError(const char* message, void (*f)())
{
    try {
        f();
        // Reached only when f returns normally. It records a failure without throwing, so the
        // handler below is not entered.
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const platform::FloatError& e) {
        EXPECT_STREQ(message, e.what());
    }
}

TEST(FloatEnv, RoundsToNearestWithTiesToEven)
{
    // Ties go to the even neighbour: 1.5 and 2.5 both give 2. The lowest value, -2147483648.5,
    // gives -2147483648 either way, written as a subtraction because 2147483648 does not fit an
    // int.
    const struct {
        double value;
        int32_t rounded;
        int32_t truncated;
    } cases[] = {
        {0.5, 0, 0},      {1.5, 2, 1},      {2.5, 2, 2},          {-0.5, 0, 0},
        {-1.5, -2, -1},   {373.49, 373, 373}, {-2147483648.5, -2147483647 - 1, -2147483647 - 1},
        {2147483647.4, 2147483647, 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rounded, fe::RoundToInt32(c.value)) << c.value;
        EXPECT_EQ(c.truncated, fe::TruncToInt32(c.value)) << c.value;
    }
}

TEST(FloatEnv, IntegerConversionOutsideInt32IsInvalid)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 2147483647.5 is a tie that rounds up to 2147483648, one too many. Truncation would still
    // give 2147483647, so the list for truncation starts at 2147483648.0.
    for (double v : {2147483647.5, -2147483649.0, 3e9, inf, -inf, std::nan("")})
        EXPECT_THROW(fe::RoundToInt32(v), platform::FloatError) << v;
    for (double v : {2147483648.0, -2147483649.0, inf, std::nan("")})
        EXPECT_THROW(fe::TruncToInt32(v), platform::FloatError) << v;
    EXPECT_EQ(2147483647, fe::TruncToInt32(2147483647.9));
}

TEST(FloatEnv, RaisesTheThreeErrorsWhereTheyOccur)
{
    ExpectError(fe::kDivisionByZero, [] { fe::Div(1, 0); });
    ExpectError(fe::kInvalidOperation, [] { fe::Div(0, 0); });
    ExpectError(fe::kInvalidOperation, [] { fe::Mul(kInf, 0); });
    ExpectError(fe::kInvalidOperation, [] { fe::Add(kInf, -kInf); });
    ExpectError(fe::kInvalidOperation, [] { fe::Sub(kInf, kInf); });
    // The product, about 1e600, fits the extended format; the overflow arises when Store narrows
    // it to a double.
    ExpectError(fe::kOverflow, [] { fe::Store(fe::Mul(1e300, 1e300)); });
}

TEST(FloatEnv, QuietValuesPassWithoutError)
{
    EXPECT_TRUE(fe::IsInf(fe::Div(kInf, 0)));  // not a finite dividend: no division by zero
    EXPECT_TRUE(std::isnan(fe::Store(fe::Add(kNaN, 1))));
    EXPECT_EQ(0.0, fe::Store(fe::Mul(1e-300, 1e-300)));  // underflow is silent
    EXPECT_TRUE(std::isinf(fe::Store(kInf)));            // an infinity is not an overflow
}

}  // namespace

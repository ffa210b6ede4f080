// The software double-extended arithmetic against the x87 hardware, where the compiler's long
// double is the x87 format: every operation, on a table of edge classes and on millions of seeded
// random operands, must give the same bits and the same error.
#include <cfloat>

#if defined(__x86_64__) && LDBL_MANT_DIG == 64

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "arithmetic/ExtendedFloat.h"
#include "errors/Errors.h"

namespace {

using LD = long double;

// The arithmetic as the x87 computes it, with the explicit error checks of the program's
// environment: a signaling NaN operand is invalid, a NaN result from operands that were not NaN is
// invalid, 0/0 is invalid, a finite non-zero value over zero is a division by zero, an infinite
// result from finite operands overflows, and so does a finite value stored as an infinity.
namespace x87 {

bool IsNaN(LD v)
{
    return v != v;
}

bool IsSignaling(LD v)
{
    uint64_t significand;
    std::memcpy(&significand, &v, 8);
    return IsNaN(v) && (significand & (uint64_t{1} << 62)) == 0;
}

LD CheckInvalid(LD r, LD a, LD b)
{
    if (IsSignaling(a) || IsSignaling(b))
        arithmetic::RaiseInvalidOperation();
    if (IsNaN(r) && !IsNaN(a) && !IsNaN(b))
        arithmetic::RaiseInvalidOperation();
    if (std::isinf(r) && std::isfinite(a) && std::isfinite(b))
        arithmetic::RaiseOverflow();
    return r;
}

LD Add(LD a, LD b)
{
    return CheckInvalid(a + b, a, b);
}
LD Sub(LD a, LD b)
{
    return CheckInvalid(a - b, a, b);
}
LD Mul(LD a, LD b)
{
    return CheckInvalid(a * b, a, b);
}
LD AddProduct(LD s, LD a, LD b)
{
    return Add(s, Mul(a, b));
}

LD Div(LD a, LD b)
{
    if (b == 0) {
        if (a == 0)
            arithmetic::RaiseInvalidOperation();
        if (std::isfinite(a))
            arithmetic::RaiseDivisionByZero();
    }
    return CheckInvalid(a / b, a, b);
}

double Store(LD v)
{
    if (IsSignaling(v))
        arithmetic::RaiseInvalidOperation();
    const double d = static_cast<double>(v);
    if (std::isinf(d) && !std::isinf(v))
        arithmetic::RaiseOverflow();
    return d;
}

int32_t RoundToInt32(LD v)
{
    const long long rounded = std::llrint(v);  // NaN, infinities and beyond 64 bits give -2^63
    if (rounded < INT32_MIN || rounded > INT32_MAX)
        arithmetic::RaiseInvalidOperation();
    return static_cast<int32_t>(rounded);
}

int32_t TruncToInt32(LD v)
{
    if (!(v > -2147483649.0L && v < 2147483648.0L))
        arithmetic::RaiseInvalidOperation();
    return static_cast<int32_t>(v);
}

}  // namespace x87

// The 80 bits of an x87 value: significand in the first eight bytes, sign and exponent after.
arithmetic::Ext ToExt(LD v)
{
    arithmetic::Ext e;
    std::memcpy(&e.significand, &v, 8);
    std::memcpy(&e.signExponent, reinterpret_cast<const char*>(&v) + 8, 2);
    return e;
}

LD ToLD(uint16_t signExponent, uint64_t significand)
{
    LD v = 0;
    std::memcpy(&v, &significand, 8);
    std::memcpy(reinterpret_cast<char*>(&v) + 8, &signExponent, 2);
    return v;
}

std::string Hex(LD v)
{
    const arithmetic::Ext e = ToExt(v);
    char text[64];
    std::snprintf(text, sizeof text, "%04x:%016llx (%Lg)", e.signExponent,
                  static_cast<unsigned long long>(e.significand), v);
    return text;
}

// What an operation gave: the bits of its result, or which error it raised.
struct Outcome {
    uint64_t low = 0;
    uint16_t high = 0;
    int error = 0;  // 0 none, 1 invalid operation, 2 division by zero, 3 overflow, 4 other
    bool operator==(const Outcome&) const = default;
};

Outcome Encode(arithmetic::Ext v)
{
    return {v.significand, v.signExponent};
}
Outcome Encode(LD v)
{
    return Encode(ToExt(v));
}
Outcome Encode(double v)
{
    return {std::bit_cast<uint64_t>(v)};
}
Outcome Encode(int32_t v)
{
    return {static_cast<uint32_t>(v)};
}

template <class F> Outcome Capture(F f)
{
    try {
        return Encode(f());
    } catch (const errors::FloatError& e) {
        Outcome o;
        o.error = std::strcmp(e.what(), arithmetic::kInvalidOperation) == 0 ? 1
                  : std::strcmp(e.what(), arithmetic::kDivisionByZero) == 0 ? 2
                  : std::strcmp(e.what(), arithmetic::kOverflow) == 0       ? 3
                                                                            : 4;
        return o;
    }
}

std::string Describe(const Outcome& o)
{
    static const char* const errors[] = {"", "invalid operation", "division by zero", "overflow", "other error"};
    if (o.error != 0)
        return errors[o.error];
    char text[48];
    std::snprintf(text, sizeof text, "%04x:%016llx", o.high, static_cast<unsigned long long>(o.low));
    return text;
}

struct Operation {
    const char* name;
    int arity;
    Outcome (*soft)(const LD* x);
    Outcome (*hard)(const LD* x);
};

#define OPERATION(name, arity, soft, hard)                                                                             \
    Operation                                                                                                          \
    {                                                                                                                  \
        name, arity, [](const LD* x) { return Capture([x] { return soft; }); },                                        \
            [](const LD* x) { return Capture([x] { return hard; }); }                                                  \
    }

const Operation kAdd = OPERATION("Add", 2, arithmetic::Add(ToExt(x[0]), ToExt(x[1])), x87::Add(x[0], x[1]));
const Operation kSub = OPERATION("Sub", 2, arithmetic::Sub(ToExt(x[0]), ToExt(x[1])), x87::Sub(x[0], x[1]));
const Operation kMul = OPERATION("Mul", 2, arithmetic::Mul(ToExt(x[0]), ToExt(x[1])), x87::Mul(x[0], x[1]));
const Operation kDiv = OPERATION("Div", 2, arithmetic::Div(ToExt(x[0]), ToExt(x[1])), x87::Div(x[0], x[1]));
const Operation kAddProduct = OPERATION("AddProduct", 3, arithmetic::AddProduct(ToExt(x[0]), ToExt(x[1]), ToExt(x[2])),
                                        x87::AddProduct(x[0], x[1], x[2]));
const Operation kStore = OPERATION("Store", 1, arithmetic::Store(ToExt(x[0])), x87::Store(x[0]));
const Operation kRound = OPERATION("RoundToInt32", 1, arithmetic::RoundToInt32(ToExt(x[0])), x87::RoundToInt32(x[0]));
const Operation kTrunc = OPERATION("TruncToInt32", 1, arithmetic::TruncToInt32(ToExt(x[0])), x87::TruncToInt32(x[0]));
// Operands that are doubles, converted exactly on the way in.
const Operation kFromDouble =
    OPERATION("Ext(double)", 1, arithmetic::Ext(static_cast<double>(x[0])), static_cast<LD>(static_cast<double>(x[0])));
const Operation kFromInt64 = OPERATION("Ext(int64_t)", 1, arithmetic::Ext(static_cast<int64_t>(x[0])),
                                       static_cast<LD>(static_cast<int64_t>(x[0])));

const Operation kBinary[] = {kAdd, kSub, kMul, kDiv};
const Operation kUnary[] = {kStore, kRound, kTrunc};

// Runs one operation both ways; reports the first few differences of a test.
class Comparer {
public:
    void operator()(const Operation& op, const LD* x)
    {
        ++compared_;
        const Outcome soft = op.soft(x);
        const Outcome hard = op.hard(x);
        if (soft == hard || NaNSignTie(soft, hard, op.arity, x) || ++failures_ > 20)
            return;
        std::string operands;
        for (int i = 0; i < op.arity; ++i)
            operands += " " + Hex(x[i]);
        ADD_FAILURE() << op.name << operands << ": software " << Describe(soft) << ", x87 " << Describe(hard);
    }

    long compared() const { return compared_; }

    // Two NaN operands with the same significand and opposite signs: the x87 gives the one the
    // compiler happened to load first, so either sign is the hardware's answer.
    static bool NaNSignTie(const Outcome& soft, const Outcome& hard, int arity, const LD* x)
    {
        if (soft.error != 0 || hard.error != 0 || soft.low != hard.low || (soft.high ^ hard.high) != 0x8000 ||
            (soft.high & 0x7FFF) != 0x7FFF)
            return false;
        bool signs[2] = {false, false};
        for (int i = 0; i < arity; ++i) {
            const arithmetic::Ext e = ToExt(x[i]);
            if (arithmetic::IsNaN(e) && (e.significand | (uint64_t{1} << 62)) == soft.low)
                signs[e.signExponent >> 15] = true;
        }
        return signs[0] && signs[1];
    }

private:
    long compared_ = 0;
    int failures_ = 0;
};

constexpr uint16_t kBias = 16383;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

// 2^e * (1 + fraction / 2^63), e unbiased.
LD Make(bool negative, int e, uint64_t fraction = 0)
{
    return ToLD(static_cast<uint16_t>((negative ? 0x8000 : 0) | (kBias + e)), kIntegerBit | fraction);
}

std::vector<LD> EdgeValues()
{
    const LD inf = std::numeric_limits<LD>::infinity();
    const LD nan = std::numeric_limits<LD>::quiet_NaN();
    std::vector<LD> positive = {
        0.0L,
        1.0L,
        0.5L,
        1.5L,
        2.5L,
        3.0L,
        0.1L,
        1.0L / 3.0L,
        inf,
        // Ties and near-ties at 64 bits: the last bit of 1 + ulp, and values whose sums and
        // products fall half way.
        Make(false, 0, 1),
        Make(false, 0, 3),
        Make(false, -64),
        Make(false, -65),
        Make(false, -64, 1),
        Make(false, 0, ~kIntegerBit),
        Make(false, 31, ~kIntegerBit),
        // Ties and near-ties at 53 bits, where a value is stored.
        Make(false, 0, uint64_t{1} << 10),
        Make(false, 0, (uint64_t{1} << 10) + 1),
        Make(false, 0, (uint64_t{1} << 10) - 1),
        Make(false, 0, (uint64_t{3} << 10)),
        // Near the overflow of double and of the extended format.
        static_cast<LD>(DBL_MAX),
        Make(false, 1023, ~kIntegerBit),
        Make(false, 1023, 0x7FFFFFFFFFFFFC00),
        Make(false, 1023, 0x7FFFFFFFFFFFFBFF),
        Make(false, 1024),
        Make(false, 16383, ~kIntegerBit),
        Make(false, 16383),
        Make(false, 8192),
        // Denormals of both formats and the smallest normals.
        static_cast<LD>(DBL_MIN),
        static_cast<LD>(DBL_TRUE_MIN),
        static_cast<LD>(DBL_MIN - DBL_TRUE_MIN),
        Make(false, -1075),
        Make(false, -1075, 1),
        Make(false, -1074, kIntegerBit >> 1),
        Make(false, -16382),
        ToLD(0, 1),
        ToLD(0, ~kIntegerBit),
        ToLD(0, kIntegerBit >> 1),
        Make(false, -8192),
        // Integer conversion at and past 2^31.
        2147483647.0L,
        2147483647.5L,
        2147483647.25L,
        2147483648.0L,
        2147483648.5L,
        2147483649.0L,
        0.49999999999999999999L,
        4294967296.0L,
        9223372036854775808.0L,
        18446744073709551616.0L,
        // NaNs: quiet with a payload, signaling, the x87's default NaN.
        nan,
        ToLD(0x7FFF, kIntegerBit | (uint64_t{1} << 62) | 12345),
        ToLD(0x7FFF, kIntegerBit | 1),
        ToLD(0x7FFF, kIntegerBit | 0x7777),
        ToLD(0xFFFF, kIntegerBit | (uint64_t{1} << 62)),
    };
    std::vector<LD> all = positive;
    for (LD v : positive)
        all.push_back(-v);
    for (LD v :
         {-2147483648.0L, -2147483648.5L, -2147483648.75L, -2147483649.0L, -2147483649.5L, -2147483648.9999999999L})
        all.push_back(v);
    return all;
}

TEST(ExtendedFloatDifferential, EdgeClassesGiveTheSameBitsAndErrors)
{
    const std::vector<LD> values = EdgeValues();
    Comparer compare;
    LD x[3];
    for (LD a : values) {
        x[0] = a;
        for (const Operation& op : kUnary)
            compare(op, x);
        compare(kFromDouble, x);
        for (LD b : values) {
            x[0] = a;
            x[1] = b;
            for (const Operation& op : kBinary)
                compare(op, x);
            // Results of one operation as operands of the next: stored, rounded to integers.
            x[0] = a + b;
            if (!x87::IsNaN(x[0])) {
                for (const Operation& op : kUnary)
                    compare(op, x);
            }
            for (LD c : values) {
                x[0] = a;
                x[1] = b;
                x[2] = c;
                compare(kAddProduct, x);
            }
        }
    }
    for (int64_t n :
         {int64_t{0}, int64_t{1}, int64_t{-1}, INT64_MIN, INT64_MAX, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
        x[0] = static_cast<LD>(n);
        compare(kFromInt64, x);
    }
    EXPECT_GT(compare.compared(), 100000);
}

// Seeded random operands of the kinds where the arithmetic can go wrong.
class Operands {
public:
    explicit Operands(uint64_t seed) : random_(seed) { }

    uint64_t Bits() { return random_(); }
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // Any double: every exponent, denormals, infinities and NaNs included.
    LD Double() { return static_cast<LD>(std::bit_cast<double>(Bits())); }

    // An extended value with its unbiased exponent in [low, high]; below the format's range it
    // becomes a denormal or zero, above it an infinity or a NaN (quiet or signaling). A sparse
    // significand ends in zeros, so that sums and products fall on ties.
    LD Ext(int low, int high, bool sparse)
    {
        uint64_t significand = Bits() | kIntegerBit;
        if (sparse)
            significand &= ~uint64_t{0} << Uniform(0, 63);
        int biased = kBias + Uniform(low, high);
        if (biased <= 0) {
            significand = 1 - biased >= 64 ? 0 : significand >> (1 - biased);
            biased = 0;
        } else if (biased >= 0x7FFF) {
            biased = 0x7FFF;
            if (Uniform(0, 3) == 0)
                significand = kIntegerBit;
        }
        return ToLD(static_cast<uint16_t>((Bits() & 1) << 15 | biased), significand);
    }

    // Any extended value, with the rare classes (denormals, zeros, infinities, NaNs) made common.
    LD AnyExt()
    {
        switch (Uniform(0, 15)) {
        case 0:
            return Ext(-16382 - 70, -16382, Bits() & 1);
        case 1:
            return Ext(16384, 16384, false);
        default:
            return Ext(-16382, 16383, Bits() & 1);
        }
    }

    // A value near v: its exponent moved by up to `distance`, or its significand by a few units
    // (for cancellation), with either sign.
    LD Near(LD v, int distance)
    {
        const arithmetic::Ext e = ToExt(v);
        const int exponent = (e.signExponent & 0x7FFF) - kBias;
        if (Bits() & 1)
            return Ext(exponent - distance, exponent + distance, Bits() & 1);
        uint64_t significand = e.significand + static_cast<uint64_t>(Uniform(-2, 2));
        // The integer bit stays as the exponent wants it: the hardware's pseudo-denormals and
        // unnormals are encodings that the arithmetic never makes.
        significand = (e.signExponent & 0x7FFF) == 0 ? significand & ~kIntegerBit : significand | kIntegerBit;
        return ToLD(static_cast<uint16_t>(e.signExponent ^ (Bits() & 1) << 15), significand);
    }

private:
    std::mt19937_64 random_;
};

// How many operand sets each kind of operand gets: millions in the optimized build, fewer under
// the sanitizers.
#ifdef NDEBUG
constexpr int kSweep = 400000;
#else
constexpr int kSweep = 40000;
#endif

TEST(ExtendedFloatDifferential, RandomOperandsGiveTheSameBitsAndErrors)
{
    Operands random(20261215);
    Comparer compare;
    LD x[3];
    for (int i = 0; i < kSweep; ++i) {
        // Pairs of doubles, of any extended values, and of extended values close to each other.
        const LD pairs[][2] = {
            {random.Double(), random.Double()},
            {random.AnyExt(), random.AnyExt()},
            {x[0] = random.Ext(-200, 200, true), random.Near(x[0], 70)},
            {x[0] = random.AnyExt(), random.Near(x[0], 3)},
        };
        for (const auto& pair : pairs) {
            x[0] = pair[0];
            x[1] = pair[1];
            for (const Operation& op : kBinary)
                compare(op, x);
        }
        // A sum near the product, so that the addition aligns and cancels.
        x[1] = random.Ext(-100, 100, true);
        x[2] = random.Ext(-100, 100, true);
        x[0] = random.Near(x[1] * x[2], 66);
        compare(kAddProduct, x);
        x[0] = random.Double();
        x[1] = random.Double();
        x[2] = random.Double();
        compare(kAddProduct, x);

        // Stored near the range of double and its denormals, often close to a tie at 53 bits.
        x[0] = random.Ext(-1022 - 70, 1024, true);
        compare(kStore, x);
        x[0] = random.AnyExt();
        compare(kStore, x);
        // Rounded to integers near and beyond 32 bits, often close to a tie at one half.
        x[0] = random.Ext(-3, 33, true);
        compare(kRound, x);
        compare(kTrunc, x);
        x[0] = random.Double();
        compare(kFromDouble, x);
        x[0] = static_cast<LD>(static_cast<int64_t>(random.Bits()) >> random.Uniform(0, 63));
        compare(kFromInt64, x);
    }
    EXPECT_GT(compare.compared(), 20 * kSweep);
}

}  // namespace

#endif

#include "field_edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace catconv {
namespace {

std::string fixed(float v, int w, int d) {
    std::string s(static_cast<std::size_t>(w), '?');
    char* end = edit_fixed(s.data(), v, w, d);
    EXPECT_EQ(s.data() + w, end);
    return s;
}

std::string integer(std::int32_t v, int w) {
    std::string s(static_cast<std::size_t>(w), '?');
    char* end = edit_integer(s.data(), v, w);
    EXPECT_EQ(s.data() + w, end);
    return s;
}

// The reference: the system's "%#.*f" for the digits, the sign and width rules around it.
std::string reference_fixed(float v, int w, int d) {
    const double x = v;
    std::string body;
    if (std::isinf(x)) {
        body = x < 0 ? "-inf" : "inf";
    } else {
        char digits[512];
        std::snprintf(digits, sizeof digits, "%#.*f", d, std::fabs(x));
        body = digits;
        const bool non_zero = body.find_first_of("123456789") != std::string::npos;
        if (std::signbit(x) && non_zero) body = "-" + body;
    }
    if (body.size() > static_cast<std::size_t>(w)) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - body.size(), ' ') + body;
}

struct fixed_case {
    int w, d;
    float v;
    const char* field;
};

const fixed_case fixed_cases[] = {
    // Round to even on exact ties; the float's own value decides otherwise.
    {6, 2, 0.125f, "  0.12"},
    {6, 2, 2.125f, "  2.12"},
    {6, 2, 2.375f, "  2.38"},
    {6, 2, 59.995f, " 59.99"},
    {6, 2, 12.345f, " 12.35"},
    {9, 4, 0.00005f, "   0.0000"},  // the float lies below 0.00005
    {9, 4, 0.00015f, "   0.0002"},  // and this one above 0.00015
    {6, 2, 0.5f, "  0.50"},
    // Signs: none when every written digit is zero.
    {6, 2, -0.004f, "  0.00"},
    {6, 2, -0.0f, "  0.00"},
    {6, 2, -0.005f, "  0.00"},  // the float lies below 0.005 in magnitude
    {6, 2, -0.025f, " -0.03"},  // this one above 0.025
    {6, 2, -0.5f, " -0.50"},
    {7, 2, -1.2f, "  -1.20"},
    // Carrying into a new digit, and overflow into asterisks.
    {6, 2, 9.999f, " 10.00"},
    {6, 2, 999.994f, "999.99"},
    {6, 2, 999.996f, "******"},
    {6, 2, -123.45f, "******"},
    {6, 2, -99.995f, "******"},
    {6, 2, -99.99f, "-99.99"},
    {10, 4, -116.5f, " -116.5000"},
    {10, 4, -99999.9999f, "**********"},
    {6, 2, 3.4e38f, "******"},
    {6, 2, 1e-45f, "  0.00"},
    // Infinity.
    {9, 4, std::numeric_limits<float>::infinity(), "      inf"},
    {9, 4, -std::numeric_limits<float>::infinity(), "     -inf"},
    {3, 1, -std::numeric_limits<float>::infinity(), "***"},
};

TEST(EditF, Table) {
    for (const auto& c : fixed_cases) {
        SCOPED_TRACE("F" + std::to_string(c.w) + "." + std::to_string(c.d) + " of " + std::to_string(c.v));
        EXPECT_EQ(c.field, fixed(c.v, c.w, c.d));
    }
}

TEST(EditF, NaN) { EXPECT_EQ("   nan", fixed(std::numeric_limits<float>::quiet_NaN(), 6, 2)); }

void compare_with_reference(float v) {
    static const int formats[][2] = {{6, 2}, {9, 4}, {10, 4}, {7, 2}, {16, 12}, {12, 0}, {3, 1}};
    for (const auto& f : formats) {
        const std::string expected = reference_fixed(v, f[0], f[1]);
        const std::string actual = fixed(v, f[0], f[1]);
        if (expected != actual) {
            ADD_FAILURE() << "F" << f[0] << "." << f[1] << " of " << std::hexfloat << v << ": expected '" << expected
                          << "', got '" << actual << "'";
        }
    }
}

TEST(EditF, AgreesWithPrintfOnRandomFloats) {
    std::mt19937 rng(42);
    for (int n = 0; n < 300000 && !HasFailure(); ++n) {
        // Random bit patterns cover every exponent; a second draw concentrates on the values a
        // catalogue holds, with their ties.
        const auto bits = static_cast<std::uint32_t>(rng());
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isnan(v)) continue;
        compare_with_reference(v);
        const float typical = static_cast<float>(static_cast<int>(rng() % 2000000) - 1000000) / 8192.0f;
        compare_with_reference(typical);
    }
}

// The edits of the output format, against the reference on the values where rounding is hardest.
TEST(EditF, AgreesWithPrintfOnTiesBoundariesAndSpecials) {
    static const int edits[][2] = {{6, 2}, {9, 4}, {10, 4}, {7, 2}};
    const auto check = [&](float v, int w, int d) {
        const std::string expected = reference_fixed(v, w, d);
        const std::string actual = fixed(v, w, d);
        if (expected != actual) {
            ADD_FAILURE() << "F" << w << "." << d << " of " << std::hexfloat << v << ": expected '" << expected
                          << "', got '" << actual << "'";
        }
    };
    for (const auto& e : edits) {
        const int w = e[0];
        const int d = e[1];
        // Every exact tie that fits the field: v * 10^d ends in .5 exactly when v is an odd
        // multiple of 2^-(d+1), as 5^d must divide the odd numerator.
        const double step = std::ldexp(1.0, -(d + 1));
        const double largest = std::pow(10.0, w - d - 1);
        for (double t = step; t < largest && !HasFailure(); t += 2 * step) {
            check(static_cast<float>(t), w, d);
            check(static_cast<float>(-t), w, d);
        }
        // Around the largest value each sign can show, e.g. 999.995 and -99.995 for F6.2.
        const double half_unit = 0.5 * std::pow(10.0, -d);
        for (const double edge : {largest - half_unit, -(largest / 10 - half_unit)}) {
            float v = static_cast<float>(edge);
            for (int k = 0; k < 60; ++k) v = std::nextafter(v, -HUGE_VALF * static_cast<float>(edge));
            for (int k = 0; k < 120; ++k, v = std::nextafter(v, HUGE_VALF * static_cast<float>(edge))) check(v, w, d);
        }
        // Subnormals, zeros of both signs, the largest floats and infinities.
        for (std::uint32_t bits = 1; bits < 0x00800000U; bits += 997) {
            float v;
            std::memcpy(&v, &bits, sizeof v);
            check(v, w, d);
            check(-v, w, d);
        }
        for (const float v : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()}) {
            check(v, w, d);
            check(-v, w, d);
        }
    }
}

// Every float, for F6.2, F9.4, F10.4 and F7.2 (and others). Takes long: set
// CATCONV_EXHAUSTIVE=1 to run it.
TEST(EditF, AgreesWithPrintfOnEveryFloat) {
    if (std::getenv("CATCONV_EXHAUSTIVE") == nullptr) GTEST_SKIP() << "set CATCONV_EXHAUSTIVE=1";
    for (std::uint64_t bits = 0; bits <= 0xffffffffULL && !HasFailure(); bits += 1) {
        const auto b = static_cast<std::uint32_t>(bits);
        float v;
        std::memcpy(&v, &b, sizeof v);
        if (!std::isnan(v)) compare_with_reference(v);
    }
}

TEST(EditI, Table) {
    const struct {
        int w;
        std::int32_t v;
        const char* field;
    } cases[] = {
        {3, 0, "  0"},
        {3, 7, "  7"},
        {3, -1, " -1"},
        {3, -12, "-12"},
        {3, 999, "999"},
        {3, 1000, "***"},
        {3, -123, "***"},
        {3, INT32_MIN, "***"},
        {4, 2009, "2009"},
        {4, -999, "-999"},
        {4, 12345, "****"},
        {4, 99, "  99"},
        {11, INT32_MIN, "-2147483648"},
        {11, INT32_MAX, " 2147483647"},
        {10, INT32_MIN, "**********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("I" + std::to_string(c.w) + " of " + std::to_string(c.v));
        EXPECT_EQ(c.field, integer(c.v, c.w));
    }
}

TEST(EditI, AgreesWithPrintfOnRandomIntegers) {
    std::mt19937 rng(5);
    for (int n = 0; n < 100000; ++n) {
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng() >> (rng() % 32)));
        const std::int32_t values[] = {v, -v == v ? v : -v};
        for (const std::int32_t x : values) {
            for (int w : {3, 4}) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%*d", w, x);
                const std::string expected = std::strlen(buf) > static_cast<std::size_t>(w)
                                                 ? std::string(static_cast<std::size_t>(w), '*')
                                                 : std::string(buf);
                ASSERT_EQ(expected, integer(x, w)) << x;
            }
        }
    }
}

}  // namespace
}  // namespace catconv

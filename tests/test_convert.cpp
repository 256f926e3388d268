// The integer and number conversions: one table of texts, each converted both
// ways, run once under the C locale and once under a locale whose decimal
// separator is ",", which must change nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/convert.h"
#include "platform/exceptions.h"

namespace {

using platform::StrToFloat;
using platform::StrToInt;
using platform::TryStrToFloat;
using platform::TryStrToInt;

constexpr std::nullopt_t kFails = std::nullopt;
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// One text and what each conversion makes of it; nullopt when it must fail.
struct Case {
  std::string text;
  std::optional<int32_t> integer;
  std::optional<double> number;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << testing::PrintToString(c.text);
}

std::string Repeat(char c, std::size_t n) {
  return std::string(n, c);
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // The documented examples.
      {"12", 12, 12},
      {"007", 7, 7},
      {"+7", 7, 7},
      {"-2147483648", kMin, -2147483648.0},
      {"2147483648", kFails, 2147483648.0},
      {"-12.50", kFails, -12.5},
      {"+.5", kFails, 0.5},
      {"5.", kFails, 5},
      {"1e3", kFails, 1000},
      {"1.5E-2", kFails, 0.015},
      {"$1F", 31, kFails},
      {"0x10", 16, kFails},
      {"%101", 5, kFails},
      {"&17", 15, kFails},
      {"$FFFFFFFF", -1, kFails},
      {"1,5", kFails, kFails},
      {"1,234.56", kFails, kFails},
      {"1 000", kFails, kFails},
      {"12 MB", kFails, kFails},
      {"1.5.3", kFails, kFails},
      {"1e", kFails, kFails},
      {"-", kFails, kFails},
      {".", kFails, kFails},
      {"NaN", kFails, kFails},
      {"inf", kFails, kFails},
      {"", kFails, kFails},

      // Decimal range of the integer conversion.
      {"2147483647", kMax, 2147483647.0},
      {"-2147483649", kFails, -2147483649.0},
      {"+2147483648", kFails, 2147483648.0},
      {"-0", 0, 0},
      {"99999999999999999999", kFails, 99999999999999999999.0},

      // Blanks: the integer conversion takes leading blanks and tabs only;
      // the number conversion trims the bytes 0 to 32 at both ends.
      {" \t 42", 42, 42},
      {"42 ", kFails, 42},
      {"42\t", kFails, 42},
      {"\n42", kFails, 42},
      {" 12.5 ", kFails, 12.5},
      {std::string("\0\x01\x1f 7\r\n\0", 8), kFails, 7},
      {"\x7f"
       "1",
       kFails, kFails},
      {"\xc2\xa0"
       "1",
       kFails, kFails},
      {"1\xc2\xa0", kFails, kFails},
      {" ,1", kFails, kFails},
      {"1.5,", kFails, kFails},

      // Signs.
      {"- 5", kFails, kFails},
      {"+-5", kFails, kFails},
      {"--5", kFails, kFails},
      {"+", kFails, kFails},
      {"-.5e1", kFails, -5},

      // Base prefixes: lone, in either case, signed, as 32-bit patterns.
      {"$", kFails, kFails},
      {"x", kFails, kFails},
      {"0x", kFails, kFails},
      {"%", kFails, kFails},
      {"&", kFails, kFails},
      {"$1f", 31, kFails},
      {"x1F", 31, kFails},
      {"X1f", 31, kFails},
      {"0X1F", 31, kFails},
      {"+$1F", 31, kFails},
      {"-$1F", -31, kFails},
      {"-0x10", -16, kFails},
      {"$7FFFFFFF", kMax, kFails},
      {"$80000000", kMin, kFails},
      {"-$80000000", kMin, kFails},
      {"-$FFFFFFFF", 1, kFails},
      {"$100000000", kFails, kFails},
      {"$000000001", 1, kFails},
      {"%11111111111111111111111111111111", -1, kFails},
      {"%102", kFails, kFails},
      {"&37777777777", -1, kFails},
      {"&40000000000", kFails, kFails},
      {"&8", kFails, kFails},
      {"$G", kFails, kFails},
      {"00x10", kFails, kFails},
      {"$ 1", kFails, kFails},
      {"$-1", kFails, kFails},
      {"0x-1", kFails, kFails},
      {"12a", kFails, kFails},
      {"1_000", kFails, kFails},

      // Forms of the number conversion.
      {"1E+3", kFails, 1000},
      {"1e-3", kFails, 0.001},
      {"1.e2", kFails, 100},
      {".e1", kFails, kFails},
      {"e3", kFails, kFails},
      {"1e3.5", kFails, kFails},
      {"1 e3", kFails, kFails},
      {"1e+", kFails, kFails},
      {"0x1p3", kFails, kFails},
      {"1.5f", kFails, kFails},
      {"nan", kFails, kFails},
      {"-inf", kFails, kFails},
      {"INF", kFails, kFails},
      {"Infinity", kFails, kFails},
      {"-0.00", kFails, 0},

      // The edges of the double range: beyond the largest double fails (no
      // infinity is ever handed out), below the smallest is a zero.
      {"1.7976931348623157e308", kFails, std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", kFails, kFails},
      {"1e999", kFails, kFails},
      {"-1e999", kFails, kFails},
      {"1e99999999999999999999", kFails, kFails},
      {"4.9e-324", kFails, std::numeric_limits<double>::denorm_min()},
      {"1e-999", kFails, 0},
      {"-1e-999", kFails, 0},
      {"1e-99999999999999999999", kFails, 0},
      {"0e999999", kFails, 0},
      {"0." + Repeat('0', 20) + "1e-320", kFails, 0},
      {"0." + Repeat('0', 20) + "1e330", kFails, kFails},

      // Length: 256 characters or more fail the integer conversion whatever
      // they hold; the number conversion counts only what is left after
      // trimming, at most 255.
      {Repeat('0', 255), 0, 0},
      {Repeat('0', 256), kFails, kFails},
      {Repeat(' ', 254) + "7", 7, 7},
      {Repeat(' ', 255) + "7", kFails, 7},
      {"-" + Repeat('0', 253) + "1", -1, -1},
      {"-" + Repeat('0', 254) + "1", kFails, kFails},
      {"1" + Repeat('0', 254), kFails, 1e254},
      {"1" + Repeat('0', 255), kFails, kFails},
      {Repeat(' ', 10) + "1" + Repeat('0', 254) + Repeat('\t', 10), kFails, 1e254},
      {Repeat('0', 255) + " ", kFails, 0},
  };
  return cases;
}

// The message of the EConvertError that f raises, or nullopt when it returns.
template <typename F>
std::optional<std::string> ConvertErrorOf(F f) {
  try {
    f();
  } catch (const platform::EConvertError& e) {
    return e.Message();
  }
  return std::nullopt;
}

// Runs under the locale of its first parameter, restoring the previous one.
class Conversion : public testing::TestWithParam<std::tuple<const char*, Case>> {
 protected:
  void SetUp() override {
    previous_ = std::setlocale(LC_ALL, nullptr);
    const char* name = std::get<0>(GetParam());
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr)
        << "locale " << name << " is not installed: the test setup must generate it "
        << "(apt-get install locales; enable it in /etc/locale.gen; locale-gen)";
    if (std::strcmp(name, "C") != 0) {
      ASSERT_STREQ(std::localeconv()->decimal_point, ",")
          << "locale " << name << " must use \",\" as decimal separator";
    }
  }
  void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

  const Case& TheCase() const { return std::get<1>(GetParam()); }

 private:
  std::string previous_;
};

TEST_P(Conversion, Integer) {
  const Case& c = TheCase();
  int32_t value = 12345;
  ASSERT_EQ(TryStrToInt(c.text, value), c.integer.has_value());
  if (c.integer) {
    EXPECT_EQ(value, *c.integer);
    EXPECT_EQ(StrToInt(c.text), *c.integer);
  } else {
    EXPECT_EQ(ConvertErrorOf([&] { StrToInt(c.text); }),
              "\"" + c.text + "\" is an invalid integer");
  }
}

TEST_P(Conversion, Number) {
  const Case& c = TheCase();
  double value = 12345;
  ASSERT_EQ(TryStrToFloat(c.text, value), c.number.has_value());
  if (c.number) {
    // Exact: both sides are the correctly rounded value of the same digits.
    EXPECT_EQ(value, *c.number);
    EXPECT_EQ(StrToFloat(c.text), *c.number);
  } else {
    EXPECT_EQ(ConvertErrorOf([&] { StrToFloat(c.text); }),
              "\"" + c.text + "\" is an invalid float");
  }
}

std::string CaseName(const testing::TestParamInfo<Conversion::ParamType>& info) {
  std::string locale = std::get<0>(info.param);
  for (char& ch : locale)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return locale + "_" + std::to_string(info.index % Cases().size());
}

INSTANTIATE_TEST_SUITE_P(Texts, Conversion,
                         testing::Combine(testing::Values("C", "de_DE.UTF-8"),
                                          testing::ValuesIn(Cases())),
                         CaseName);

TEST(ConversionMessage, QuotesTheTextAsReadWithItsBlanks) {
  EXPECT_EQ(ConvertErrorOf([] { StrToInt(" 12 MB"); }), "\" 12 MB\" is an invalid integer");
  EXPECT_EQ(ConvertErrorOf([] { StrToFloat(" 1,5\t"); }), "\" 1,5\t\" is an invalid float");
  EXPECT_EQ(ConvertErrorOf([] { StrToFloat("-"); }), "\"-\" is an invalid float");
  EXPECT_EQ(ConvertErrorOf([] { StrToInt(""); }), "\"\" is an invalid integer");
}

// The message holds the whole text, a NUL byte and what follows it included.
TEST(ConversionMessage, KeepsNulBytesAndWhatFollowsThem) {
  using namespace std::string_literals;
  const std::string traffd = "1\0"s + "5";
  EXPECT_EQ(ConvertErrorOf([&] { StrToInt(traffd); }), "\"1\0"s + "5\" is an invalid integer");
  EXPECT_EQ(ConvertErrorOf([&] { StrToFloat(traffd); }), "\"1\0"s + "5\" is an invalid float");
}

}  // namespace

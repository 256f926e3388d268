#include "platform/convert.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

#include "platform/ascii.h"
#include "platform/exceptions.h"

// Both conversions first check the text against their grammar by hand and only
// then hand the checked digits to std::from_chars, which never looks at the
// process locale: the agent's files always use "." whatever LC_NUMERIC says,
// and a library that follows the locale would read "1.5" as 1 under de_DE.

namespace platform {
namespace {

// Texts this long are refused before they are looked at.
constexpr std::size_t kMaxIntegerText = 255;
constexpr std::size_t kMaxFloatText = 255;

using ascii::IsDecimalDigit;

// Splits off a base prefix; returns the base, and leaves the digits in text.
int TakeBasePrefix(std::string_view& text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    return 16;
  }
  if (text.empty()) return 10;
  switch (text.front()) {
    case '$':
    case 'x':
    case 'X':
      text.remove_prefix(1);
      return 16;
    case '%':
      text.remove_prefix(1);
      return 2;
    case '&':
      text.remove_prefix(1);
      return 8;
    default:
      return 10;
  }
}

// The decimal exponent of the leading digit of a mantissa and exponent that
// have passed the grammar, saturated far outside the double range. Used only
// to tell an overflow from an underflow; the mantissa holds a non-zero digit.
long long LeadingDigitExponent(std::string_view mantissa, std::string_view exponent) {
  constexpr long long kSaturate = 1'000'000'000;
  long long exp = 0;
  bool negative = false;
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    negative = exponent.front() == '-';
    exponent.remove_prefix(1);
  }
  for (char c : exponent) {
    exp = exp * 10 + (c - '0');
    if (exp > kSaturate) {
      exp = kSaturate;
      break;
    }
  }
  if (negative) exp = -exp;

  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::size_t firstNonZero = whole.find_first_not_of('0');
  if (firstNonZero != std::string_view::npos)
    return exp + static_cast<long long>(whole.size() - firstNonZero) - 1;
  const std::string_view fraction = mantissa.substr(point + 1);
  return exp - static_cast<long long>(fraction.find_first_not_of('0')) - 1;
}

}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value) {
  if (text.size() > kMaxIntegerText) return false;
  std::string_view rest = text;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);

  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const int base = TakeBasePrefix(rest);
  if (rest.empty()) return false;

  // from_chars on an unsigned type takes no sign, so the sign above stays ours;
  // it must use up every remaining character, or something follows the digits.
  uint32_t magnitude = 0;
  const char* end = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(rest.data(), end, magnitude, base);
  if (ec != std::errc() || ptr != end) return false;

  if (base != 10) {
    // A prefixed value is a 32-bit pattern: $FFFFFFFF is -1, and "-" negates
    // the pattern modulo 2^32.
    const uint32_t pattern = negative ? 0u - magnitude : magnitude;
    value = static_cast<int32_t>(pattern);
    return true;
  }
  constexpr uint32_t kMaxPositive = std::numeric_limits<int32_t>::max();
  if (magnitude > kMaxPositive + (negative ? 1u : 0u)) return false;
  value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value))
    throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
  return value;
}

bool TryStrToFloat(std::string_view text, double& value) {
  const std::string_view rest = ascii::Trim(text);
  if (rest.empty() || rest.size() > kMaxFloatText) return false;

  // Grammar: [sign] digits ["." digits] [("E"|"e") [sign] digits], with at
  // least one mantissa digit and at least one exponent digit. No "," fits it,
  // so a thousands separator fails the text wherever it stands; nor do "inf",
  // "nan" or hexadecimal forms, which from_chars would otherwise take.
  std::size_t i = 0;
  bool negative = false;
  if (rest[i] == '+' || rest[i] == '-') negative = rest[i++] == '-';
  // from_chars accepts "-" but not "+", so it is given the text after the sign.
  const std::size_t mantissaStart = i;
  std::size_t digits = 0;
  while (i < rest.size() && IsDecimalDigit(rest[i])) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && IsDecimalDigit(rest[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  const std::string_view mantissa = rest.substr(mantissaStart, i - mantissaStart);
  std::string_view exponent;
  if (i < rest.size() && (rest[i] == 'E' || rest[i] == 'e')) {
    const std::size_t exponentStart = ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    const std::size_t exponentDigits = i;
    while (i < rest.size() && IsDecimalDigit(rest[i])) ++i;
    if (i == exponentDigits) return false;
    exponent = rest.substr(exponentStart, i - exponentStart);
  }
  if (i != rest.size()) return false;

  double magnitude = 0;
  const char* end = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(rest.data() + mantissaStart, end, magnitude);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range alike. A value too small for a
    // double is a zero and converts; one beyond the largest double fails like
    // any other invalid text, so every value handed out is finite and the
    // callers never see an infinity.
    if (LeadingDigitExponent(mantissa, exponent) > 0) return false;
    magnitude = 0;
  } else if (ec != std::errc() || ptr != end) {
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

double StrToFloat(std::string_view text) {
  double value = 0;
  if (!TryStrToFloat(text, value))
    throw EConvertError("\"" + std::string(text) + "\" is an invalid float");
  return value;
}

}  // namespace platform

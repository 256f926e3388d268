#pragma once
// Conversions of text to numbers, the same whatever the process locale.

#include <cstdint>
#include <string_view>

namespace platform {

// Optional blanks and tabs, an optional sign, an optional base prefix ("$",
// "x", "X", "0x", "0X" hexadecimal, "%" binary, "&" octal), digits and nothing
// after; decimal values within 32 bits signed, prefixed ones a 32-bit pattern
// ("$FFFFFFFF" is -1, "-" negates it). Texts of 256 characters or more fail.
bool TryStrToInt(std::string_view text, int32_t& value);
// As TryStrToInt; raises EConvertError "\"<text>\" is an invalid integer".
int32_t StrToInt(std::string_view text);

// "." decimal separator, no "," anywhere, optional exponent; the characters
// 0 to 32 at both ends are ignored, at most 255 may remain. A value beyond the
// double range fails, one too small for it is a zero: the result is finite.
bool TryStrToFloat(std::string_view text, double& value);
// As TryStrToFloat; raises EConvertError "\"<text>\" is an invalid float".
double StrToFloat(std::string_view text);

}  // namespace platform

#pragma once
// Byte-wise ASCII helpers for text from servers and files. Only the ASCII
// letters are folded: every other byte, each byte of a multi-byte UTF-8
// character included, matches only itself, whatever the locale says.

#include <algorithm>
#include <string_view>

namespace platform::ascii {

constexpr char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

constexpr char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

constexpr bool EqualNoCase(char a, char b) {
  return a == b || ToUpper(a) == ToUpper(b);
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!EqualNoCase(a[i], b[i])) return false;
  return true;
}

constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

inline bool ContainsNoCase(std::string_view s, std::string_view needle) {
  return std::search(s.begin(), s.end(), needle.begin(), needle.end(),
                     [](char x, char y) { return EqualNoCase(x, y); }) != s.end();
}

// The bytes 0 to 32 (controls and the blank) are what trimming removes;
// everything above stays, so a UTF-8 byte-order mark or a no-break space is
// part of the text.
constexpr bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

constexpr std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  return s;
}

constexpr std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view Trim(std::string_view s) {
  return TrimRight(TrimLeft(s));
}

constexpr bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit in either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) {
  return HexDigitValue(c) >= 0;
}

}  // namespace platform::ascii

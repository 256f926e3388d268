#pragma once
// TIniFile: a read-only INI reader. The whole file is read when the reader is
// created; later changes to the file do not reach it, and it never writes.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The sections and entries of INI text, in file order.
class IniContent {
 public:
  static IniContent Parse(std::string_view bytes);
  // The value of the first matching entry of the first matching section, or
  // def. Names match byte for byte with ASCII letters folded.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;

 private:
  struct Entry {
    std::string name, value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;
};

class TIniFile {
 public:
  // A missing file gives a reader in which every key reads as its default;
  // a file that exists but cannot be read raises EFOpenError.
  explicit TIniFile(const std::string& fileName, bool escapeLineFeeds = false);
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const {
    return content_.ReadString(section, key, def);
  }

 private:
  IniContent content_;
};

}  // namespace platform

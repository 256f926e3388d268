#pragma once
// TIniFile: a read-only INI reader. The whole file is read when the reader is
// created; later changes to the file do not reach it, and it never writes.
//
// The dialect, line by line:
// - A line ends at each LF and at each CR: CR LF ends a line and then an
//   empty one. A backslash at the end of a line joins nothing.
// - Each line is trimmed of the bytes 0 to 32 (controls and the blank) at
//   both ends. Every byte above stays, so a UTF-8 byte-order mark or a
//   no-break space is text.
// - A line that begins with "[" and ends with "]" is a header: it opens a
//   section named by what stands between, blanks included. Each header opens
//   a section of its own, even when its name repeats.
// - Lines before the first header belong to no section.
// - Empty lines, and lines that begin with ";", are skipped; no other byte
//   begins a comment, and ";" later in a line is text.
// - Any other line with an "=" is an entry: its name is what stands before
//   the first "=", its value what follows it, each trimmed. One pair of
//   matching outer quotes ("..." or '...') is taken off the value. A line
//   with no "=", or with nothing before it, is skipped.
// A lookup finds the first section of its name and, in that one only, the
// first entry of its key; names match byte for byte with the ASCII letters
// folded, so Cyrillic names match only in the same case. A section whose name
// is empty or begins with ";" is never found. Whatever is not found reads as
// the lookup's default.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The sections and entries of INI text, taken apart in one pass when it is
// parsed. It never changes afterwards: copies share its bytes, and any thread
// may read it.
class IniContent {
 public:
  // The longest file a TIniFile reads, whatever bound its caller gives.
  static constexpr std::size_t kMaxBytes = 0xFFFFFFFF;

  static IniContent Parse(std::string_view bytes);
  // The value of the first entry named key in the first section named
  // section, or def.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;

  IniContent() = default;

 private:
  friend class TIniFile;
  // Keeps the bytes, and takes them apart into views of them.
  explicit IniContent(std::string bytes);

  struct Entry {
    std::string_view name, value;
  };
  struct Section {
    std::string_view name;
    std::size_t first = 0, end = 0;  // its entries: entries_[first, end)
  };
  // Shared and never changed, so that the views of every copy stay valid.
  std::shared_ptr<const std::string> bytes_;
  // In file order, the entries of each section after those of the one before.
  std::vector<Section> sections_;
  std::vector<Entry> entries_;
};

class TIniFile {
 public:
  // A missing file gives a reader in which every key reads as its default;
  // an entry that is no readable regular file (a directory, a FIFO, a device,
  // a dangling link) raises EFOpenError at once, and so does a file longer
  // than maxBytes or IniContent::kMaxBytes.
  explicit TIniFile(const std::string& fileName, std::size_t maxBytes = IniContent::kMaxBytes);
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const {
    return content_.ReadString(section, key, def);
  }

 private:
  IniContent content_;
};

}  // namespace platform

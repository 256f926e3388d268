#pragma once
// TIniFile: a read-only INI reader. The whole file is read when the reader is
// created; later changes to the file do not reach it, and it never writes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The sections and entries of INI text, in file order.
//
// Nothing is taken apart until a lookup asks for it. A lookup looks for its
// section's header from where the last one stopped, jumping between the "["
// bytes with memchr, so the sections after the one it wants are never looked
// at. The lines of a section are found when a lookup first reaches it, and
// kept for the next lookups; that pass also finds the header that ends the
// section, so a section's bytes are read once. It notes, per line, where the
// line starts and a two-byte digest of its first bytes, and nothing more: the
// "=" and the name of a line are looked for only when a lookup's key begins
// as the line does, so a section of a few hundred thousand lines is searched
// at about the speed of reading it.
// Like a TIniFile, an IniContent belongs to one routine and one thread: the
// const lookups fill the sections and their lines as they go.
class IniContent {
 public:
  // The longest text a content holds; Parse throws std::length_error beyond.
  static constexpr std::size_t kMaxBytes = 0xFFFFFFFF;

  static IniContent Parse(std::string_view bytes);
  // The value of the first matching entry of the first matching section, or
  // def. Names match byte for byte with ASCII letters folded.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;

 private:
  friend class TIniFile;
  // Takes the bytes over instead of copying them: the content keeps its
  // file's bytes, and every name and value is a run of them.
  static IniContent ParseOwned(std::string bytes);

  // A run of bytes_; offsets rather than views, so copies stay valid. They are
  // 32 bits wide, which keeps the index of a large section small, and so
  // limits the text to kMaxBytes.
  struct Span {
    uint32_t offset = 0, length = 0;
  };
  // The lines of one section, in file order: where each starts, and the
  // digest of its first bytes in an array of its own, which a lookup runs
  // over. Filled once and never changed, so copies of the content share it.
  struct Lines {
    std::size_t count = 0, capacity = 0;
    std::unique_ptr<uint32_t[]> start;
    std::unique_ptr<uint16_t[]> digest;
    void Reserve(std::size_t size);
  };
  static constexpr uint32_t kNotIndexed = 0xFFFFFFFF;
  struct Section {
    Span name;
    // The lines after its header, up to the next header; for the last section
    // found, up to the end of the text until the next header is looked for.
    Span body;
    uint32_t lines = kNotIndexed;  // into lines_, once looked up
  };
  std::string_view View(Span span) const { return {bytes_.data() + span.offset, span.length}; }
  // Finds the header after the last section found and adds its section;
  // false when there is none.
  bool FindNextSection() const;
  // Adds the section of a header line, and ends the one before there.
  void AddSection(const char* lineStart, const char* name, const char* nameEnd,
                  const char* lineEnd) const;
  const Lines& LinesOf(std::size_t section) const;

  std::string bytes_;
  // The sections found so far, and whether there are no more.
  mutable std::vector<Section> sections_;
  mutable bool allFound_ = false;
  mutable std::vector<std::shared_ptr<const Lines>> lines_;
};

class TIniFile {
 public:
  // A missing file gives a reader in which every key reads as its default;
  // an entry that is no readable regular file (a directory, a FIFO, a device,
  // a dangling link) raises EFOpenError at once, and so does a file longer
  // than maxBytes or IniContent::kMaxBytes. Every caller passes
  // escapeLineFeeds false; a trailing backslash never joins two lines.
  explicit TIniFile(const std::string& fileName, bool escapeLineFeeds = false,
                    std::size_t maxBytes = IniContent::kMaxBytes);
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const {
    return content_.ReadString(section, key, def);
  }

 private:
  IniContent content_;
};

}  // namespace platform

#include "platform/inifile.h"

#include <algorithm>
#include <utility>

#include "platform/ascii.h"
#include "platform/exceptions.h"
#include "platform/fileread.h"

namespace platform {

IniContent IniContent::Parse(std::string_view bytes) {
  return IniContent(std::string(bytes));
}

IniContent::IniContent(std::string bytes)
    : bytes_(std::make_shared<const std::string>(std::move(bytes))) {
  const std::string_view text = *bytes_;
  // Room at once for as many headers as there are "[" and as many entries as
  // there are lines, so that the lists of a large file never grow by copies.
  const auto count = [text](char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
  };
  sections_.reserve(count('['));
  entries_.reserve(count('\n') + count('\r') + 1);

  for (std::size_t start = 0; start < text.size();) {
    // A line ends at each LF and at each CR, and is trimmed.
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = ascii::Trim(text.substr(start, end - start));
    start = end + 1;

    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections_.push_back(
          Section{line.substr(1, line.size() - 2), entries_.size(), entries_.size()});
      continue;
    }
    if (sections_.empty() || line.empty() || line.front() == ';') continue;

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = ascii::TrimRight(line.substr(0, equals));
    if (name.empty()) continue;
    std::string_view value = ascii::TrimLeft(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    entries_.push_back(Entry{name, value});
    sections_.back().end = entries_.size();
  }
}

std::string IniContent::ReadString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  // No entry's name is empty or begins with ";", but a section's may.
  if (section.empty() || section.front() == ';') return std::string(def);
  for (const Section& candidate : sections_) {
    if (!ascii::EqualNoCase(candidate.name, section)) continue;
    for (std::size_t i = candidate.first; i < candidate.end; ++i)
      if (ascii::EqualNoCase(entries_[i].name, key)) return std::string(entries_[i].value);
    break;  // only the first section of that name is searched
  }
  return std::string(def);
}

TIniFile::TIniFile(const std::string& fileName, std::size_t maxBytes) {
  LocalFile file = ReadLocalFile(fileName, std::min(maxBytes, IniContent::kMaxBytes));
  // A missing file is no failure: the reader is empty and every key reads
  // as its default.
  if (file.status == LocalFile::Status::kMissing) return;
  if (file.status != LocalFile::Status::kRead) throw EFOpenError::ForFile(fileName);
  content_ = IniContent(std::move(file.bytes));
}

}  // namespace platform

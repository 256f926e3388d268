// IniContent::Parse and ReadString on any bytes, checked against a plain
// line-by-line reading of the same dialect: every lookup of a section and key
// that the text names (as written, and with the ASCII letters' case turned
// round) must give what the plain reading gives. The lookups run on the
// parsed content, on a copy of it and on a moved one, whose names and values
// must still point into bytes that are alive.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "platform/inifile.h"

namespace {

bool Trimmed(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && Trimmed(s.back())) s.remove_suffix(1);
  return s;
}

char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::string SwapCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  }
  return out;
}

// The dialect read the obvious way: CR and LF each end a line; a trimmed line
// in "[" and "]" is a header; otherwise, inside a section, a line not starting
// with ";" that has a "=" is an entry with trimmed name and value, and one
// pair of matching outer quotes comes off the value.
struct Model {
  struct Section {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> entries;
  };
  std::vector<Section> sections;

  explicit Model(std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = text.find_first_of("\r\n");
      const std::string_view line = Trim(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        sections.push_back({line.substr(1, line.size() - 2), {}});
        continue;
      }
      if (sections.empty() || line.empty() || line.front() == ';') continue;
      const std::size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = Trim(line.substr(0, equals));
      std::string_view value = Trim(line.substr(equals + 1));
      if (name.empty()) continue;
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      sections.back().entries.emplace_back(name, value);
    }
  }

  std::string Read(std::string_view section, std::string_view key, std::string_view def) const {
    if (section.empty() || section.front() == ';' || key.empty() || key.front() == ';')
      return std::string(def);
    for (const Section& s : sections) {
      if (!SameName(s.name, section)) continue;
      for (const auto& [name, value] : s.entries)
        if (SameName(name, key)) return std::string(value);
      break;
    }
    return std::string(def);
  }
};

constexpr std::size_t kMaxSections = 12;
constexpr std::size_t kMaxKeys = 12;
constexpr std::string_view kDefault = "(default)";

void CheckLookups(const platform::IniContent& ini, const Model& model, std::size_t from,
                  std::size_t step) {
  for (std::size_t s = from; s < model.sections.size() && s < kMaxSections; s += step) {
    const Model::Section& section = model.sections[s];
    const std::string sectionNames[] = {std::string(section.name), SwapCase(section.name)};
    for (const std::string& sectionName : sectionNames) {
      std::vector<std::string> keys = {"absent key"};
      for (std::size_t k = 0; k < section.entries.size() && k < kMaxKeys; ++k) {
        keys.emplace_back(section.entries[k].first);
        keys.push_back(SwapCase(section.entries[k].first));
      }
      for (const std::string& key : keys)
        FUZZ_REQUIRE(ini.ReadString(sectionName, key, kDefault) ==
                     model.Read(sectionName, key, kDefault));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Model model(text);

  platform::IniContent ini = platform::IniContent::Parse(text);
  CheckLookups(ini, model, 0, 2);
  const platform::IniContent copy = ini;
  const platform::IniContent moved = std::move(ini);
  CheckLookups(copy, model, 0, 1);
  CheckLookups(moved, model, 1, 1);
  // Names taken from no section of the text, and the ones no lookup finds.
  for (const std::string_view section : {std::string_view(""), std::string_view(";c"), text})
    FUZZ_REQUIRE(copy.ReadString(section, "k", kDefault) == model.Read(section, "k", kDefault));
  return 0;
}

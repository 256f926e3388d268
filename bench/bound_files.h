// The demo's data files, and pondrel.ini grown to its size bound in the
// shapes that cost the window most, for the benchmarks of the agent's window.
// Needs KELVANE_SOURCE_DIR, the repository's root.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

#include "Unit1.h"

namespace bench {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// demo/data/<name>.
inline std::string Demo(const char* name) {
  return ReadFile(std::string(KELVANE_SOURCE_DIR) + "/demo/data/" + name);
}

// pondrel.ini: the demo's data, the subscriber's name grown to the bound,
// as words of seven letters or as one unbroken run.
inline std::string AccountWithLongName(bool words) {
  std::string ini = Demo("pondrel.ini");
  const std::size_t at = ini.find("realname=");
  const std::size_t end = ini.find('\n', at);
  const std::size_t room = kMaxAccountBytes - (ini.size() - (end - at)) - 9;
  std::string name(room, 'n');
  if (words)
    for (std::size_t i = 7; i < name.size(); i += 8) name[i] = ' ';
  ini.replace(at, end - at, "realname=" + name);
  return ini;
}

}  // namespace bench

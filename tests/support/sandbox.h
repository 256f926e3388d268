#pragma once
// A fresh temporary working directory for one test: the process changes into
// it for the test and back out afterwards, and it is removed with its files.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace testing_support {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(std::string_view name) const;
  // Writes bytes to a file of the sandbox; mode as for chmod.
  void Write(std::string_view name, std::string_view bytes, int mode = 0644) const;
  // The bytes of a file, or nullopt-like empty with exists=false.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  int Mode(std::string_view name) const;  // permission bits

 private:
  std::string dir_;
  std::string previous_;
};

// Every regular file under dir, by its name relative to dir, with its bytes.
// A temporary file left behind by a failed write shows up here too.
std::map<std::string, std::string> FilesIn(const std::string& dir);

// A test fixture that runs each test in its own sandbox.
class SandboxTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
};

}  // namespace testing_support

/*
 * Sandbox makes a fresh directory under /tmp, switches the working directory into it, and on
 * destruction switches back and deletes it. Its file helpers resolve names against that directory
 * rather than the current one. FilesIn takes a snapshot of a tree as a map from relative path to
 * contents.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

Sandbox::Sandbox() {
  // g_mkdtemp replaces the XXXXXX in place, which is why the template is a writable array and not
  // a literal.
  char tmpl[] = "/tmp/kelvane-test-XXXXXX";
  const char* made = g_mkdtemp(tmpl);
  if (!made) throw std::runtime_error("cannot make a temporary directory");
  dir_ = made;
  // The old directory is saved before the change so that the destructor can return to it.
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // Leaves the directory before deleting it. Errors are collected in ignored, so cleanup never
  // throws from the destructor.
  std::filesystem::current_path(previous_, ignored);
  // Make every entry removable again (tests take permissions away).
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

std::string Sandbox::Path(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

void Sandbox::Write(std::string_view name, std::string_view bytes, int mode) const {
  const std::string path = Path(name);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream is checked after the write, so a failed open or write throws with the path; chmod
    // runs after the stream has closed.
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode_t(mode));
}

std::string Sandbox::Read(std::string_view name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Sandbox::Exists(std::string_view name) const {
  struct stat st;
  // lstat, so a dangling symbolic link still counts as existing.
  return ::lstat(Path(name).c_str(), &st) == 0;
}

int Sandbox::Mode(std::string_view name) const {
  struct stat st;
  // stat follows links and gives -1 when nothing is there. 07777 keeps the permission, setuid,
  // setgid and sticky bits, e.g. 0100644 becomes 0644.
  if (::stat(Path(name).c_str(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Directories, links to directories, FIFOs and sockets are left out.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), dir).string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

}  // namespace testing_support

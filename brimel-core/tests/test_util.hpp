/*
 * Gives tests a fresh folder that disappears with its owning object, and small helpers that write
 * and read whole files in binary mode. Failures in setup are thrown.
 */
#pragma once
// Helpers of the notes library's tests: throwaway folders and small file access.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brimel::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place and creates the folder, so it needs a string of its
    // own to write into.
    std::string tmpl = (std::filesystem::temp_directory_path() / "brimel-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor, which would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace brimel::testing

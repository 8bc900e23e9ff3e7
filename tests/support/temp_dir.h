// A fresh temporary folder per test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ke::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Path without a trailing '/'.
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::u16string wpath() const;
  // path()/name, narrow and wide.
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }
  [[nodiscard]] std::u16string wfile(const std::string& name) const;

  // Writes bytes to path()/name, creating parent folders.
  void write(const std::string& name, const std::string& bytes) const;
  // Reads path()/name whole; "" when missing.
  [[nodiscard]] std::string read(const std::string& name) const;
  [[nodiscard]] bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// Fixture with one TempDir as `tmp`.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

}  // namespace ke::test

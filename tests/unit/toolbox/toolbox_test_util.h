// Small helpers shared by the Toolbox unit tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "toolbox/types.h"

namespace tbtest {

// A counted string in 256-byte storage.
struct Str {
  // Counted form: bytes[0] holds the length and the text follows from bytes[1]. The string passed
  // in may have at most 255 characters, which together with the length byte fill the storage.
  std::array<tb::Byte, 256> bytes{};
  explicit Str(const std::string& s = "") {
    bytes[0] = tb::Byte(s.size());
    std::memcpy(bytes.data() + 1, s.data(), s.size());
  }
  tb::Byte* get() { return bytes.data(); }
  const tb::Byte* get() const { return bytes.data(); }
  operator const tb::Byte*() const { return bytes.data(); }
  operator tb::Byte*() { return bytes.data(); }
};

// Takes the length from the first byte, so no terminating zero is needed and zeros inside the text
// are kept.
inline std::string Text(const tb::Byte* counted) {
  return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

// A file that cannot be opened gives an empty vector, the same answer as an empty file.
inline std::vector<tb::Byte> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<tb::Byte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<tb::Byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A fresh temporary folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and dir_ can
    // be set only after the call.
    char pattern[] = "/tmp/quill-tb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing out of the
    // teardown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

}  // namespace tbtest

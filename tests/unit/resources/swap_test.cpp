// Byte-order conversion of the 'COMP' command requirements resource, through
// the exported SwapRsrcProc of the real module and the internal routine.
#include "resources/swap.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sqlext.h>

#include "hostsim/host.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"

namespace quill {
namespace {

std::vector<std::int16_t> Values(const std::vector<Byte>& bytes) {
  std::vector<std::int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}

using SwapProc = Byte (*)(std::int32_t, std::uint32_t, std::int32_t, void*);

// The routine under test: the module's export when it loads, else the
// internal one (the export forwards to it).
class SwapTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    proc_ = &SwapRsrcProc;
    if (GetParam()) {
      module_ = dlopen(QUILL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
      if (module_ == nullptr) GTEST_SKIP() << "cannot load " << QUILL_PLUGIN_PATH << ": " << dlerror();
      proc_ = reinterpret_cast<SwapProc>(dlsym(module_, "SwapRsrcProc"));
      ASSERT_NE(proc_, nullptr) << "Quill.QLX exports no SwapRsrcProc";
    }
  }
  void TearDown() override {
    if (module_ != nullptr) dlclose(module_);
  }
  SwapProc proc_ = nullptr;
  void* module_ = nullptr;
};

TEST_P(SwapTest, TwoEntriesConvertFromStoredOrder) {
  std::vector<Byte> data = {0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00};
  EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
  // Two entries: selector 3 needing function 7, and selector 4 needing none.
  EXPECT_EQ(Values(data), (std::vector<std::int16_t>{2, 3, 1, 7, 4, 0}));
}

TEST_P(SwapTest, CountZeroConvertsOnlyTheFirstValue) {
  std::vector<Byte> data = {0x00, 0x00, 0x12, 0x34, 0xAB, 0xCD};
  EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
  EXPECT_EQ(data, (std::vector<Byte>{0x00, 0x00, 0x12, 0x34, 0xAB, 0xCD}));
}

TEST_P(SwapTest, CountsAreReadAfterTheirOwnConversion) {
  // 1 entry: selector 0x0102 needing 3 functions 0x0A0B, 0x0C0D, 0x00FF;
  // the bytes behind the resource stay untouched.
  std::vector<Byte> data = {0x00, 0x01, 0x01, 0x02, 0x00, 0x03, 0x0A, 0x0B,
                            0x0C, 0x0D, 0x00, 0xFF, 0x77, 0x88};
  EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
  const auto v = Values(data);
  EXPECT_EQ(std::vector<std::int16_t>(v.begin(), v.begin() + 6),
            (std::vector<std::int16_t>{1, 0x0102, 3, 0x0A0B, 0x0C0D, 0x00FF}));
  EXPECT_EQ(data[12], 0x77);
  EXPECT_EQ(data[13], 0x88);
}

TEST_P(SwapTest, UnknownTypeLeavesDataAndWritesTheDebuggerMessage) {
  std::vector<Byte> data = {0x00, 0x02, 0x00, 0x03, 0x00, 0x01};
  const std::vector<Byte> before = data;
  const Byte other[] = {5, 'o', 't', 'h', 'e', 'r'};
  tb::DebugStr(other);
  EXPECT_EQ(proc_(0, 0x53545223 /* 'STR#' */, 0, data.data()), 1);
  EXPECT_EQ(data, before);
  EXPECT_EQ(tb::LastDebugMessage(), " ByteSawpping error");
}

INSTANTIATE_TEST_SUITE_P(Swap, SwapTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Module" : "Internal"; });

}  // namespace
}  // namespace quill

namespace quill {
namespace {

// The plug-in's own 'COMP' 11760, loaded by the Resource Manager with the
// module's SwapRsrcProc registered by the substitute host.
TEST(CommandRequirements, LoadedResourceReadsInMachineOrder) {
  hostsim::Host host;
  std::string why;
  ASSERT_TRUE(host.LoadPlugin(QUILL_PLUGIN_PATH, &why)) << why;
  Handle comp = tb::GetResource(kCommandRequirementsType, kCommandRequirementsId);
  ASSERT_NE(comp, nullptr) << "no 'COMP' 11760 in Quill.rsrc";
  const tb::Size size = tb::GetHandleSize(comp);
  std::vector<std::int16_t> v(static_cast<std::size_t>(size / 2));
  std::memcpy(v.data(), *comp, v.size() * 2);
  ASSERT_GE(v.size(), 1u);
  EXPECT_EQ(v[0], 78);
  // Selector 1 (login dialog) needs SQLDataSources, SQLAllocConnect,
  // SQLSetConnectOption and SQLConnect.
  ASSERT_GE(v.size(), 7u);
  EXPECT_EQ(std::vector<std::int16_t>(v.begin() + 1, v.begin() + 7),
            (std::vector<std::int16_t>{1, 4, SQL_API_SQLDATASOURCES, SQL_API_SQLALLOCCONNECT,
                                       SQL_API_SQLSETCONNECTOPTION, SQL_API_SQLCONNECT}));
  // Every entry in order, and the walk ends exactly at the end of the data.
  std::size_t at = 1;
  for (int entry = 1; entry <= v[0]; ++entry) {
    ASSERT_LT(at + 1, v.size());
    EXPECT_EQ(v[at], entry);
    const int n = v[at + 1];
    ASSERT_GE(n, 0);
    at += 2 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, v.size());
  tb::ReleaseResource(comp);
}

}  // namespace
}  // namespace quill

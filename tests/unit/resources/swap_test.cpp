// Byte-order conversion of the 'COMP' command requirements resource, through
// the exported SwapRsrcProc of the real module and the internal routine.
#include "resources/swap.h"

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sqlext.h>

#include "hostsim/host.h"
#include "odbc/driver_info.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"

namespace quill {
namespace {

std::vector<std::int16_t> Values(const std::vector<Byte>& bytes) {
  std::vector<std::int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

// Resource data as the loader hands it over: the data of a handle exactly as
// long as the resource.
class DataHandle {
 public:
  explicit DataHandle(const std::vector<Byte>& bytes) : h_(tb::NewHandle(tb::Size(bytes.size()))) {
    if (!bytes.empty()) std::memcpy(*h_, bytes.data(), bytes.size());
  }
  ~DataHandle() { tb::DisposeHandle(h_); }
  DataHandle(const DataHandle&) = delete;
  DataHandle& operator=(const DataHandle&) = delete;
  void* data() const { return *h_; }
  std::vector<Byte> bytes() const {
    const auto n = static_cast<std::size_t>(tb::GetHandleSize(h_));
    return std::vector<Byte>(*h_, *h_ + n);
  }

 private:
  Handle h_;
};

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
  DataHandle data({0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00});
  EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
  // Two entries: selector 3 needing function 7, and selector 4 needing none.
  EXPECT_EQ(Values(data.bytes()), (std::vector<std::int16_t>{2, 3, 1, 7, 4, 0}));
}

TEST_P(SwapTest, CountZeroConvertsOnlyTheFirstValue) {
  DataHandle data({0x00, 0x00, 0x12, 0x34, 0xAB, 0xCD});
  EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
  EXPECT_EQ(data.bytes(), (std::vector<Byte>{0x00, 0x00, 0x12, 0x34, 0xAB, 0xCD}));
}

TEST_P(SwapTest, CountsAreReadAfterTheirOwnConversion) {
  // 1 entry: selector 0x0102 needing 3 functions 0x0A0B, 0x0C0D, 0x00FF;
  // the bytes after the table stay untouched.
  DataHandle data({0x00, 0x01, 0x01, 0x02, 0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0xFF, 0x77, 0x88});
  EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
  const auto bytes = data.bytes();
  const auto v = Values(bytes);
  EXPECT_EQ(std::vector<std::int16_t>(v.begin(), v.begin() + 6),
            (std::vector<std::int16_t>{1, 0x0102, 3, 0x0A0B, 0x0C0D, 0x00FF}));
  EXPECT_EQ(bytes[12], 0x77);
  EXPECT_EQ(bytes[13], 0x88);
}

// A table whose counts do not fit the resource is refused before anything is
// converted: its count becomes 0 (it reads as a table without records), the
// other bytes stay in stored order, nothing past the data is read or written,
// and the debug log says so.
struct DamagedShape {
  const char* name;
  std::vector<Byte> bytes;
  friend void PrintTo(const DamagedShape& d, std::ostream* os) { *os << d.name << " (" << d.bytes.size() << " bytes)"; }
};

class SwapDamaged : public ::testing::TestWithParam<std::tuple<bool, DamagedShape>> {
 protected:
  void SetUp() override {
    proc_ = &SwapRsrcProc;
    if (std::get<0>(GetParam())) {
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

TEST_P(SwapDamaged, IsRefusedWithoutConvertingAnything) {
  const DamagedShape& shape = std::get<1>(GetParam());
  const std::size_t guardFailures = tb::memdebug::GuardFailures();
  tb::DebugLog("before");
  std::vector<Byte> after;
  {
    DataHandle data(shape.bytes);
    EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
    after = data.bytes();
  }
  std::vector<Byte> expected = shape.bytes;
  if (expected.size() >= 2) expected[0] = expected[1] = 0;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(tb::memdebug::GuardFailures(), guardFailures) << "written past the end of the resource";
  EXPECT_NE(tb::LastDebugMessage().find("'COMP'"), std::string::npos) << tb::LastDebugMessage();
}

const DamagedShape kDamagedShapes[] = {
    {"Empty", {}},
    {"OneByte", {0x00}},
    {"OneByteOfALargeCount", {0x7F}},
    {"CountTooLarge", {0x7F, 0xFF, 0x00, 0x01, 0x00, 0x00}},
    {"CountAlone", {0x7F, 0xFF}},
    {"CountOneMoreThanTheEntries", {0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x07}},
    {"NegativeCount", {0x80, 0x00, 0x00, 0x01, 0x00, 0x00}},
    {"EntryWithoutItsN", {0x00, 0x01, 0x00, 0x03}},
    {"HalfASelector", {0x00, 0x01, 0x00}},
    {"NTooLarge", {0x00, 0x01, 0x00, 0x03, 0x00, 0x05, 0x00, 0x07}},
    {"NLargest", {0x00, 0x01, 0x00, 0x03, 0x7F, 0xFF, 0x00, 0x07}},
    {"NegativeN", {0x00, 0x01, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x07}},
    {"SecondEntryNTooLarge", {0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x07}},
    {"FunctionCutInHalf", {0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00}},
};

INSTANTIATE_TEST_SUITE_P(Swap, SwapDamaged,
                         ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(kDamagedShapes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Module" : "Internal") +
                                  std::get<1>(info.param).name;
                         });

TEST_P(SwapTest, DataOutsideAHandleIsLeftAlone) {
  // Without a handle the resource's length is unknown, so no walk is safe.
  std::vector<Byte> data = {0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x07};
  const std::vector<Byte> before = data;
  tb::DebugLog("before");
  EXPECT_EQ(proc_(0, kCommandRequirementsType, 0, data.data()), 1);
  EXPECT_EQ(data, before);
  EXPECT_NE(tb::LastDebugMessage().find("'COMP'"), std::string::npos) << tb::LastDebugMessage();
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

namespace quill {
namespace {

// A damaged 'COMP' 11760 in a resource file, loaded by the Resource Manager
// with the module's SwapRsrcProc registered: the loaded table has no records,
// so no command reports requirements, and nothing outside the data changed.
TEST(CommandRequirements, DamagedResourceLoadsAsATableWithoutRecords) {
  void* module = dlopen(QUILL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto proc = reinterpret_cast<tb::SwapProc>(dlsym(module, "SwapRsrcProc"));
  ASSERT_NE(proc, nullptr);
  const std::string path = ::testing::TempDir() + "damaged-comp-" + std::to_string(::getpid()) + ".rsrc";
  const std::vector<std::vector<Byte>> shapes = {
      {0x7F, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x00, 0x07},  // count far beyond the one record
      {0x00, 0x01, 0x00, 0x01, 0x00, 0x09, 0x00, 0x07},  // n beyond the data
      {0x00},                                            // one byte
  };
  tb::RegisterSwapProc(kCommandRequirementsType, proc);
  for (const auto& bytes : shapes) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    std::remove(path.c_str());
    tb::CreateResFile(path.c_str());
    tb::ResFileRef ref = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
    ASSERT_GE(ref, 0);
    Handle data = tb::NewHandle(tb::Size(bytes.size()));
    std::memcpy(*data, bytes.data(), bytes.size());
    tb::AddResource(data, kCommandRequirementsType, kCommandRequirementsId, nullptr);
    ASSERT_EQ(tb::ResError(), tb::noErr);
    tb::CloseResFile(ref);

    const std::size_t guardFailures = tb::memdebug::GuardFailures();
    ref = tb::OpenResFile(path.c_str(), tb::fsRdPerm);
    ASSERT_GE(ref, 0);
    Handle comp = tb::GetResource(kCommandRequirementsType, kCommandRequirementsId);
    ASSERT_NE(comp, nullptr);
    std::vector<Byte> expected = bytes;
    if (expected.size() >= 2) expected[0] = expected[1] = 0;
    EXPECT_EQ(std::vector<Byte>(*comp, *comp + tb::GetHandleSize(comp)), expected);
    tb::ReleaseResource(comp);
    std::int16_t functions[16];
    EXPECT_EQ(CommandRequirements(1, functions, 16), -1);
    tb::CloseResFile(ref);
    EXPECT_EQ(tb::memdebug::GuardFailures(), guardFailures);
  }
  tb::RegisterSwapProc(kCommandRequirementsType, nullptr);
  std::remove(path.c_str());
  dlclose(module);
}

}  // namespace
}  // namespace quill

// The remembered values of the login dialog in a resource file: saving a
// string resource (kept, changed in place or replaced), removing one (the
// file is written), and the counted form of a password reference.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "login/remembered.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace quill {
namespace {

class RememberedValues : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quill-remembered.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/prefs";
    tb::CreateResFile(path.c_str());
    Open();
  }
  void TearDown() override {
    if (file != -1) tb::CloseResFile(file);
    std::filesystem::remove_all(dir);
  }
  void Open() {
    file = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
    ASSERT_NE(file, -1);
    tb::UseResFile(file);
  }
  // Closes and reopens the file: what was written.
  void Reopen() {
    tb::CloseResFile(file);
    Open();
  }
  std::optional<std::string> Read(std::int16_t id) {
    Byte text[256];
    if (!ReadStringResource(id, text)) return std::nullopt;
    return CountedToString(text);
  }
  void Save(std::int16_t id, const std::string& text) {
    Byte counted[256];
    SetCounted(counted, text);
    SaveStringResource(id, counted);
  }
  bool Changed(std::int16_t id) {
    tb::Handle h = tb::Get1Resource(tb::kStringType, id);
    if (!h) return false;
    const bool changed = (tb::GetResAttrs(h) & tb::resChanged) != 0;
    tb::ReleaseResource(h);
    return changed;
  }

  std::string dir, path;
  tb::ResFileRef file = -1;
};

TEST_F(RememberedValues, SavingAddsChangesInPlaceOrReplaces) {
  EXPECT_FALSE(Read(kRememberedUser));
  Save(kRememberedUser, "ann");
  tb::UpdateResFile(file);
  Reopen();
  EXPECT_EQ(Read(kRememberedUser), std::optional<std::string>("ann"));

  Save(kRememberedUser, "ann");  // equal: left alone
  EXPECT_FALSE(Changed(kRememberedUser));
  Save(kRememberedUser, "bob");  // same size: copied in and marked changed
  EXPECT_TRUE(Changed(kRememberedUser));
  Save(kRememberedUser, "christine");  // another size: a new resource
  Reopen();
  EXPECT_EQ(Read(kRememberedUser), std::optional<std::string>("christine"));
  EXPECT_EQ(tb::Count1Resources(tb::kStringType), 1);

  Save(kRememberedUser, "");
  Reopen();
  EXPECT_EQ(Read(kRememberedUser), std::optional<std::string>(""));
}

TEST_F(RememberedValues, RemovingDeletesAndWritesTheFile) {
  Save(kLastDataSource, "demo");
  Save(kRememberedUser, "ann");
  tb::UpdateResFile(file);
  RemoveStringResource(kRememberedUser);
  RemoveStringResource(kRememberedPassword);  // missing: nothing
  // Written by the removal itself: a copy read beside the open file sees it.
  tb::ResFileRef copy = -1;
  {
    std::filesystem::copy_file(path, dir + "/copy");
    copy = tb::OpenResFile((dir + "/copy").c_str(), tb::fsRdPerm);
    ASSERT_NE(copy, -1);
    EXPECT_EQ(Read(kLastDataSource), std::optional<std::string>("demo"));
    EXPECT_FALSE(Read(kRememberedUser));
    tb::CloseResFile(copy);
    tb::UseResFile(file);
  }
}

TEST(SecretReferences, OnlyTheMarkedFormHoldsAReference) {
  const std::string reference = "0123456789abcdef0123456789abcdef";
  Byte value[256];
  MakeSecretReference(reference, value);
  EXPECT_EQ(value[0], 6 + reference.size());
  EXPECT_EQ(value[1], 0);
  EXPECT_EQ(SecretReferenceOf(value), reference);
  for (const std::string& plain : {std::string(""), std::string("hunter2"), std::string("qsec:abc"),
                                   std::string("\0qsec:", 6), std::string("\0qsex:abc", 9),
                                   std::string("\0", 1)}) {
    Byte counted[256];
    BytesToCounted(plain.data(), static_cast<int>(plain.size()), counted);
    EXPECT_TRUE(SecretReferenceOf(counted).empty()) << plain;
  }
}

}  // namespace
}  // namespace quill

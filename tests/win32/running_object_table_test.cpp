// The Running Object Table: item monikers, registration, listing and revocation, and the reference
// that a keep-alive registration holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "counted_object.h"
#include "win32.h"

namespace {

using vgtest::CountedObject;
using vgtest::RefCount;

// Registers a counted object in the table under an item moniker, then finds, lists and revokes it
// through the COM interfaces. Monikers are compared by display name, read back as text that the
// caller must free. The fixture's object starts with one reference, so its count and its
// destruction counter show which registrations own it. Register hands out a cookie, and each test
// that registers passes it to Revoke.
std::u16string DisplayName(IMoniker* moniker) {
  LPOLESTR text = nullptr;
  if (moniker->GetDisplayName(nullptr, nullptr, &text) != S_OK) return u"<no name>";
  std::u16string name(text);
  CoTaskMemFree(text);
  return name;
}

// The delimiter is fixed, so "walk one" is listed as "!walk one". A failure is only recorded here,
// because gtest's ASSERT macros cannot be used in a function that returns a value.
ComPtr<IMoniker> MakeMoniker(const std::u16string& item) {
  ComPtr<IMoniker> moniker;
  EXPECT_EQ(CreateItemMoniker(u"!", item.c_str(), moniker.Put()), S_OK);
  return moniker;
}

// Display names of everything the table lists, in its order.
std::vector<std::u16string> ListRunning(IRunningObjectTable* table) {
  ComPtr<IEnumMoniker> monikers;
  EXPECT_EQ(table->EnumRunning(monikers.Put()), S_OK);
  std::vector<std::u16string> names;
  // Asking for one moniker at a time is what permits the null count below; a request for two
  // without a count is refused.
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) names.push_back(DisplayName(moniker.get()));
  return names;
}

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class RunningObjectTableTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetRunningObjectTable(0, table_.Put()), S_OK);
    ASSERT_TRUE(table_);
    // Adopt takes over the reference the object is born with, so the count is 1 here; the counts
    // expected below build on that.
    object_ = ComPtr<IUnknown>::Adopt(new CountedObject(&destroyed_));
  }

  ComPtr<IRunningObjectTable> table_;
  // Declared before object_ and so destroyed after it: a last Release at teardown still finds the
  // counter alive.
  std::atomic<int> destroyed_{0};
  ComPtr<IUnknown> object_;
};

TEST(ItemMonikerTest, DisplayNameIsDelimiterAndItem) {
  ComPtr<IMoniker> moniker;
  ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 0x55d0c0ffee10 pid 1a2b", moniker.Put()), S_OK);
  EXPECT_EQ(DisplayName(moniker.get()), u"!FilterGraph 0x55d0c0ffee10 pid 1a2b");
  EXPECT_FALSE(moniker.As<IRunningObjectTable>());
  EXPECT_EQ(CreateItemMoniker(u"!", nullptr, moniker.Put()), E_INVALIDARG);
  // The pointer held the first moniker before the refused call, so this shows that no old result
  // survives.
  EXPECT_FALSE(moniker);
}

TEST_F(RunningObjectTableTest, ListsARegisteredNameAndForgetsItAfterRevoke) {
  const std::u16string name = u"!FilterGraph test-listing pid 1a2b";
  ComPtr<IMoniker> moniker = MakeMoniker(u"FilterGraph test-listing pid 1a2b");
  DWORD cookie = 0;
  ASSERT_EQ(table_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object_.get(), moniker.get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);

  EXPECT_TRUE(Contains(ListRunning(table_.get()), name));
  // Any moniker with the same name finds the object.
  ComPtr<IMoniker> same_name = MakeMoniker(u"FilterGraph test-listing pid 1a2b");
  EXPECT_EQ(table_->IsRunning(same_name.get()), S_OK);
  ComPtr<IUnknown> found;
  ASSERT_EQ(table_->GetObject(same_name.get(), found.Put()), S_OK);
  EXPECT_EQ(found, object_);

  ASSERT_EQ(table_->Revoke(cookie), S_OK);
  EXPECT_FALSE(Contains(ListRunning(table_.get()), name));
  EXPECT_EQ(table_->IsRunning(moniker.get()), S_FALSE);
  EXPECT_EQ(table_->GetObject(moniker.get(), found.Put()), MK_E_UNAVAILABLE);
  EXPECT_FALSE(found);
  EXPECT_EQ(table_->Revoke(cookie), E_INVALIDARG);
}

TEST_F(RunningObjectTableTest, KeepAliveRegistrationHoldsTheObjectUntilRevoked) {
  ComPtr<IMoniker> moniker = MakeMoniker(u"kept alive");
  DWORD cookie = 0;
  ASSERT_EQ(table_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object_.get(), moniker.get(), &cookie), S_OK);
  EXPECT_EQ(RefCount(object_.get()), 2u);
  // Of the two references only the table's is left, so Revoke below must bring the counter from 0
  // to 1.
  object_ = nullptr;
  EXPECT_EQ(destroyed_, 0);
  ASSERT_EQ(table_->Revoke(cookie), S_OK);
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(RunningObjectTableTest, PlainRegistrationHoldsNoReference) {
  ComPtr<IMoniker> moniker = MakeMoniker(u"not kept");
  DWORD cookie = 0;
  ASSERT_EQ(table_->Register(0, object_.get(), moniker.get(), &cookie), S_OK);
  EXPECT_EQ(RefCount(object_.get()), 1u);
  ComPtr<IUnknown> found;
  ASSERT_EQ(table_->GetObject(moniker.get(), found.Put()), S_OK);
  EXPECT_EQ(RefCount(object_.get()), 2u);  // the caller's reference
  found = nullptr;
  // Revoked while object_ still holds the object, since this registration does not keep it alive.
  ASSERT_EQ(table_->Revoke(cookie), S_OK);
  EXPECT_EQ(RefCount(object_.get()), 1u);
}

TEST_F(RunningObjectTableTest, EnumeratorWalksASnapshot) {
  std::vector<DWORD> cookies;
  for (const char16_t* item : {u"walk one", u"walk two", u"walk three"}) {
    DWORD cookie = 0;
    // The temporary moniker is released at the end of this statement, yet its name must still be
    // listed below.
    ASSERT_EQ(table_->Register(0, object_.get(), MakeMoniker(item).get(), &cookie), S_OK);
    cookies.push_back(cookie);
  }
  ComPtr<IEnumMoniker> monikers;
  ASSERT_EQ(table_->EnumRunning(monikers.Put()), S_OK);
  for (DWORD cookie : cookies) ASSERT_EQ(table_->Revoke(cookie), S_OK);  // the snapshot stays

  std::vector<std::u16string> all;
  IMoniker* batch[8] = {};
  ULONG fetched = 0;
  EXPECT_EQ(monikers->Next(8, batch, &fetched), S_FALSE);  // fewer than asked
  for (ULONG i = 0; i < fetched; ++i) {
    all.push_back(DisplayName(batch[i]));
    // Next hands over a reference with each raw pointer.
    batch[i]->Release();
  }
  auto first = std::find(all.begin(), all.end(), u"!walk one");
  // If the name is missing, the distance is 0 and the test stops before it reads first[1].
  ASSERT_EQ(all.end() - first, 3);  // registered in this order, the last entries of the table
  EXPECT_EQ(first[1], u"!walk two");
  EXPECT_EQ(first[2], u"!walk three");

  // A clone starts where its original stands; Skip past the end answers S_FALSE.
  ASSERT_EQ(monikers->Reset(), S_OK);
  // Skips other entries and "walk one" itself: with "walk one" at index 2 it skips 3, so "walk
  // two" comes next.
  ASSERT_EQ(monikers->Skip(ULONG(first - all.begin()) + 1), S_OK);
  ComPtr<IEnumMoniker> clone;
  ASSERT_EQ(monikers->Clone(clone.Put()), S_OK);
  ComPtr<IMoniker> next;
  ASSERT_EQ(clone->Next(1, next.Put(), nullptr), S_OK);
  EXPECT_EQ(DisplayName(next.get()), u"!walk two");
  // The clone's Next did not move the original, which still has two entries left, far fewer than
  // 100.
  EXPECT_EQ(monikers->Skip(100), S_FALSE);
  EXPECT_EQ(monikers->Next(1, next.Put(), nullptr), S_FALSE);
  EXPECT_EQ(monikers->Next(2, batch, nullptr), E_INVALIDARG);
}

}  // namespace

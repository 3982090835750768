// ComPtr: each copy holds one reference, a move hands its reference over, and As queries.
#include <gtest/gtest.h>

#include <utility>

#include "com_ptr.h"
#include "counted_object.h"

namespace {

using vgtest::CountedObject;
using vgtest::RefCount;

class ComPtrTest : public testing::Test {
 protected:
  // A fresh object whose one reference `object_` owns.
  void SetUp() override { object_ = ComPtr<IPersist>::Adopt(new CountedObject(&destroyed_)); }

  std::atomic<int> destroyed_{0};
  ComPtr<IPersist> object_;
};

TEST_F(ComPtrTest, CopiesAddAndDestructionReleasesReferences) {
  EXPECT_EQ(RefCount(object_.get()), 1u);
  {
    ComPtr<IPersist> copy(object_);
    EXPECT_EQ(RefCount(object_.get()), 2u);
    ComPtr<IPersist> assigned;
    assigned = copy;
    EXPECT_EQ(RefCount(object_.get()), 3u);
    ComPtr<IPersist>& same = assigned;  // through a reference, which clang does not warn about
    assigned = same;                      // self-assignment keeps the one reference
    EXPECT_EQ(RefCount(object_.get()), 3u);
    ComPtr<IPersist> raw(object_.get());  // from a raw pointer: a new reference
    EXPECT_EQ(RefCount(object_.get()), 4u);
  }
  EXPECT_EQ(RefCount(object_.get()), 1u);
  object_ = nullptr;
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(ComPtrTest, MovesHandTheReferenceOver) {
  IPersist* raw = object_.get();
  ComPtr<IPersist> moved(std::move(object_));
  EXPECT_FALSE(object_);
  EXPECT_EQ(RefCount(raw), 1u);
  ComPtr<IPersist> assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved);
  EXPECT_EQ(RefCount(raw), 1u);

  IPersist* detached = assigned.Detach();
  EXPECT_FALSE(assigned);
  EXPECT_EQ(RefCount(raw), 1u);
  ComPtr<IPersist> adopted = ComPtr<IPersist>::Adopt(detached);
  EXPECT_EQ(RefCount(raw), 1u);
  adopted.Reset();
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(ComPtrTest, AsQueriesAndHoldsItsOwnReference) {
  ComPtr<IUnknown> unknown = object_.As<IUnknown>();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(RefCount(object_.get()), 2u);
  ComPtr<IMoniker> refused = object_.As<IMoniker>();
  EXPECT_FALSE(refused);
  EXPECT_EQ(RefCount(object_.get()), 2u);
  EXPECT_FALSE(ComPtr<IPersist>().As<IUnknown>());

  object_ = nullptr;
  EXPECT_EQ(destroyed_, 0);  // `unknown` still holds it
  unknown = nullptr;
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(ComPtrTest, PutReleasesTheOldReferenceBeforeAnOutParameterFillsIt) {
  ComPtr<IPersist> holder(object_);
  EXPECT_EQ(RefCount(object_.get()), 2u);
  *holder.Put() = nullptr;
  EXPECT_EQ(RefCount(object_.get()), 1u);
}

}  // namespace

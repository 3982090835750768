// TBCMemAllocator and TBCMediaSample, and the media-type helpers: buffers handed out and returned,
// GetBuffer blocking until a buffer comes back or the allocator is decommitted, sample properties,
// deep copies of format blocks, and the page memory that the buffers come from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dspack_harness.h"
#include "page_memory.h"

namespace {

using namespace dspacktest;

// The allocator starts neither sized nor committed. Tests of refusals use it like that, the others
// call Configure first. A test may drop the reference early to see what outlives it.
class AllocatorTest : public testing::Test {
 protected:
  // EXPECT, because a fatal ASSERT returns from its function and so cannot be used in a
  // constructor.
  AllocatorTest() { EXPECT_EQ(TBCMemAllocator::CreateInstance(allocator.Put()), S_OK); }
  // Sets the sizes before the commit, since a commit without sizes is refused. A failed ASSERT
  // here ends only this helper, not the test that called it.
  void Configure(LONG buffers, LONG size, LONG align = 1) {
    ALLOCATOR_PROPERTIES request{buffers, size, align, 0}, actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
  }
  ComPtr<IMemAllocator> allocator;
};

TEST_F(AllocatorTest, PropertiesAreCheckedAndRoundedToTheAlignment) {
  ALLOCATOR_PROPERTIES actual{};
  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
  };
  // The good request comes last, so `actual` and the allocator hold its values after the loop. An
  // alignment of 3 is refused, as it is no power of two; 100 bytes at alignment 16 become 7 * 16 =
  // 112.
  for (const Case& c : {Case{{0, 16, 1, 0}, E_INVALIDARG}, Case{{1, 0, 1, 0}, E_INVALIDARG},
                        Case{{1, 16, 3, 0}, VFW_E_BADALIGN}, Case{{2, 100, 16, 0}, S_OK}}) {
    ALLOCATOR_PROPERTIES request = c.request;
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected);
  }
  EXPECT_EQ(actual.cBuffers, 2);
  EXPECT_EQ(actual.cbBuffer, 112);
  EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // A request that would be valid by itself is refused once memory is committed, so the sample
  // below still has the 112 bytes.
  ALLOCATOR_PROPERTIES again{1, 8, 1, 0};
  EXPECT_EQ(allocator->SetProperties(&again, &actual), VFW_E_ALREADY_COMMITTED);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  EXPECT_EQ(sample->GetSize(), 112);
}

TEST_F(AllocatorTest, GetBufferNeedsACommit) {
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  // The allocator is uncommitted here too, yet the answer is E_POINTER: the pointer is checked
  // before the state.
  EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
}

TEST_F(AllocatorTest, GetBufferBlocksUntilABufferComesBack) {
  // With a single buffer, the second request has nothing to take until `first` is released.
  Configure(1, 16);
  ComPtr<IMediaSample> first;
  ASSERT_EQ(allocator->GetBuffer(first.Put(), nullptr, nullptr, 0), S_OK);
  ComPtr<IMediaSample> none;
  EXPECT_EQ(allocator->GetBuffer(none.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  // Kept only to compare addresses; it owns nothing once `first` is cleared.
  IMediaSample* raw_first = first.get();
  auto waiting = std::async(std::launch::async, [&] {
    ComPtr<IMediaSample> second;
    const HRESULT hr = allocator->GetBuffer(second.Put(), nullptr, nullptr, 0);
    // `second` is released as the lambda returns, so the pointer in the pair serves for comparison
    // and must not be dereferenced.
    return std::make_pair(hr, second.get());
  });
  // Still blocked after 50 ms counts as waiting. The later limit of 2 s is generous, so that a
  // slow machine does not fail the test.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  first = nullptr;  // the last reference returns the buffer
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  const auto [hr, second] = waiting.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(second, raw_first);  // the same buffer, handed out again
}

TEST_F(AllocatorTest, DecommitReleasesAWaitingGetBufferAndTheAllocatorOutlivesItsSamples) {
  Configure(1, 16);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(allocator->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
  auto waiting = std::async(std::launch::async, [&] {
    ComPtr<IMediaSample> sample;
    return allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // Decommit succeeds although a sample is still out, and it must wake the waiting call itself,
  // since no buffer comes back to do so.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), VFW_E_NOT_COMMITTED);

  // The sample still out keeps the allocator; its buffer stays usable until released.
  allocator = nullptr;
  BYTE* data = nullptr;
  ASSERT_EQ(held->GetPointer(&data), S_OK);
  std::memset(data, 0xAB, 16);
  // The test's own reference to the allocator is already gone, so this return of the buffer relies
  // on the one the sample keeps.
  held = nullptr;
}

TEST_F(AllocatorTest, SamplePropertiesAreKeptAndResetOnReturn) {
  Configure(1, 8);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 5, stop = 9;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(sample->GetTime(&a, &b), S_OK);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 9);
  // With no stop time set, GetTime reports start + 1 as the stop: 5 gives 6.
  ASSERT_EQ(sample->SetTime(&start, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(b, 6);
  // The buffer holds 8 bytes, so 9 is one too many and 8 just fits.
  EXPECT_EQ(sample->SetActualDataLength(9), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(8), S_OK);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(TRUE);
  sample->SetPreroll(TRUE);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_OK);
  LONGLONG m1 = 0, m2 = 0;
  EXPECT_EQ(sample->GetMediaTime(&m1, &m2), VFW_E_MEDIA_TIME_NOT_SET);

  AM_MEDIA_TYPE* type = nullptr;
  // S_FALSE means that the sample carries no type change.
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  TBCMediaType audio = AudioType(8);
  ASSERT_EQ(sample->SetMediaType(&audio), S_OK);
  ASSERT_EQ(sample->GetMediaType(&type), S_OK);
  EXPECT_TRUE(MediaTypesEqual(*type, audio));
  EXPECT_NE(type->pbFormat, audio.pbFormat);  // a copy of its own
  DeleteMediaType(type);

  // The only buffer must come back as the same object, so the checks after this see a sample that
  // was reset, not a new one.
  IMediaSample* raw = sample.get();
  sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(sample.get(), raw);
  EXPECT_EQ(sample->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->GetActualDataLength(), 0);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
}

TEST(PageMemoryTest, BlocksAreZeroedWritableAndOwnedAlone) {
  // The sizes cover less than a page, exactly one page, an uneven number of pages (100'000 is
  // about 24.4 of 4096) and large whole numbers of them (3'133'440 is 765).
  for (const size_t bytes : {size_t(1), size_t(4096), size_t(100'000), size_t(1) << 20, size_t(3'133'440)}) {
    vg::PageMemory block(bytes);
    ASSERT_FALSE(block.empty()) << bytes;
    EXPECT_EQ(block.size(), bytes);
    // Counting first gives one check for each block instead of one for each byte.
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += block.data()[i] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes;
    // The fill also serves the next rounds: memory used again without being cleared would show up
    // there as nonzero bytes.
    std::memset(block.data(), 0x5A, bytes);
    // Alignment to a page is expected only when the blocks do not come from the heap.
    if (!vg::PageMemory::FromHeap()) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % 4096, 0u) << bytes;
    }

    // A move hands over the block itself: the address stays the same and the source is left empty.
    uint8_t* const data = block.data();
    vg::PageMemory moved = std::move(block);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(moved.data()[bytes - 1], 0x5A);
    moved = vg::PageMemory(8);  // the block before is given back
    EXPECT_EQ(moved.size(), 8u);
  }
  EXPECT_TRUE(vg::PageMemory(0).empty());
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlockAndCompareByContent) {
  TBCMediaType a = AudioType(16, 44100, 2);
  TBCMediaType b = a;
  EXPECT_NE(a.pbFormat, b.pbFormat);
  EXPECT_TRUE(a == b);
  // Changes the rate through b's block only. If the two shared one block, a would change as well
  // and they would still compare equal.
  reinterpret_cast<WAVEFORMATEX*>(b.pbFormat)->nSamplesPerSec = 48000;
  EXPECT_FALSE(a == b);
  TBCMediaType moved = std::move(b);
  EXPECT_FALSE(b.IsValid());
  EXPECT_EQ(b.pbFormat, nullptr);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(moved.pbFormat)->nSamplesPerSec, 48000u);

  AM_MEDIA_TYPE* created = CreateMediaType(&a);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(MediaTypesEqual(*created, a));
  DeleteMediaType(created);
  DeleteMediaType(nullptr);
  EXPECT_EQ(CopyMediaType(nullptr, &a), E_POINTER);
  EXPECT_EQ(CreateMediaType(nullptr), nullptr);

  AM_MEDIA_TYPE plain{};
  ASSERT_EQ(CopyMediaType(&plain, &a), S_OK);
  FreeMediaType(plain);
  EXPECT_EQ(plain.pbFormat, nullptr);
  EXPECT_EQ(plain.cbFormat, 0u);

  // A reference held in pUnk travels with the copies.
  ComPtr<IReferenceClock> object = Adopt<IReferenceClock>(new TestClock);
  // Assigning pUnk by hand takes no reference, hence the AddRef. The count then goes from 1 to 2,
  // to 3 with the copy c, back to 2 after its scope, and to 1 after Clear.
  a.pUnk = object.get();
  object->AddRef();
  {
    TBCMediaType c = a;
    EXPECT_EQ(RefCount(object.get()), 3u);
  }
  EXPECT_EQ(RefCount(object.get()), 2u);
  a.Clear();
  EXPECT_EQ(RefCount(object.get()), 1u);
}

TEST(MediaTypeTest, EnumeratorHandsOutCopiesOfThePinsTypes) {
  auto* source = new TestSource({AudioType(16), AudioType(8), VideoType()});
  ComPtr<IBaseFilter> keep = Adopt<IBaseFilter>(source);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(source->Pin()->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* got[4] = {};
  ULONG fetched = 0;
  // Skipping one of three types leaves two, so a request for four returns S_FALSE with two
  // fetched.
  ASSERT_EQ(types->Skip(1), S_OK);
  EXPECT_EQ(types->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_TRUE(MediaTypesEqual(*got[0], AudioType(8)));
  EXPECT_TRUE(MediaTypesEqual(*got[1], VideoType()));
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);
  ComPtr<IEnumMediaTypes> clone;
  // The clone takes over the position, so the reset before it makes it start at the first type.
  ASSERT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Clone(clone.Put()), S_OK);
  EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_TRUE(MediaTypesEqual(*got[0], AudioType(16)));
  DeleteMediaType(got[0]);
  // The clone's Next did not move this enumerator. It stands at the first of three types, and
  // skipping five runs past the end.
  EXPECT_EQ(types->Skip(5), S_FALSE);
}

}  // namespace

// The unit's load sequence and the two filter templates it makes, and TVideoDelayFilter. Its own
// program: the template list is process-wide and must hold only what this unit's load puts there.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "filters_unit.h"
#include "my_render.h"
#include "tbc_class_factory.h"
#include "tbc_mem_allocator.h"
#include "video_delay_filter.h"

namespace {

constexpr DWORD kMerit = 0x802710;

// The module's load order: this unit's initialisation, then the main unit's start-up.
void LoadUnitsOnce() {
  // The tests share one process and may run alone or in another order, so each asks for the load
  // and the flag makes it happen once. A repeated load could disturb the two-entry list.
  static std::once_flag once;
  std::call_once(once, [] {
    FiltersUnitInitialize();
    RegisterRendererTemplate();
  });
}

TEST(FilterTemplatesTest, LoadEntersTwoTemplatesWithTheRendererFirst) {
  LoadUnitsOnce();
  TBCFilterTemplates& templates = TBCFilterTemplates::Instance();
  std::vector<TBCClassFactory*> list = templates.List();
  ASSERT_EQ(list.size(), 2u);

  // The renderer is expected at index 0 although RegisterRendererTemplate runs second in the load.
  const TBCClassFactory& renderer = *list[0];
  EXPECT_EQ(renderer.Name(), "stationdesk_renderer");
  EXPECT_EQ(renderer.ClassID(), CLSID_MyRender);
  EXPECT_EQ(renderer.Category(), CLSID_AudioRendererCategory);
  EXPECT_EQ(renderer.Merit(), kMerit);
  EXPECT_EQ(renderer.PinCount(), 0u);
  // This template describes no pins: the count is zero and the pointer null, so a reader must
  // check the count first.
  EXPECT_EQ(renderer.Pins(), nullptr);

  const TBCClassFactory& transform = *list[1];
  EXPECT_EQ(transform.Name(), "SDVideoTransform");
  EXPECT_EQ(transform.ClassID(), CLSID_VideoDelayFilter);
  EXPECT_EQ(transform.Category(), CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(transform.Merit(), kMerit);
  ASSERT_EQ(transform.PinCount(), 2u);
  const REGFILTERPINS* pins = transform.Pins();
  ASSERT_NE(pins, nullptr);
  const WString names[] = {WTEXT("I"), WTEXT("O")};
  // The output flag is stored with all bits set, which is -1 as a BOOL and not TRUE (1). Code
  // reading it must test for nonzero, since a comparison with TRUE would fail.
  const BOOL outputs[] = {FALSE, static_cast<BOOL>(0xFFFFFFFF)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WString(pins[i].strName), names[i]);
    EXPECT_EQ(pins[i].bRendered, FALSE);
    EXPECT_EQ(pins[i].bOutput, outputs[i]);
    EXPECT_EQ(pins[i].bZero, FALSE);
    EXPECT_EQ(pins[i].bMany, FALSE);
    EXPECT_EQ(pins[i].clsConnectsToFilter, nullptr);
    EXPECT_EQ(pins[i].strConnectsToPin, nullptr);
    ASSERT_EQ(pins[i].nMediaTypes, 1u);
    // The registration data holds pointers to GUIDs, so the values behind them are compared.
    EXPECT_EQ(*pins[i].lpMediaType->clsMajorType, MEDIATYPE_Video);
    EXPECT_EQ(*pins[i].lpMediaType->clsMinorType, MEDIASUBTYPE_RGB32);
  }
  // Compares addresses, not contents: both pins point to the same type record.
  EXPECT_EQ(pins[0].lpMediaType, pins[1].lpMediaType);  // one shared pin type

  EXPECT_EQ(templates.Find(CLSID_MyRender), list[0]);
  EXPECT_EQ(templates.Find(CLSID_VideoDelayFilter), list[1]);
}

// Goes through the factory rather than the constructors, so it also checks that each class id
// leads to the filter that reports the same id.
TEST(FilterTemplatesTest, EachTemplateCreatesItsFilter) {
  LoadUnitsOnce();
  struct Case {
    const CLSID* class_id;
    int pins;
    bool is_clock;
  };
  for (const Case& c : {Case{&CLSID_MyRender, 1, true}, Case{&CLSID_VideoDelayFilter, 2, false}}) {
    TBCClassFactory* factory = TBCFilterTemplates::Instance().Find(*c.class_id);
    ASSERT_NE(factory, nullptr);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    CLSID class_id{};
    EXPECT_EQ(filter->GetClassID(&class_id), S_OK);
    EXPECT_EQ(class_id, *c.class_id);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
    // One slot more than the largest expected count, so a surplus pin would show up in fetched.
    IPin* found[3] = {};
    ULONG fetched = 0;
    // The result is not checked: with fewer than three pins it is S_FALSE by design, and the count
    // tells what is needed.
    pins->Next(3, found, &fetched);
    EXPECT_EQ(fetched, static_cast<ULONG>(c.pins));
    // Each pin from Next carries a reference, which would otherwise keep the filter alive.
    for (ULONG i = 0; i < fetched; ++i) found[i]->Release();
    // The renderer has to answer IReferenceClock itself, while the video filter must refuse it.
    EXPECT_EQ(static_cast<bool>(filter.As<IReferenceClock>()), c.is_clock);
  }
}

// Sets the three GUIDs and leaves the other fields at their defaults; there is no format block,
// even where the format type names one.
TBCMediaType VideoType(const GUID& major, const GUID& sub, const GUID& format) {
  TBCMediaType type;
  type.majortype = major;
  type.subtype = sub;
  type.formattype = format;
  return type;
}

// Builds the filter without its template, so that the tests can call methods of the concrete class
// which IBaseFilter does not have.
ComPtr<TVideoDelayFilter> MakeTransform() {
  HRESULT hr = S_OK;
  ComPtr<TVideoDelayFilter> filter(new TVideoDelayFilter("SDVideoTransform", nullptr, CLSID_VideoDelayFilter, &hr));
  EXPECT_EQ(hr, S_OK);
  return filter;
}

TEST(VideoDelayFilterTest, AcceptsOnly32BitRgbVideo) {
  struct Case {
    const char* what;
    TBCMediaType type;
    HRESULT expected;
  };
  // Major type and subtype must both match: RGB32 on audio is refused just as RGB24 on video is.
  // The format type plays no part, as the second case shows.
  const Case cases[] = {
      {"RGB32 video", VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo), S_OK},
      {"RGB32 video, any format type", VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_WaveFormatEx), S_OK},
      {"RGB24 video", VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo), S_FALSE},
      {"YV12 video", VideoType(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo), S_FALSE},
      {"I420 video", VideoType(MEDIATYPE_Video, MEDIASUBTYPE_I420, FORMAT_VideoInfo2), S_FALSE},
      {"NV12 video", VideoType(MEDIATYPE_Video, MEDIASUBTYPE_NV12, FORMAT_VideoInfo), S_FALSE},
      {"PCM audio", VideoType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx), S_FALSE},
      {"RGB32 subtype on audio", VideoType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo), S_FALSE},
  };
  ComPtr<TVideoDelayFilter> filter = MakeTransform();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filter->CheckInputType(&c.type), c.expected);
    // The input pin takes anything but S_OK as a refusal.
    EXPECT_EQ(filter->Input()->QueryAccept(&c.type), c.expected);
  }
}

TEST(VideoDelayFilterTest, TransformLeavesTheSampleAsItWas) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(TBCMemAllocator::CreateInstance(allocator.Put()), S_OK);
  // One buffer of 256 bytes, with alignment 1 and no prefix.
  ALLOCATOR_PROPERTIES wanted{1, 256, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&wanted, &actual), S_OK);
  // An allocator hands out buffers only after Commit.
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  // Values wrap at 256, so i = 20 gives 261, stored as 5. As 13 is odd, all 256 bytes differ, and
  // a moved or swapped byte would be noticed.
  for (int i = 0; i < 256; ++i) buffer[i] = static_cast<BYTE>(i * 13 + 1);
  std::vector<BYTE> before(buffer, buffer + 256);
  REFERENCE_TIME start = 400000, stop = 733333;
  sample->SetTime(&start, &stop);
  // Shorter than the buffer on purpose: the comparison below covers all 256 bytes, so a write
  // beyond the valid 200 would be found too.
  sample->SetActualDataLength(200);
  sample->SetSyncPoint(TRUE);

  // The filter has no connected pins here, so Transform must not depend on a connection.
  EXPECT_EQ(MakeTransform()->Transform(sample.get()), S_OK);

  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 256), before);
  REFERENCE_TIME after_start = 0, after_stop = 0;
  // S_OK, rather than another success code, means that both a start and a stop time are still set.
  EXPECT_EQ(sample->GetTime(&after_start, &after_stop), S_OK);
  EXPECT_EQ(after_start, 400000);
  EXPECT_EQ(after_stop, 733333);
  EXPECT_EQ(sample->GetActualDataLength(), 200);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  // The sample goes back to its allocator before the decommit, so no buffer is outstanding when
  // the memory is given up.
  sample = nullptr;
  allocator->Decommit();
}

}  // namespace

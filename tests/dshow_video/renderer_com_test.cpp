// The renderers as COM objects: creation, the interfaces each answers and when, the EVR's service,
// and exact results for bad arguments.
#include <gtest/gtest.h>

#include "colour_bars.h"
#include "frame_source.h"
#include "windowless_renderer.h"
#include "x11_server_hold.h"
#include "x11_window.h"

namespace {

using namespace vgtest::video;

// The comma expression is there for its call: the initializer runs HoldTestXServer at program
// start, before any test opens a window.
const bool held = (vgtest::HoldTestXServer(), true);
constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = MakeHr(0xC00D36BA);

// Release returns the count that remains, so the pair reports the references held by others: with
// one holder it goes to 2 and back to 1. The number means something only while no other thread
// takes or drops references.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// A function that returns a value cannot use ASSERT, so a failed creation is recorded and null
// comes back; tests that go on to use the filter check it or fail at the next call.
ComPtr<IBaseFilter> Make(const CLSID& class_id) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
  return filter;
}

// Also checks that the result code and the pointer agree. The reference obtained is dropped on
// return, so asking does not change the count.
bool Answers(IUnknown* object, const IID& iid) {
  ComPtr<IUnknown> answer;
  const HRESULT hr = object->QueryInterface(iid, answer.PutVoid());
  EXPECT_EQ(hr == S_OK, answer != nullptr);
  return hr == S_OK;
}

// Tests keep their COM pointers as locals of the test body, which are released before TearDown
// runs. A pointer kept as a fixture member would outlive CoUninitialize. SUCCEEDED also accepts
// S_FALSE, the answer when COM is already initialized on this thread.
class RendererComTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(RendererComTest, EachClassIsCreatedWithItsOwnInterfaces) {
  struct Case {
    RendererKind kind;
    bool get_service, config9, config7;
  } cases[] = {
      {RendererKind::kEvr, true, false, false},
      {RendererKind::kVmr9, false, true, false},
      {RendererKind::kVmr7, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.kind));
    ComPtr<IBaseFilter> filter = Make(ClassOf(c.kind));
    ASSERT_TRUE(filter);
    // Taken before any other interface is asked for: creation must leave exactly the caller's
    // reference, or the filter would never be freed.
    EXPECT_EQ(RefCount(filter.get()), 1u);
    CLSID class_id{};
    EXPECT_EQ(filter->GetClassID(&class_id), S_OK);
    EXPECT_EQ(class_id, ClassOf(c.kind));
    EXPECT_EQ(Answers(filter.get(), IID_IMFGetService), c.get_service);
    EXPECT_EQ(Answers(filter.get(), IID_IVMRFilterConfig9), c.config9);
    EXPECT_EQ(Answers(filter.get(), IID_IVMRFilterConfig), c.config7);
    EXPECT_FALSE(Answers(filter.get(), IID_IMFVideoDisplayControl)) << "reached through GetService only";
    EXPECT_TRUE(Answers(filter.get(), IID_IMediaSeeking));
    ComPtr<IPin> input;
    EXPECT_EQ(filter->FindPin(u"In", input.Put()), S_OK);

    ComPtr<IUnknown> aggregated;
    ComPtr<IUnknown> outer(filter.get());
    // COM lets an aggregating caller ask for IUnknown only, so the request uses that interface and
    // the refusal can only be about the outer object.
    EXPECT_EQ(CoCreateInstance(ClassOf(c.kind), outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, aggregated.PutVoid()),
              CLASS_E_NOAGGREGATION);
  }
}

// QueryAccept says no with S_FALSE, which is itself a success code, so the results are compared
// exactly and not through SUCCEEDED.
TEST_F(RendererComTest, InputPinTakesUncompressedVideoOnly) {
  ComPtr<IPin> input;
  ComPtr<IBaseFilter> filter = Make(CLSID_EnhancedVideoRenderer);
  ASSERT_EQ(filter->FindPin(u"In", input.Put()), S_OK);
  EXPECT_EQ(input->QueryAccept(&VideoType(PixelLayout::kI420, 320, 240).get()), S_OK);
  EXPECT_EQ(input->QueryAccept(&VideoType(PixelLayout::kYV12, 320, 240).get()), S_OK);
  EXPECT_EQ(input->QueryAccept(&VideoType(PixelLayout::kRgb32, 320, 240).get()), S_OK);
  // Only the subtype differs from the I420 type accepted above, so the refusal is due to the
  // subtype; the audio case below changes only the major type in the same way.
  VideoType nv12(PixelLayout::kI420, 320, 240);
  nv12.get().subtype = MEDIASUBTYPE_NV12;
  EXPECT_EQ(input->QueryAccept(&nv12.get()), S_FALSE);
  VideoType audio(PixelLayout::kI420, 320, 240);
  audio.get().majortype = MEDIATYPE_Audio;
  EXPECT_EQ(input->QueryAccept(&audio.get()), S_FALSE);
}

// A compile-time pairing of a configuration interface with its windowless control, so that one
// test body serves both VMR generations. No object of it is made.
template <class Config, class Control>
struct Vmr {
  using ConfigInterface = Config;
  using ControlInterface = Control;
};
using Vmr9 = Vmr<IVMRFilterConfig9, IVMRWindowlessControl9>;
using Vmr7 = Vmr<IVMRFilterConfig, IVMRWindowlessControl>;

template <class T>
class VmrComTest : public RendererComTest {
 protected:
  static const CLSID& ClassId() {
    return std::is_same_v<T, Vmr9> ? CLSID_VideoMixingRenderer9 : CLSID_VideoMixingRenderer;
  }
};
using VmrKinds = testing::Types<Vmr9, Vmr7>;
// Gives the typed tests readable names in place of the type's index.
class VmrNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, Vmr9> ? "VMR9" : "VMR7";
  }
};
TYPED_TEST_SUITE(VmrComTest, VmrKinds, VmrNames);

// Walks the mode through its life in order: the control is refused at first, refused still after
// failed mode changes, given once windowless mode is set, and the mode is locked by a connection.
// The VMR9 mode names serve the VMR7 too, as both number their modes alike.
TYPED_TEST(VmrComTest, WindowlessControlIsAnsweredOnlyAfterWindowlessModeIsChosen) {
  using Config = typename TypeParam::ConfigInterface;
  using Control = typename TypeParam::ControlInterface;
  ComPtr<IBaseFilter> filter = Make(this->ClassId());
  ComPtr<Config> config = filter.As<Config>();
  ASSERT_TRUE(config);

  // A non-null start value, so that the null check below proves QueryInterface cleared the
  // pointer.
  Control* control = reinterpret_cast<Control*>(1);
  EXPECT_EQ(filter->QueryInterface(Control::kIid, reinterpret_cast<void**>(&control)), E_NOINTERFACE);
  EXPECT_EQ(control, nullptr);
  DWORD mode = 0;
  EXPECT_EQ(config->GetRenderingMode(&mode), S_OK);
  EXPECT_EQ(mode, VMR9Mode_Windowed);
  EXPECT_EQ(config->SetRenderingMode(VMR9Mode_Windowed), E_NOTIMPL);
  EXPECT_EQ(config->SetRenderingMode(VMR9Mode_Renderless), E_NOTIMPL);
  // The modes are the single bits 1, 2 and 4, so 3 names none of them: an invalid argument, unlike
  // the two real modes above, which are not implemented.
  EXPECT_EQ(config->SetRenderingMode(3), E_INVALIDARG);
  EXPECT_FALSE(filter.template As<Control>());

  EXPECT_EQ(config->SetRenderingMode(VMR9Mode_Windowless), S_OK);
  EXPECT_EQ(config->GetRenderingMode(&mode), S_OK);
  EXPECT_EQ(mode, VMR9Mode_Windowless);
  ComPtr<Control> windowless = filter.template As<Control>();
  ASSERT_TRUE(windowless);
  // The control is the filter itself: it leads back to the same object.
  EXPECT_EQ(windowless.template As<IBaseFilter>(), filter);

  // Once connected, the mode stays.
  FrameSource* source = nullptr;
  ComPtr<IBaseFilter> source_filter = FrameSource::Make(VideoType(PixelLayout::kI420, 64, 48).get(), &source);
  ComPtr<IPin> input;
  ASSERT_EQ(filter->FindPin(u"In", input.Put()), S_OK);
  ASSERT_EQ(source->output()->Connect(input.get(), nullptr), S_OK);
  // Refused although it asks for the mode already in force: the connection alone decides.
  EXPECT_EQ(config->SetRenderingMode(VMR9Mode_Windowless), VFW_E_WRONG_STATE);
  LONG width = 0, height = 0, aspect_x = 0, aspect_y = 0;
  EXPECT_EQ(windowless->GetNativeVideoSize(&width, &height, &aspect_x, &aspect_y), S_OK);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  // Disconnect acts on one pin only, and each connected pin holds a reference to the other, so
  // both ends are told.
  source->output()->Disconnect();
  input->Disconnect();
}

// Windowless mode comes first, since the control is not answered without it. Bad arguments are
// tried before good ones, and the values set at the end are read back.
TYPED_TEST(VmrComTest, WindowlessControlChecksItsArguments) {
  using Config = typename TypeParam::ConfigInterface;
  using Control = typename TypeParam::ControlInterface;
  ComPtr<IBaseFilter> filter = Make(this->ClassId());
  ASSERT_EQ(filter.template As<Config>()->SetRenderingMode(VMR9Mode_Windowless), S_OK);
  ComPtr<Control> control = filter.template As<Control>();
  ASSERT_TRUE(control);
  vgtest::TestWindow window(64, 64);
  ASSERT_TRUE(window.ok());
  vgtest::TestWindow gone(64, 64);
  // The id is read before the window is destroyed, which gives a handle that was once real but
  // names no window now.
  const HWND stale = gone.id();
  gone.Destroy();

  const RECT destination{0, 0, 640, 360};
  const RECT source{0, 0, 32, 24};
  const RECT inverted{32, 0, 0, 24};
  const RECT negative{-1, 0, 32, 24};
  LONG size = 0;
  DWORD mode = 0;
  COLORREF colour = 0;
  // One of the two rectangles must be given. A null source beside a destination is accepted
  // further down.
  EXPECT_EQ(control->SetVideoPosition(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(control->SetVideoPosition(&inverted, &destination), E_INVALIDARG);
  EXPECT_EQ(control->SetVideoPosition(&negative, &destination), E_INVALIDARG);
  EXPECT_EQ(control->GetVideoPosition(nullptr, nullptr), E_POINTER);
  // Width and height are both required, while the two aspect outputs may be null.
  EXPECT_EQ(control->GetNativeVideoSize(nullptr, &size, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(control->GetNativeVideoSize(&size, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(control->GetAspectRatioMode(nullptr), E_POINTER);
  EXPECT_EQ(control->SetAspectRatioMode(2), E_INVALIDARG);
  EXPECT_EQ(control->GetBorderColor(nullptr), E_POINTER);
  EXPECT_EQ(control->SetVideoClippingWindow(stale), E_INVALIDARG);
  // Zero is no stale handle but the way to have no window, so it is accepted.
  EXPECT_EQ(control->SetVideoClippingWindow(0), S_OK);
  EXPECT_EQ(control->SetVideoClippingWindow(window.id()), S_OK);

  // What is set is read back; a destination of no size is kept (it paints nothing).
  EXPECT_EQ(control->SetVideoPosition(&source, &destination), S_OK);
  RECT read_source{}, read_destination{};
  EXPECT_EQ(control->GetVideoPosition(&read_source, &read_destination), S_OK);
  EXPECT_EQ(read_source, source);
  EXPECT_EQ(read_destination, destination);
  const RECT empty{10, 10, 10, 10};
  EXPECT_EQ(control->SetVideoPosition(nullptr, &empty), S_OK);
  EXPECT_EQ(control->GetVideoPosition(nullptr, &read_destination), S_OK);
  EXPECT_EQ(read_destination, empty);
  EXPECT_EQ(control->SetAspectRatioMode(VMR9ARMode_None), S_OK);
  EXPECT_EQ(control->GetAspectRatioMode(&mode), S_OK);
  EXPECT_EQ(mode, VMR9ARMode_None);
  // The three colour bytes differ, so a swap of red and blue on the way in or out would show.
  EXPECT_EQ(control->SetBorderColor(0x00123456), S_OK);
  EXPECT_EQ(control->GetBorderColor(&colour), S_OK);
  EXPECT_EQ(colour, 0x00123456u);
}

class EvrComTest : public RendererComTest {
 protected:
  // Goes through the renderer's service, as the filter does not answer for this interface itself.
  // The temporary ComPtr takes its own reference, so the caller's is untouched. Null on failure,
  // which callers must check.
  ComPtr<IMFVideoDisplayControl> DisplayOf(IBaseFilter* filter) {
    ComPtr<IMFVideoDisplayControl> display;
    EXPECT_EQ(ComPtr<IBaseFilter>(filter).As<IMFGetService>()->GetService(MR_VIDEO_RENDER_SERVICE,
                                                                           IID_IMFVideoDisplayControl,
                                                                           display.PutVoid()),
              S_OK);
    return display;
  }
};

TEST_F(EvrComTest, ServiceGivesTheDisplayControlWhichKeepsTheRendererAlive) {
  ComPtr<IBaseFilter> filter = Make(CLSID_EnhancedVideoRenderer);
  ComPtr<IMFGetService> service = filter.As<IMFGetService>();
  ASSERT_TRUE(service);
  void* object = reinterpret_cast<void*>(1);
  // The first GUID must name a service. An interface id in its place is an unknown service, and
  // the output is cleared, which the start value of 1 makes visible.
  EXPECT_EQ(service->GetService(IID_IMFGetService, IID_IMFVideoDisplayControl, &object), MF_E_UNSUPPORTED_SERVICE);
  EXPECT_EQ(object, nullptr);
  // The service is known here but does not offer this interface, though the filter itself does:
  // hence a different error from the one above.
  EXPECT_EQ(service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IBaseFilter, &object), E_NOINTERFACE);
  EXPECT_EQ(service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, nullptr), E_POINTER);

  ComPtr<IMFVideoDisplayControl> display = DisplayOf(filter.get());
  ASSERT_TRUE(display);
  EXPECT_TRUE(Answers(display.get(), IID_IMFVideoDisplayControl));
  service = nullptr;
  filter = nullptr;  // the graph would let go of the renderer; the display control still works
  EXPECT_EQ(display->SetAspectRatioMode(MFVideoARMode_PreservePicture), S_OK);
  // There is neither a window nor a picture yet, and repainting still succeeds.
  EXPECT_EQ(display->RepaintVideo(), S_OK);
  // With the service and filter pointers gone, only this reference is left; a higher count would
  // mean that a call above kept one.
  EXPECT_EQ(RefCount(display.get()), 1u);
}

TEST_F(EvrComTest, DisplayControlChecksItsArguments) {
  ComPtr<IBaseFilter> filter = Make(CLSID_EnhancedVideoRenderer);
  ComPtr<IMFVideoDisplayControl> display = DisplayOf(filter.get());
  ASSERT_TRUE(display);
  vgtest::TestWindow gone(64, 64);
  const HWND stale = gone.id();
  gone.Destroy();

  const RECT destination{0, 0, 640, 360};
  // Normalized sources run from 0 to 1, so a right edge of 1.5 lies outside the picture. The next
  // one has its left edge, 0.5, beyond its right edge, 0.25.
  const MFVideoNormalizedRect out_of_range{0, 0, 1.5f, 1};
  const MFVideoNormalizedRect inverted{0.5f, 0, 0.25f, 1};
  const MFVideoNormalizedRect middle{0.25f, 0.25f, 0.75f, 0.75f};
  MFVideoNormalizedRect read_source{};
  RECT read_destination{};
  SIZE size{};
  DWORD mode = 0;
  // Starts non-zero so that reading back 0 proves that GetVideoWindow wrote it.
  HWND window = 1;
  EXPECT_EQ(display->SetVideoPosition(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(display->SetVideoPosition(&out_of_range, &destination), E_INVALIDARG);
  EXPECT_EQ(display->SetVideoPosition(&inverted, &destination), E_INVALIDARG);
  // Unlike the VMR control, which takes a null source here, this one needs both outputs.
  EXPECT_EQ(display->GetVideoPosition(nullptr, &read_destination), E_POINTER);
  EXPECT_EQ(display->GetVideoPosition(&read_source, nullptr), E_POINTER);
  EXPECT_EQ(display->GetNativeVideoSize(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(display->GetAspectRatioMode(nullptr), E_POINTER);
  EXPECT_EQ(display->SetAspectRatioMode(2), E_INVALIDARG);
  EXPECT_EQ(display->GetVideoWindow(nullptr), E_POINTER);
  EXPECT_EQ(display->SetVideoWindow(stale), E_INVALIDARG);
  EXPECT_EQ(display->SetVideoWindow(0), S_OK);
  EXPECT_EQ(display->GetVideoWindow(&window), S_OK);
  EXPECT_EQ(window, 0u);

  EXPECT_EQ(display->GetNativeVideoSize(&size, nullptr), S_OK);
  EXPECT_EQ(size.cx, 0) << "no picture before a connection";
  EXPECT_EQ(display->SetVideoPosition(&middle, &destination), S_OK);
  EXPECT_EQ(display->GetVideoPosition(&read_source, &read_destination), S_OK);
  // Quarters are exact in binary floating point, so plain equality is enough.
  EXPECT_EQ(read_source.left, 0.25f);
  EXPECT_EQ(read_source.bottom, 0.75f);
  EXPECT_EQ(read_destination, destination);
  const RECT negative{0, 0, -640, -360};
  EXPECT_EQ(display->SetVideoPosition(nullptr, &negative), S_OK) << "kept; paints nothing";
  EXPECT_EQ(display->GetVideoPosition(&read_source, &read_destination), S_OK);
  EXPECT_EQ(read_source.left, 0.25f) << "a null source keeps the one before";
  EXPECT_EQ(read_destination, negative);
  EXPECT_EQ(display->SetAspectRatioMode(MFVideoARMode_None), S_OK);
  EXPECT_EQ(display->GetAspectRatioMode(&mode), S_OK);
  EXPECT_EQ(mode, MFVideoARMode_None);
}

}  // namespace

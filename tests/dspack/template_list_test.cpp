// The filter templates: CreateFilter keeps its seven values and puts the template at the head of
// the process-wide list; lookup by class identifier; creating filters from a template, with and
// without an outer unknown; registration with COM through IAMovieSetup.
#include <gtest/gtest.h>

#include "dspack_harness.h"

namespace {

using namespace dspacktest;

constexpr CLSID kFirstClass{0xD784B1D6, 0x7E98, 0x4544, {0x86, 0x41, 0x72, 0x30, 0x15, 0x42, 0x7A, 0x54}};
constexpr CLSID kSecondClass{0x4EBE92E7, 0x9AB2, 0x4AD3, {0x8B, 0xF1, 0xF2, 0x49, 0xEA, 0xB5, 0x4B, 0xB2}};
constexpr CLSID kMissingClass{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

std::atomic<int> made{0};
std::atomic<int> destroyed{0};

// A renderer made from a template: it takes the template's class identifier.
class TemplateRenderer final : public TBCBaseRenderer {
 public:
  TemplateRenderer(TBCClassFactory& factory, IUnknown* outer)
      : TBCBaseRenderer(factory.ClassID(), factory.Name(), outer, nullptr) {
    ++made;
  }
  ~TemplateRenderer() override { ++destroyed; }
  static TBCUnknown* CreateFromFactory(TBCClassFactory& factory, IUnknown* controller) {
    return new TemplateRenderer(factory, controller);
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

const REGPINTYPES kPinType{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
// Arrays, not literals: the system's REGFILTERPINS holds its pin names as non-const text.
WCHAR kInputName[] = WTEXT("I");
WCHAR kOutputName[] = WTEXT("O");
const REGFILTERPINS kPins[2] = {{kInputName, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPinType},
                                {kOutputName, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPinType}};

class TemplateListTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the process, as a module does at load: the second one comes first.
    second = TBCClassFactory::CreateFilter(TBCComClassOf<TemplateRenderer>(), "SDVideoTransform", kSecondClass,
                                           CLSID_LegacyAmFilterCategory, 0x802710, 2, kPins);
    first = TBCClassFactory::CreateFilter(TBCComClassOf<TemplateRenderer>(), "stationdesk_renderer", kFirstClass,
                                          CLSID_AudioRendererCategory, 0x802710, 0, nullptr);
  }
  static TBCClassFactory* first;
  static TBCClassFactory* second;
};
TBCClassFactory* TemplateListTest::first = nullptr;
TBCClassFactory* TemplateListTest::second = nullptr;

TEST_F(TemplateListTest, NewTemplatesGoToTheHeadAndKeepTheirValues) {
  const auto list = TBCFilterTemplates::Instance().List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[1], second);
  EXPECT_EQ(TBCFilterTemplates::Instance().Count(), 2u);

  EXPECT_EQ(first->Name(), "stationdesk_renderer");
  EXPECT_EQ(first->ClassID(), kFirstClass);
  EXPECT_EQ(first->Category(), CLSID_AudioRendererCategory);
  EXPECT_EQ(first->Merit(), 8398608u);
  EXPECT_EQ(first->PinCount(), 0u);
  EXPECT_EQ(first->Pins(), nullptr);
  EXPECT_EQ(second->PinCount(), 2u);
  EXPECT_EQ(second->Pins(), kPins);
  EXPECT_EQ(second->Pins()[1].bOutput, TRUE);
  EXPECT_EQ(second->Pins()[0].lpMediaType, second->Pins()[1].lpMediaType);
}

TEST_F(TemplateListTest, LookupByClassIdentifier) {
  EXPECT_EQ(TBCFilterTemplates::Instance().Find(kFirstClass), first);
  EXPECT_EQ(TBCFilterTemplates::Instance().Find(kSecondClass), second);
  EXPECT_EQ(TBCFilterTemplates::Instance().Find(kMissingClass), nullptr);
}

TEST_F(TemplateListTest, CreateInstanceMakesAFilterOfTheTemplate) {
  const int destroyed_before = destroyed;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(first->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
  EXPECT_EQ(RefCount(filter.get()), 1u);
  CLSID id{};
  ASSERT_EQ(filter->GetClassID(&id), S_OK);
  EXPECT_EQ(id, kFirstClass);
  filter = nullptr;
  EXPECT_EQ(destroyed, destroyed_before + 1);

  // An interface the object does not have: refused, and the object is gone again.
  void* object = nullptr;
  EXPECT_EQ(first->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(destroyed, destroyed_before + 2);
  EXPECT_EQ(first->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
}

TEST_F(TemplateListTest, AggregationOnlyHandsOutTheInnerUnknown) {
  ComPtr<IReferenceClock> outer = Adopt<IReferenceClock>(new TestClock);
  void* object = nullptr;
  EXPECT_EQ(first->CreateInstance(outer.get(), IID_IBaseFilter, &object), CLASS_E_NOAGGREGATION);
  ComPtr<IUnknown> inner;
  ASSERT_EQ(first->CreateInstance(outer.get(), IID_IUnknown, inner.PutVoid()), S_OK);
  ComPtr<IBaseFilter> filter = inner.As<IBaseFilter>();
  ASSERT_TRUE(filter);
  // Through the filter's interface, IUnknown is the outer object's.
  EXPECT_EQ(filter.As<IUnknown>().get(), outer.As<IUnknown>().get());
}

TEST_F(TemplateListTest, MovieSetupRegistersTheTemplateWithCom) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(second->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
  ComPtr<IAMovieSetup> setup = filter.As<IAMovieSetup>();
  ASSERT_TRUE(setup);
  ComPtr<IBaseFilter> created;
  EXPECT_EQ(CoCreateInstance(kSecondClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, created.PutVoid()),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(setup->Register(), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);
  ASSERT_EQ(CoCreateInstance(kSecondClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, created.PutVoid()), S_OK);
  CLSID id{};
  created->GetClassID(&id);
  EXPECT_EQ(id, kSecondClass);
  ASSERT_EQ(setup->Unregister(), S_OK);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  EXPECT_EQ(CoCreateInstance(kSecondClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, created.PutVoid()),
            REGDB_E_CLASSNOTREG);

  // A filter whose class has no template cannot register.
  ComPtr<IAMovieSetup> orphan = Adopt<IBaseFilter>(new TestRenderer).As<IAMovieSetup>();
  EXPECT_EQ(orphan->Register(), VFW_E_NOT_FOUND);
  created = nullptr;
  filter = nullptr;
  setup = nullptr;
  CoUninitialize();
}

}  // namespace

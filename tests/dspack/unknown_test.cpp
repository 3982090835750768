// COM conformance of the base classes: reference counts, QueryInterface answers and refusals,
// pins counting on their filter, aggregation under an outer object, and a filter that is its own
// clock.
#include <gtest/gtest.h>

#include "dspack_harness.h"

namespace {

using namespace dspacktest;

// An outer object that aggregates a TBCSystemClock and answers IReferenceClock with it.
class Outer final : public IPersist {
 public:
  // Passing this as the owner makes the clock's ordinary interfaces count on the outer object. The
  // outer's own hold on the clock has to be taken on the inner unknown; an AddRef through the
  // clock's interface would come back here, and the outer would keep itself alive.
  explicit Outer(int* destroyed) : destroyed_(destroyed) {
    HRESULT hr = S_OK;
    inner_ = new TBCSystemClock("inner clock", this, &hr);
    inner_->GetInner()->AddRef();
  }
  // Answers its own two interfaces and passes the rest to the inner unknown. Asking the clock's
  // delegating QueryInterface instead would call this method again without end.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IPersist) {
      *object = static_cast<IPersist*>(this);
      AddRef();
      return S_OK;
    }
    return inner_->GetInner()->QueryInterface(riid, object);
  }
  // The count is a plain integer, so references must be taken and dropped on one thread at a time.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The value is kept in a local because count_ may not be read once the object has deleted
    // itself.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  IUnknown* Inner() { return inner_->GetInner(); }

 private:
  // Private, so the object can end only through Release. It gives back the reference taken in the
  // constructor, then records the destruction for the test.
  ~Outer() {
    inner_->GetInner()->Release();
    ++*destroyed_;
  }
  ULONG count_ = 1;
  // A raw pointer; the reference behind it is managed by hand in the constructor and destructor.
  TBCSystemClock* inner_;
  int* destroyed_;
};

TEST(UnknownTest, FilterCountsAndAnswersItsInterfaces) {
  ComPtr<IBaseFilter> filter = Adopt<IBaseFilter>(new TestRenderer);
  EXPECT_EQ(RefCount(filter.get()), 1u);
  struct Case {
    const IID& iid;
    bool answered;
  };
  for (const Case& c : {Case{IID_IUnknown, true}, Case{IID_IBaseFilter, true}, Case{IID_IMediaFilter, true},
                        Case{IID_IPersist, true}, Case{IID_IAMovieSetup, true}, Case{IID_IMediaSeeking, true},
                        Case{IID_IPin, false}, Case{IID_IReferenceClock, false}, Case{IID_IMemInputPin, false}}) {
    // Starts as a non-null value, so the check after a refusal proves that QueryInterface really
    // wrote null.
    void* object = reinterpret_cast<void*>(1);
    const HRESULT hr = filter->QueryInterface(c.iid, &object);
    if (c.answered) {
      ASSERT_EQ(hr, S_OK);
      // One reference from the smart pointer and one from the answer make 2. The release that
      // follows brings the count back to 1 for the next case.
      EXPECT_EQ(RefCount(filter.get()), 2u);
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
  EXPECT_EQ(RefCount(filter.get()), 1u);

  // Every interface leads back to one identity.
  ComPtr<IUnknown> a = filter.As<IUnknown>();
  // COM requires that IUnknown, asked for through whichever interface, yields the same pointer;
  // clients compare these pointers to tell objects apart.
  ComPtr<IUnknown> b = filter.As<IMediaSeeking>().As<IUnknown>();
  EXPECT_EQ(a.get(), b.get());
}

TEST(UnknownTest, PinsCountOnTheirFilter) {
  auto* renderer = new TestRenderer;
  ComPtr<IBaseFilter> filter = Adopt<IBaseFilter>(renderer);
  ComPtr<IPin> pin;
  ASSERT_EQ(filter->FindPin(WTEXT("In"), pin.Put()), S_OK);
  // The pin has no lifetime of its own: a reference on it is counted on the filter, so the count
  // goes from 1 to 2, and the second pin interface makes it 3.
  EXPECT_EQ(RefCount(filter.get()), 2u);
  ComPtr<IMemInputPin> input = pin.As<IMemInputPin>();
  ASSERT_TRUE(input);
  EXPECT_EQ(RefCount(filter.get()), 3u);
  EXPECT_FALSE(pin.As<IBaseFilter>());  // a pin is not its filter

  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, filter.get());
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(WString(info.achName), WTEXT("In"));
  // QueryPinInfo hands out a counted filter pointer; without this release the final count would be
  // 2.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_EQ(WString(id), WTEXT("In"));
  // The id string is allocated for the caller, who must free it with the COM task allocator.
  CoTaskMemFree(id);

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
  IPin* listed[2] = {};
  ULONG fetched = 0;
  // Two pins are asked for and one exists, so the result is S_FALSE with one pin fetched, and that
  // pin carries a reference to release.
  EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0], pin.get());
  listed[0]->Release();
  // The fetched count may be null only when a single item is asked for; otherwise the caller could
  // not tell how many came back.
  EXPECT_EQ(pins->Next(2, listed, nullptr), E_POINTER);
  // The enumerator and both pin interfaces are dropped, so that the last check sees the filter's
  // first reference alone.
  pins = nullptr;
  input = nullptr;
  pin = nullptr;
  EXPECT_EQ(RefCount(filter.get()), 1u);
}

TEST(UnknownTest, AggregatedObjectDelegatesToItsOuterObject) {
  int destroyed = 0;
  auto* outer = new Outer(&destroyed);
  ComPtr<IReferenceClock> clock;
  // The outer does not know this interface and passes the request to the inner unknown, which
  // returns the clock's interface.
  ASSERT_EQ(outer->QueryInterface(IID_IReferenceClock, clock.PutVoid()), S_OK);
  EXPECT_EQ(RefCount(outer), 2u);  // the inner object's interface counted on the outer
  ComPtr<IUnknown> identity = clock.As<IUnknown>();
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(static_cast<IPersist*>(outer)));
  EXPECT_TRUE(clock.As<IPersist>());  // reached through the outer object
  REFERENCE_TIME now = 0;
  EXPECT_EQ(clock->GetTime(&now), S_OK);

  // The inner unknown answers only the inner object's own interfaces.
  ComPtr<IPersist> persist;
  // This must not be forwarded to the outer object. The outer sends unknown interfaces here, so
  // forwarding them back would loop.
  EXPECT_EQ(outer->Inner()->QueryInterface(IID_IPersist, persist.PutVoid()), E_NOINTERFACE);
  identity = nullptr;
  clock = nullptr;
  // Drops the reference the outer was created with. The interfaces had to go first, as each of
  // them counted on the outer.
  outer->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(UnknownTest, AFilterThatIsItsOwnClockIsNotKeptAlive) {
  // A renderer aggregating a clock and offering it as its own, as a capture renderer does.
  struct ClockRenderer final : TBCBaseRenderer {
    explicit ClockRenderer(int* gone) : TBCBaseRenderer(GUID_NULL, "ClockRenderer", nullptr, nullptr), gone_(gone) {
      // The clock is aggregated under the filter, so references on its interface are counted on
      // the filter.
      clock_object_ = new TBCSystemClock("clock", GetOwner(), nullptr);
    }
    ~ClockRenderer() override {
      // Deleted directly, because no reference of its own was ever taken on the clock; it lives
      // exactly as long as the filter.
      delete clock_object_;
      ++*gone_;
    }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
      // The non-delegating call is needed: the clock's ordinary QueryInterface goes to its owner,
      // this filter, and would end up here again.
      if (riid == IID_IReferenceClock) return clock_object_->NonDelegatingQueryInterface(riid, object);
      return TBCBaseRenderer::NonDelegatingQueryInterface(riid, object);
    }
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    TBCSystemClock* clock_object_;
    int* gone_;
  };
  int gone = 0;
  ComPtr<IBaseFilter> filter = Adopt<IBaseFilter>(new ClockRenderer(&gone));
  ComPtr<IReferenceClock> own = filter.As<IReferenceClock>();
  ASSERT_TRUE(own);
  // A counted reference here would be one of the filter on itself. The count could then never
  // reach zero, so the filter has to notice that the clock is its own and store it uncounted.
  ASSERT_EQ(filter->SetSyncSource(own.get()), S_OK);
  ComPtr<IReferenceClock> reported;
  ASSERT_EQ(filter->GetSyncSource(reported.Put()), S_OK);
  EXPECT_EQ(reported.get(), own.get());
  reported = nullptr;
  own = nullptr;
  // Both clock pointers are released, so a count above 1 would reveal a reference kept by
  // SetSyncSource.
  EXPECT_EQ(RefCount(filter.get()), 1u);
  filter = nullptr;
  EXPECT_EQ(gone, 1);
}

TEST(UnknownTest, FilterKeepsAReferenceOnAnotherClock) {
  ComPtr<IReferenceClock> clock = Adopt<IReferenceClock>(new TestClock);
  ComPtr<IBaseFilter> filter = Adopt<IBaseFilter>(new TestRenderer);
  ASSERT_EQ(filter->SetSyncSource(clock.get()), S_OK);
  // One reference is the test's and one the filter's. Setting a null clock gives the filter's
  // back.
  EXPECT_EQ(RefCount(clock.get()), 2u);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(RefCount(clock.get()), 1u);
  ComPtr<IReferenceClock> none;
  // Having no clock is not an error: the call succeeds and returns null, while a null result
  // pointer is refused.
  EXPECT_EQ(filter->GetSyncSource(none.Put()), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(filter->GetSyncSource(nullptr), E_POINTER);
}

TEST(UnknownTest, FilterInfoAndEventsFollowTheGraphItJoined) {
  auto* renderer = new TestRenderer;
  ComPtr<IBaseFilter> filter = Adopt<IBaseFilter>(renderer);
  // Events go out through the graph, so before joining one there is nowhere to send them.
  EXPECT_EQ(renderer->NotifyEvent(EC_COMPLETE, 0, 0), VFW_E_NOT_IN_GRAPH);
  auto* graph = new TestGraph;
  ComPtr<IFilterGraph> graph_ref = Adopt<IFilterGraph>(graph);
  ASSERT_EQ(filter->JoinFilterGraph(graph, WTEXT("myrender3")), S_OK);
  EXPECT_EQ(RefCount(graph_ref.get()), 1u);  // the graph owns the filter, not the other way round
  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(WString(info.achName), WTEXT("myrender3"));
  EXPECT_EQ(info.pGraph, graph);
  // QueryFilterInfo returns the graph with a reference, which the caller must release.
  info.pGraph->Release();
  EXPECT_EQ(renderer->NotifyEvent(EC_PAUSED, 1, 2), S_OK);
  ASSERT_EQ(graph->Events().size(), 1u);
  EXPECT_EQ(graph->Events()[0].code, EC_PAUSED);
  // Leaving the graph clears both the graph pointer and the name, so the second query leaves
  // nothing to release.
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(info.achName[0], 0);
  CLSID id{};
  EXPECT_EQ(filter->GetClassID(&id), S_OK);
  EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);
}

}  // namespace

// TBCTransInPlaceFilter and TBCTransformFilter between a test source and a test sink: pin names,
// connection order and refusal, bytes and times passing through, flushes, end of stream, segments
// and seeking passed upstream.
#include <gtest/gtest.h>

#include <cstring>

#include "dspack_harness.h"

namespace {

using namespace dspacktest;

constexpr CLSID kInPlaceClass{0x4EBE92E7, 0x9AB2, 0x4AD3, {0x8B, 0xF1, 0xF2, 0x49, 0xEA, 0xB5, 0x4B, 0xB2}};

// Takes RGB32 video; adds `delta` to every byte (0: passes bytes untouched).
class AddFilter final : public TBCTransInPlaceFilter {
 public:
  // The last base argument is true only for a nonzero delta, that is, when Transform really
  // changes bytes. A test that uses both 0 and 3 therefore covers both settings of the base class.
  explicit AddFilter(BYTE add) : TBCTransInPlaceFilter("AddFilter", nullptr, kInPlaceClass, nullptr, add != 0), delta(add) {}
  // Both the major type and the subtype must match. The refusal is S_FALSE, which SUCCEEDED()
  // counts as success, so a caller has to compare with S_OK; the connection tests see the refusal
  // as VFW_E_TYPE_NOT_ACCEPTED.
  HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override {
    return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32 ? S_OK : S_FALSE;
  }
  // Works directly in the buffer of the sample that arrived and touches just the valid bytes, not
  // the whole buffer. The sum is cut to a byte, so it wraps: 254 + 3 = 257 is stored as 1.
  HRESULT Transform(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    for (LONG i = 0; i < sample->GetActualDataLength(); ++i) data[i] = static_cast<BYTE>(data[i] + delta);
    return S_OK;
  }
  const BYTE delta;
};

// Copies each audio sample reversed into a new buffer; drops empty samples.
class ReverseFilter final : public TBCTransformFilter {
 public:
  ReverseFilter() : TBCTransformFilter("ReverseFilter", nullptr, GUID_NULL) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override {
    return type->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The output type has to equal the input type, because reversing bytes changes neither format
  // nor length.
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
    return MediaTypesEqual(*in, *out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single type, at position 0: a copy of what the input pin is connected with. The
  // output therefore has nothing meaningful to offer until the input is connected.
  HRESULT GetMediaType(int position, TBCMediaType* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(Input()->CurrentMediaType());
  }
  // Two buffers of 64 bytes each. Transform does not compare the input length with the output
  // size, so test samples must stay within 64 bytes. The count of two matters as well: the
  // blocked-thread test holds exactly two samples to exhaust the allocator.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    const LONG length = in->GetActualDataLength();
    // S_FALSE asks the base class to drop this sample without reporting an error, so the push
    // upstream still returns S_OK and nothing arrives at the sink.
    if (length == 0) return S_FALSE;
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    in->GetPointer(&source);
    out->GetPointer(&target);
    // For {1, 2, 3}, target[0] takes source[2], target[1] takes source[1] and target[2] takes
    // source[0], giving {3, 2, 1}.
    for (LONG i = 0; i < length; ++i) target[i] = source[length - 1 - i];
    // The output buffer has room for 64 bytes, so the length must be set for the sink to see just
    // the bytes written here.
    return out->SetActualDataLength(length);
  }
  HRESULT StartStreaming() override {
    ++starts;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++stops;
    return S_OK;
  }
  // Plain counters without a lock; the test reads them after Run or Stop has returned.
  int starts = 0;
  int stops = 0;
};

TEST(TransInPlaceTest, PinsAreInputAndOutputAndTheOutputConnectsAfterTheInput) {
  auto* filter = new AddFilter(0);
  auto* source = new TestSource({VideoType(MEDIASUBTYPE_RGB32)});
  auto* sink = new TestSink(MEDIATYPE_Video);
  Harness harness(source, filter, sink);
  // The order is fixed, input at 0 and output at 1, and the other tests reach the pins by these
  // indexes. An index past the end gives null rather than an error.
  ASSERT_EQ(filter->GetPinCount(), 2);
  EXPECT_EQ(filter->GetPin(0)->Name(), WTEXT("Input"));
  EXPECT_EQ(filter->GetPin(1)->Name(), WTEXT("Output"));
  EXPECT_EQ(filter->GetPin(0)->Direction(), PINDIR_INPUT);
  EXPECT_EQ(filter->GetPin(1)->Direction(), PINDIR_OUTPUT);
  EXPECT_EQ(filter->GetPin(2), nullptr);

  // The output pin takes its type from the input connection, so connecting downstream first is
  // refused. The same call succeeds once the source is connected.
  EXPECT_EQ(harness.ConnectSink(), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.ConnectSink(), S_OK);
  EXPECT_TRUE(MediaTypesEqual(sink->Pin()->CurrentMediaType(), VideoType(MEDIASUBTYPE_RGB32)));
  // Output and input pins do not connect to their own kind.
  EXPECT_EQ(filter->GetPin(1)->Connect(filter->GetPin(1), nullptr), VFW_E_ALREADY_CONNECTED);
}

TEST(TransInPlaceTest, CheckInputTypeRefusalRefusesTheConnection) {
  // RGB24 and YV12 fail on the subtype, the audio type on the major type.
  for (const TBCMediaType& type : {VideoType(MEDIASUBTYPE_RGB24), VideoType(MEDIASUBTYPE_YV12), AudioType()}) {
    auto* filter = new AddFilter(0);
    auto* source = new TestSource({type});
    Harness harness(source, filter);
    EXPECT_EQ(harness.ConnectSource(), VFW_E_TYPE_NOT_ACCEPTED);
    // The first check goes through the source's side of the connection; this one calls the
    // receiving pin directly, to show that the input pin itself refuses the type.
    EXPECT_EQ(filter->GetPin(0)->ReceiveConnection(source->Pin(), &type), VFW_E_TYPE_NOT_ACCEPTED);
  }
}

TEST(TransInPlaceTest, SamplesPassWithBytesAndTimes) {
  // With 0 the bytes must come through untouched; with 3 the change made in place must reach the
  // sink.
  for (BYTE delta : {0, 3}) {
    auto* filter = new AddFilter(delta);
    auto* source = new TestSource({VideoType(MEDIASUBTYPE_RGB32)}, 2, 32);
    auto* sink = new TestSink(MEDIATYPE_Video);
    Harness harness(source, filter, sink);
    ASSERT_EQ(harness.ConnectSource(), S_OK);
    ASSERT_EQ(harness.ConnectSink(), S_OK);
    ASSERT_EQ(harness.Run(0), S_OK);
    // The high values test the wrap: with delta 3, 250 becomes 253, while 253 becomes 0 and 254
    // becomes 1.
    const std::vector<BYTE> bytes{0, 1, 2, 250, 251, 252, 253, 254};
    // Samples lie back to back: for i = 2 the times are 80 * kMs to 120 * kMs. The sink must later
    // report the same pairs, so the filter may not shift or drop times.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(source->PushAt(i * 40 * kMs, (i + 1) * 40 * kMs, bytes), S_OK);
    const auto received = sink->Samples();
    ASSERT_EQ(received.size(), 5u);
    for (size_t i = 0; i < received.size(); ++i) {
      std::vector<BYTE> expected = bytes;
      for (BYTE& b : expected) b = static_cast<BYTE>(b + delta);
      EXPECT_EQ(received[i].bytes, expected) << "delta " << int(delta);
      EXPECT_EQ(received[i].time_result, S_OK);
      EXPECT_EQ(received[i].start, static_cast<REFERENCE_TIME>(i) * 40 * kMs);
      EXPECT_EQ(received[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 40 * kMs);
    }
    // Downstream shares the upstream allocator: no buffers of the filter's own were needed.
    EXPECT_EQ(static_cast<TBCBaseOutputPin*>(filter->GetPin(1))->Allocator(),
              static_cast<TBCBaseInputPin*>(filter->GetPin(0))->Allocator());
  }
}

TEST(TransInPlaceTest, FlushEndOfStreamAndSegmentsPassDownstream) {
  auto* filter = new AddFilter(0);
  auto* source = new TestSource({VideoType(MEDIASUBTYPE_RGB32)});
  auto* sink = new TestSink(MEDIATYPE_Video);
  Harness harness(source, filter, sink);
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.ConnectSink(), S_OK);
  ASSERT_EQ(harness.Run(0), S_OK);
  ASSERT_EQ(source->Pin()->DeliverBeginFlush(), S_OK);
  // Between begin and end of the flush a sample is turned away with S_FALSE, which is no failure
  // code. It must not show up at the sink later.
  EXPECT_EQ(source->PushAt(0, 1), S_FALSE);
  ASSERT_EQ(source->Pin()->DeliverEndFlush(), S_OK);
  ASSERT_EQ(source->Pin()->DeliverNewSegment(5 * kUnitsPerSecond, 10 * kUnitsPerSecond, 1.0), S_OK);
  // Accepted again, because the end of the flush has reopened the path.
  ASSERT_EQ(source->PushAt(0, 1), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(sink->begin_flushes.load(), 1);
  EXPECT_EQ(sink->end_flushes.load(), 1);
  EXPECT_EQ(sink->segment_start.load(), 5 * kUnitsPerSecond);
  // Two samples were pushed, but the one sent during the flush was refused, so one remains.
  EXPECT_EQ(sink->Samples().size(), 1u);
  EXPECT_EQ(sink->ends.load(), 1);
}

TEST(TransInPlaceTest, SeekingOnTheOutputPinReachesTheSource) {
  auto* filter = new AddFilter(0);
  auto* source = new TestSource({VideoType(MEDIASUBTYPE_RGB32)});
  auto* sink = new TestSink(MEDIATYPE_Video);
  Harness harness(source, filter, sink);
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.ConnectSink(), S_OK);
  // A downstream filter seeks through the pin it is connected to, so the output pin has to answer
  // IMediaSeeking and hand the request on through the input pin to the source.
  ComPtr<IMediaSeeking> seeking = ComPtr<IPin>(filter->GetPin(1)).As<IMediaSeeking>();
  ASSERT_TRUE(seeking);
  LONGLONG position = 7 * kUnitsPerSecond;
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(source->Pin()->last_seek.load(), position);
  // Asking the seeking interface for IPin must lead back to the output pin, so both belong to one
  // COM object.
  EXPECT_EQ(seeking.As<IPin>().get(), static_cast<IPin*>(filter->GetPin(1)));
}

TEST(TransformTest, CopyingTransformFillsOutputBuffersAndDropsOnSFalse) {
  auto* filter = new ReverseFilter;
  auto* source = new TestSource({AudioType()});
  auto* sink = new TestSink(MEDIATYPE_Audio);
  Harness harness(source, filter, sink);
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.ConnectSink(), S_OK);
  ASSERT_EQ(harness.Run(0), S_OK);
  // Going from stopped to running starts streaming once, not once for pause and again for run.
  EXPECT_EQ(filter->starts, 1);
  ASSERT_EQ(source->PushAt(10, 20, {1, 2, 3}), S_OK);
  ASSERT_EQ(source->PushAt(20, 30, {}), S_OK);  // dropped by the transform
  ASSERT_EQ(source->PushAt(30, 40, {4, 5}), S_OK);
  const auto received = sink->Samples();
  // Three samples went in; the empty one was dropped, so the third push is received[1], with its
  // own stop time of 40.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].bytes, (std::vector<BYTE>{3, 2, 1}));
  EXPECT_EQ(received[0].start, 10);
  EXPECT_EQ(received[1].bytes, (std::vector<BYTE>{5, 4}));
  EXPECT_EQ(received[1].stop, 40);
  ASSERT_EQ(harness.Stop(), S_OK);
  EXPECT_EQ(filter->stops, 1);
  // Stopping decommits the allocator, so the source can no longer get a buffer to fill.
  EXPECT_EQ(source->PushAt(0, 1), VFW_E_NOT_COMMITTED);
}

TEST(TransformTest, PausingWithAnUnconnectedInputEndsTheStreamDownstream) {
  auto* filter = new ReverseFilter;
  auto* renderer = new TestRenderer(MEDIATYPE_Audio);
  auto* source = new TestSource({AudioType()});
  Harness harness(source, filter);
  // Connect filter -> renderer by hand: the input stays unconnected only after a disconnect.
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  // The harness was given no sink, so this reference owns the renderer until the test ends.
  ComPtr<IBaseFilter> keep = Adopt<IBaseFilter>(renderer);
  ASSERT_EQ(filter->GetPin(1)->Connect(renderer->GetPin(0), nullptr), S_OK);
  // Disconnect acts on just the pin it is called on, so both ends of the connection have to be
  // undone.
  ASSERT_EQ(source->Pin()->Disconnect(), S_OK);
  ASSERT_EQ(filter->GetPin(0)->Disconnect(), S_OK);
  ComPtr<IFilterGraph> graph = Adopt<IFilterGraph>(new TestGraph);
  renderer->JoinFilterGraph(graph.get(), WTEXT("r"));
  // S_FALSE means that the change to paused is not complete: a renderer waits for its first sample
  // or for the end of the stream.
  EXPECT_EQ(renderer->Pause(), S_FALSE);
  // With no input connected no sample can ever come, so the filter sends the end of stream itself
  // when it pauses. Without that the renderer would wait forever.
  ASSERT_EQ(filter->Pause(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);  // cued by the end of stream
  // The renderer is outside the harness, so it is taken down by hand. It must leave the graph
  // before the local references go, because a filter holds its graph without counting a reference.
  renderer->Stop();
  filter->Stop();
  filter->GetPin(1)->Disconnect();
  renderer->GetPin(0)->Disconnect();
  renderer->JoinFilterGraph(nullptr, nullptr);
}

TEST(TransformTest, StopWaitsForNothingWhenTheStreamingThreadIsBlockedOnABuffer) {
  auto* filter = new ReverseFilter;
  auto* source = new TestSource({AudioType()});
  auto* sink = new TestSink(MEDIATYPE_Audio);
  Harness harness(source, filter, sink);
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.ConnectSink(), S_OK);
  ASSERT_EQ(harness.Run(0), S_OK);
  // Hold both output buffers, so the next sample's transform waits for one.
  IMemAllocator* out = static_cast<TBCBaseOutputPin*>(filter->GetPin(1))->Allocator();
  ComPtr<IMediaSample> held1, held2;
  ASSERT_EQ(out->GetBuffer(held1.Put(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(out->GetBuffer(held2.Put(), nullptr, nullptr, 0), S_OK);
  // Runs on a thread of its own, since the call is meant to block inside the transform.
  auto push = std::async(std::launch::async, [&] { return source->PushAt(0, 1, {1}); });
  // A timeout is the wanted result here: it shows that the push is still waiting when Stop is
  // called.
  EXPECT_EQ(push.wait_for(50ms), std::future_status::timeout);
  ASSERT_EQ(filter->Stop(), S_OK);  // decommits; the blocked thread gets out
  ASSERT_EQ(push.wait_for(2s), std::future_status::ready);
  // The failure to get an output buffer travels back through the filter's input pin to the
  // source's push.
  EXPECT_EQ(push.get(), VFW_E_NOT_COMMITTED);
}

}  // namespace

// TBCBaseRenderer between a test source and a test clock: connection, scheduling on the clock,
// the pause cue, flushing, stopping while a sample waits, end of stream and in-band type changes.
#include <gtest/gtest.h>

#include "dspack_harness.h"

namespace {

using namespace dspacktest;

constexpr REFERENCE_TIME kStart = 100 * kMs;  // the clock time at which stream time 0 falls

// The harness takes ownership of the source and the renderer, so the plain pointers are good for
// as long as it lives. They are declared before it because its initialiser uses them. test_clock
// points into the object that `clock` holds.
class BaseRendererTest : public testing::Test {
 protected:
  BaseRendererTest()
      : renderer(new TestRenderer(MEDIATYPE_Audio)),
        source(new TestSource({AudioType(16), AudioType(8, 22050, 1)})),
        harness(source, renderer),
        clock(Adopt<IReferenceClock>(new TestClock)) {
    test_clock = static_cast<TestClock*>(clock.get());
    harness.SetClock(clock.get());
  }

  // After this a sample with start time t is due when the clock shows kStart + t. Tests that need
  // the paused state connect and pause by themselves instead.
  void ConnectAndRun() {
    ASSERT_EQ(harness.ConnectSource(), S_OK);
    ASSERT_EQ(harness.Run(kStart), S_OK);
  }

  // True when the future is still blocked after a short while.
  static bool StillWaiting(std::future<HRESULT>& future) { return future.wait_for(50ms) == std::future_status::timeout; }

  TestRenderer* renderer;
  TestSource* source;
  Harness harness;
  ComPtr<IReferenceClock> clock;
  TestClock* test_clock;
};

TEST_F(BaseRendererTest, InputPinIsMadeOnRequestAndConnectsThroughCheckAndSetMediaType) {
  EXPECT_EQ(renderer->GetPinCount(), 1);
  ComPtr<IPin> pin;
  ASSERT_EQ(renderer->FindPin(WTEXT("In"), pin.Put()), S_OK);
  EXPECT_EQ(pin.get(), static_cast<IPin*>(renderer->GetPin(0)));
  EXPECT_EQ(renderer->FindPin(WTEXT("Out"), pin.Put()), VFW_E_NOT_FOUND);

  ASSERT_EQ(harness.ConnectSource(), S_OK);
  // The log shows the first field of the subtype, which is 1 for PCM. Both offered types are PCM,
  // so the comparison below is what shows that the 16-bit one was taken.
  EXPECT_EQ(renderer->Log(), std::vector<std::string>{"type 00000001"});
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(renderer->GetPin(0)->ConnectionMediaType(&connected), S_OK);
  EXPECT_TRUE(MediaTypesEqual(connected, AudioType(16)));
  // The caller owns the format block of the type it was given.
  FreeMediaType(connected);
  EXPECT_EQ(harness.ConnectSource(), VFW_E_ALREADY_CONNECTED);
}

TEST_F(BaseRendererTest, RefusesTypesThatCheckMediaTypeRefuses) {
  TBCMediaType video = VideoType();
  // The renderer's CheckMediaType answers E_INVALIDARG; the pin turns this into
  // VFW_E_TYPE_NOT_ACCEPTED here and into S_FALSE in QueryAccept.
  EXPECT_EQ(renderer->GetPin(0)->ReceiveConnection(source->Pin(), &video), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(renderer->GetPin(0)->IsConnected());
  EXPECT_EQ(renderer->GetPin(0)->QueryAccept(&video), S_FALSE);
  EXPECT_EQ(renderer->GetPin(0)->ReceiveConnection(source->Pin(), nullptr), E_POINTER);

  // A source with nothing but video cannot connect at all.
  auto* video_source = new TestSource({VideoType()});
  ComPtr<IBaseFilter> keep = Adopt<IBaseFilter>(video_source);
  EXPECT_EQ(video_source->Pin()->Connect(renderer->GetPin(0), nullptr), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(video_source->Pin()->IsConnected());
  EXPECT_TRUE(renderer->Log().empty());
}

TEST_F(BaseRendererTest, ConnectionChangesOnlyWhileStopped) {
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.Pause(), S_FALSE);  // the renderer waits for its cue
  EXPECT_EQ(renderer->GetPin(0)->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(harness.Stop(), S_OK);
  EXPECT_EQ(renderer->GetPin(0)->Disconnect(), S_OK);
  // The second call finds nothing to disconnect, which is S_FALSE and not an error.
  EXPECT_EQ(renderer->GetPin(0)->Disconnect(), S_FALSE);
}

TEST_F(BaseRendererTest, SampleIsNotRenderedBeforeItsStreamTime) {
  ConnectAndRun();
  // Pushed from another thread, because delivery blocks until the sample is due. That is at kStart
  // + 200 ms, so the clock is first set one millisecond short of it.
  auto push = source->PushAtAsync(200 * kMs, 210 * kMs);
  test_clock->SetTime(kStart + 199 * kMs);
  EXPECT_TRUE(StillWaiting(push));
  EXPECT_EQ(renderer->Renders(), 0);

  test_clock->SetTime(kStart + 200 * kMs);
  ASSERT_EQ(push.get(), S_OK);
  ASSERT_EQ(renderer->Renders(), 1);
  EXPECT_GE(renderer->RenderClockTimes()[0], kStart + 200 * kMs);
}

TEST_F(BaseRendererTest, SamplesWithoutTimesRenderAtOnceAndBackwardSamplesAreDropped) {
  ConnectAndRun();
  EXPECT_EQ(source->Push({9}, nullptr, nullptr), S_OK);
  EXPECT_EQ(renderer->Renders(), 1);

  // The stop lies before the start, so the sample is dropped: the source still gets S_OK, the
  // render count stays at 1 and no advise is left on the clock.
  const REFERENCE_TIME start = 300 * kMs, stop = 250 * kMs;
  EXPECT_EQ(source->Push({9}, &start, &stop), S_OK);
  EXPECT_EQ(renderer->Renders(), 1);
  EXPECT_EQ(test_clock->PendingAdvises(), 0u);
}

TEST_F(BaseRendererTest, NothingIsRenderedWhilePausedAndTheHeldSampleRendersAfterRunAtItsTime) {
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.Pause(), S_FALSE);
  FILTER_STATE state;
  // The state is written even though the answer says that the change to paused is not complete
  // yet.
  EXPECT_EQ(renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);

  auto push = source->PushAtAsync(50 * kMs, 60 * kMs);
  // The timeout gives the pushing thread up to five seconds to bring the sample in.
  EXPECT_EQ(renderer->GetState(5000, &state), S_OK);  // the held sample completes the cue
  test_clock->SetTime(kStart + 500 * kMs);  // long past its time, but paused
  EXPECT_TRUE(StillWaiting(push));
  EXPECT_EQ(renderer->Renders(), 0);

  // Run with a start time that puts the sample 20 ms ahead of the clock.
  const REFERENCE_TIME run_start = kStart + 470 * kMs;
  ASSERT_EQ(harness.Run(run_start), S_OK);
  EXPECT_TRUE(StillWaiting(push));
  test_clock->SetTime(run_start + 50 * kMs);
  ASSERT_EQ(push.get(), S_OK);
  // The log names the sample's stream time, not the clock time, so it reads 50 whatever start time
  // Run was given.
  EXPECT_EQ(renderer->Log().back(), "render 50");
  EXPECT_GE(renderer->RenderClockTimes()[0], run_start + 50 * kMs);
}

// The streaming thread holds the interface lock while it cues or presents a sample (a video
// renderer draws the picture then); holding it here stands for that. A graph asks for the state
// inside its Run, so the answer must not wait for the picture.
TEST_F(BaseRendererTest, GetStateAnswersWhileASampleIsBeingPresented) {
  FILTER_STATE state;
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);  // nothing connected: nothing to cue
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.Pause(), S_FALSE);
  auto push = source->PushAtAsync(10 * kMs, 20 * kMs);
  ASSERT_EQ(renderer->GetState(5000, &state), S_OK);

  // Declared outside the locked scope: the destructor of a future from std::async waits for its
  // task, and here it runs only after the lock is released, so a GetState stuck on that lock fails
  // the test instead of hanging it.
  std::future<HRESULT> asked;
  {
    vg::RecursiveMutexLock presenting(renderer->InterfaceLock());
    // Asked from another thread, because the lock is recursive and would let the thread that holds
    // it straight through.
    asked = std::async(std::launch::async, [&] {
      FILTER_STATE seen;
      return renderer->GetState(0, &seen);
    });
    EXPECT_EQ(asked.wait_for(2s), std::future_status::ready);
  }
  EXPECT_EQ(asked.get(), S_OK);
  // The clock never reaches the sample, so it is Stop that ends the push.
  ASSERT_EQ(harness.Stop(), S_OK);
  ASSERT_EQ(push.wait_for(2s), std::future_status::ready);
}

TEST_F(BaseRendererTest, PausingARunningRendererHoldsTheWaitingSample) {
  ConnectAndRun();
  auto push = source->PushAtAsync(100 * kMs, 110 * kMs);
  EXPECT_TRUE(StillWaiting(push));
  // Pauses the renderer alone. The answer is S_OK, not S_FALSE as in a pause without a sample.
  ASSERT_EQ(renderer->Pause(), S_OK);  // it already holds a sample
  // The sample was due at kStart + 100 ms. Its time passes during the pause, so once running again
  // it is late and renders without a further step of the clock.
  test_clock->SetTime(kStart + 150 * kMs);
  EXPECT_TRUE(StillWaiting(push));
  EXPECT_EQ(renderer->Renders(), 0);
  ASSERT_EQ(renderer->Run(kStart), S_OK);
  ASSERT_EQ(push.get(), S_OK);
  EXPECT_EQ(renderer->Renders(), 1);
}

TEST_F(BaseRendererTest, FlushDropsTheHeldSample) {
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.Pause(), S_FALSE);
  auto push = source->PushAtAsync(10 * kMs, 20 * kMs);
  FILTER_STATE state;
  // Waits until the renderer holds the sample; otherwise the flush could begin before the sample
  // arrives, and nothing held would be tested.
  ASSERT_EQ(renderer->GetState(5000, &state), S_OK);

  IPin* in = renderer->GetPin(0);
  ASSERT_EQ(in->BeginFlush(), S_OK);
  ASSERT_EQ(push.wait_for(2s), std::future_status::ready);
  // For the source a dropped sample counts as delivered.
  EXPECT_EQ(push.get(), S_OK);
  EXPECT_EQ(source->PushAt(30 * kMs, 40 * kMs), S_FALSE);  // refused while flushing
  ASSERT_EQ(in->EndFlush(), S_OK);
  EXPECT_EQ(renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);  // nothing held any more

  ASSERT_EQ(harness.Run(kStart), S_OK);
  // Well past the dropped sample's 10 ms, so it would render within the short sleep if it were
  // still held.
  test_clock->SetTime(kStart + 100 * kMs);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(renderer->Renders(), 0);
}

TEST_F(BaseRendererTest, StopWhileASampleWaitsOnTheClockReturnsPromptly) {
  ConnectAndRun();
  // Due an hour into the stream on a clock that nobody moves, so only Stop can end the wait.
  auto push = source->PushAtAsync(3600 * kUnitsPerSecond, 3601 * kUnitsPerSecond);
  EXPECT_TRUE(StillWaiting(push));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(harness.Stop(), S_OK);
  ASSERT_EQ(push.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(renderer->Renders(), 0);
  EXPECT_EQ(test_clock->PendingAdvises(), 0u);  // the advise was withdrawn
  EXPECT_EQ(source->PushAt(0, 1), VFW_E_NOT_COMMITTED);  // stopped: no buffers
}

TEST_F(BaseRendererTest, EndOfStreamCompletesOnceTheLastSampleIsRendered) {
  ConnectAndRun();
  // The sample at 0 is then already due, so the push can run on this thread without blocking.
  test_clock->SetTime(kStart + 10 * kMs);
  ASSERT_EQ(source->PushAt(0, 10 * kMs), S_OK);
  EXPECT_EQ(harness.graph->Count(EC_COMPLETE), 0);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_EQ(harness.graph->Count(EC_COMPLETE), 1);
  const GraphEvent event = harness.graph->Events().back();
  EXPECT_EQ(event.param1, S_OK);
  // The event names its sender by the IBaseFilter pointer, hence the cast before the comparison.
  EXPECT_EQ(event.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer)));
  // Past the end of the stream, samples are refused.
  EXPECT_EQ(source->PushAt(20 * kMs, 30 * kMs), VFW_E_SAMPLE_REJECTED_EOS);
}

TEST_F(BaseRendererTest, EndOfStreamWhilePausedCuesAndCompletesAtRun) {
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  ASSERT_EQ(harness.Pause(), S_FALSE);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  FILTER_STATE state;
  // The end of the stream completes the cue in place of a sample, as none will come. The
  // completion event itself is held back until Run.
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(harness.graph->Count(EC_COMPLETE), 0);
  ASSERT_EQ(harness.Run(kStart), S_OK);
  EXPECT_EQ(harness.graph->Count(EC_COMPLETE), 1);

  // A flush starts the stream again: a new end brings a new EC_COMPLETE.
  ASSERT_EQ(source->Pin()->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndFlush(), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(harness.graph->Count(EC_COMPLETE), 2);
}

TEST_F(BaseRendererTest, InBandTypeChangeReachesSetMediaTypeBeforeItsSample) {
  ConnectAndRun();
  // Later than the samples below are due, so each push returns after rendering and the order of
  // the log is fixed.
  test_clock->SetTime(kStart + 1000 * kMs);
  ASSERT_EQ(source->PushAt(0, 10 * kMs), S_OK);
  const TBCMediaType as_float = AudioType(32);
  const REFERENCE_TIME start = 10 * kMs, stop = 20 * kMs;
  ASSERT_EQ(source->Push({1, 2}, &start, &stop, &as_float), S_OK);
  ASSERT_EQ(source->PushAt(20 * kMs, 30 * kMs), S_OK);
  // Data1 of the float subtype is 3. The last sample carries no type and adds no entry: the
  // changed type stays in force.
  EXPECT_EQ(renderer->Log(),
            (std::vector<std::string>{"type 00000001", "render 0", "type 00000003", "render 10", "render 20"}));
  EXPECT_TRUE(MediaTypesEqual(renderer->GetPin(0)->CurrentMediaType(), as_float));
}

TEST_F(BaseRendererTest, RefusedInBandTypeEndsTheStreamWithAnError) {
  ConnectAndRun();
  test_clock->SetTime(kStart + 1000 * kMs);
  const TBCMediaType video = VideoType();
  const REFERENCE_TIME start = 0, stop = 10 * kMs;
  // The source and the graph get different codes: the push returns VFW_E_INVALIDMEDIATYPE, while
  // EC_ERRORABORT carries VFW_E_TYPE_NOT_ACCEPTED. Later samples are refused with
  // VFW_E_RUNTIME_ERROR.
  EXPECT_EQ(source->Push({1}, &start, &stop, &video), VFW_E_INVALIDMEDIATYPE);
  ASSERT_EQ(harness.graph->Count(EC_ERRORABORT), 1);
  EXPECT_EQ(harness.graph->Events().back().param1, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(source->PushAt(10 * kMs, 20 * kMs), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(renderer->Renders(), 0);
  // Only the type from the connection is logged, so the refused one never reached SetMediaType.
  EXPECT_EQ(renderer->Log(), std::vector<std::string>{"type 00000001"});
}

TEST_F(BaseRendererTest, ReceiveOutsideStreamingIsRefused) {
  // Unconnected, then stopped.
  ComPtr<IMemInputPin> input = ComPtr<IPin>(renderer->GetPin(0)).As<IMemInputPin>();
  ASSERT_TRUE(input);
  // No source is connected to supply a sample, so one is taken from the pin's own allocator, which
  // has to be sized and committed by hand.
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(input->GetAllocator(allocator.Put()), S_OK);
  ALLOCATOR_PROPERTIES request{1, 16, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(input->Receive(sample.get()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(input->Receive(nullptr), E_POINTER);
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  // The same sample now meets a connected but stopped renderer, and the error changes accordingly.
  EXPECT_EQ(input->Receive(sample.get()), VFW_E_WRONG_STATE);
  EXPECT_EQ(renderer->GetPin(0)->EndOfStream(), VFW_E_WRONG_STATE);
}

TEST_F(BaseRendererTest, SeekingPassesToTheUpstreamPin) {
  ComPtr<IMediaSeeking> seeking = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(renderer)).As<IMediaSeeking>();
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(harness.ConnectSource(), S_OK);
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  // The ten seconds come from TestSourcePin::GetDuration, and last_seek is set by its
  // SetPositions, so both calls did go upstream.
  EXPECT_EQ(duration, 10 * kUnitsPerSecond);
  LONGLONG position = 3 * kUnitsPerSecond;
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(source->Pin()->last_seek.load(), position);
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
  // Its IUnknown is the renderer's.
  ComPtr<IBaseFilter> back = seeking.As<IBaseFilter>();
  EXPECT_EQ(back.get(), static_cast<IBaseFilter*>(renderer));
}

TEST_F(BaseRendererTest, WithoutAClockSamplesRenderAsTheyComeWhileRunning) {
  // Must come before the run. The push below is on this thread and the sample lies five seconds
  // ahead, so with the test clock it would block.
  harness.SetClock(nullptr);
  ConnectAndRun();
  ASSERT_EQ(source->PushAt(5000 * kMs, 5001 * kMs), S_OK);
  EXPECT_EQ(renderer->Renders(), 1);
}

}  // namespace

// The graph manager with the library's own file source on a real media file: RenderFile reaches the
// renderers already in the graph, the graph completes once both streams have ended, and a seek
// while running plays on from the target and completes again.
#include <gtest/gtest.h>

#include <cmath>

#include "com_ptr.h"
#include "dshow.h"
#include "fixtures.h"
#include "test_filters.h"
#include "utf_text.h"

namespace {

using vgtest::MakeFilter;
using vgtest::TestRenderer;

class GraphFileSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    vgtest::RegisterTestFilters();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph_.PutVoid()),
              S_OK);
    audio_filter_ = MakeFilter<TestRenderer>(&audio_, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    video_filter_ = MakeFilter<TestRenderer>(&video_, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_EQ(graph_->AddFilter(video_filter_.get(), u"video"), S_OK);
    ASSERT_EQ(graph_->AddFilter(audio_filter_.get(), u"audio"), S_OK);
  }
  void TearDown() override {
    if (graph_) graph_.As<IMediaControl>()->Stop();
    graph_.Reset();
    CoUninitialize();
  }

  LONG NextEvent(int milliseconds) {
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    return graph_.As<IMediaEvent>()->GetEvent(&code, &param1, &param2, milliseconds) == S_OK ? code : 0;
  }

  ComPtr<IFilterGraph2> graph_;
  TestRenderer* audio_ = nullptr;
  TestRenderer* video_ = nullptr;
  ComPtr<IBaseFilter> audio_filter_, video_filter_;
};

TEST_F(GraphFileSourceTest, RendersPlaysSeeksAndCompletes) {
  const std::string path = vgtest::MakeMedia(
      "graph_av_2s.mkv", "-f lavfi -i sine=frequency=440:sample_rate=44100 -f lavfi -i testsrc=size=160x120:rate=25 "
                         "-t 2 -c:a pcm_s16le -c:v mpeg4");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(graph_->RenderFile(vgtext::Utf8ToUtf16(path).c_str(), nullptr), S_OK);

  ComPtr<IMediaSeeking> seeking = graph_.As<IMediaSeeking>();
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration) / kUnitsPerSecond, 2.0, 0.1);

  ComPtr<IMediaControl> control = graph_.As<IMediaControl>();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(video_->WaitForRendered(5, 5000));
  LONGLONG target = 1 * kUnitsPerSecond;
  LONGLONG stop = 0;
  EXPECT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning), S_OK);
  LONGLONG position = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_GE(position, target);
  EXPECT_LT(position, target + kUnitsPerSecond / 2);

  EXPECT_EQ(NextEvent(10000), EC_COMPLETE);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(1000, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  // The seek skipped a second: no more than about 1.2 s of pictures were shown in all.
  EXPECT_LT(video_->Rendered().size(), 35u);
  EXPECT_GE(video_->Rendered().size(), 25u);
  EXPECT_FALSE(audio_->Rendered().empty());
}

}  // namespace

// The add-on stream as the host library sees it: stream creation with the host's flags, the function
// table's slots and the channel attributes. The binding talks to a recording service table; graph
// streams, BASS channels and windows are real. The plug-in query and the video-window option, which
// need none of these, are in plugin_query_test.cpp.

#include <gtest/gtest.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "fixtures.h"
#include "graph_streams.h"
#include "module_load.h"
#include "plugin_config.h"
#include "plugin_stream.h"
#include "recording_service_table.h"
#include "stream_registry.h"
#include "utf_text.h"
#include "x11_window.h"

namespace {

// The checks compare for equality, so a procedure that answered plain 1 for true would fail them.
constexpr BOOL kTrue = static_cast<BOOL>(0xFFFFFFFF);

std::string AudioVideoClip() {
  return vgtest::MakeMedia("binding-av.mp4",
                           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                           "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 "
                           "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
}

std::string VideoOnlyClip() {
  return vgtest::MakeMedia("binding-video-only.mp4",
                           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p -an");
}

std::string TextFileNamedMp4() {
  std::string path = vgtest::FixtureDir() + "/binding-not-media.mp4";
  std::ofstream(path) << "this is not a media file\n";
  return path;
}


// Walks every slot of the registry and not just this test's streams, so a stream left over from
// elsewhere is counted too.
int LiveGraphStreams() {
  int live = 0;
  for (int32_t index = 0; index < StreamSlotCount(); ++index) live += StreamIsValid(index);
  return live;
}

// GetState waits up to 2000 ms for a pending state change to finish. The starting value of -1
// matches no filter state, so a call that delivers nothing cannot pass for a real one.
FILTER_STATE GraphState(int32_t index) {
  ComPtr<IMediaControl> control;
  StreamAt(index).FG->QueryInterface(IID_IMediaControl, control.PutVoid());
  OAFilterState state = -1;
  control->GetState(2000, &state);
  return static_cast<FILTER_STATE>(state);
}

RECT Destination(int32_t index) {
  MFVideoNormalizedRect source{};
  RECT destination{};
  StreamAt(index).pDisplay->GetVideoPosition(&source, &destination);
  return destination;
}

// The module's load steps and the no-sound device, once for the test program.
class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
    ModuleAttach();
  }
};
// gtest takes ownership of the environment. The variable exists only to make the registration
// happen during static initialisation, before the tests run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

class AddonStreamTest : public ::testing::Test {
 protected:
  // The window option is set before any open, because a stream shows in the window that was
  // configured when it was opened.
  void SetUp() override {
    ASSERT_TRUE(window_.ok()) << "needs an X display";
    DWORD id = window_.id();
    PluginConfigProc(CONFIG_VIDEOWINDOW, 1, &id);
  }
  // Frees what Open collected and then expects an empty registry, which makes every test of this
  // fixture a leak check as well.
  void TearDown() override {
    for (HSTREAM handle : handles_) BASS_StreamFree(handle);
    EXPECT_EQ(LiveGraphStreams(), 0);
  }

  // Opens `path` through the stream-creation procedure, keeping the handle for freeing.
  HSTREAM Open(const std::string& path, DWORD flags) {
    // Held through a pointer so that earlier files keep their address when the vector grows.
    files_.push_back(std::make_unique<FakeFile>(FakeFile{vgtext::Utf8ToUtf16(path), path}));
    HSTREAM handle = CreatePluginStream(files_.back()->object(), flags);
    if (handle) handles_.push_back(handle);
    return handle;
  }

  // Needs at least one recorded stream creation. The reference leads to the instance itself and
  // not into the recording, so it stays good across later opens, until its stream is freed.
  TPluginStreamInst& LastInstance() {
    return *static_cast<TPluginStreamInst*>(table_.streams_created.back().inst);
  }

  vgtest::TestWindow window_{640, 360};
  RecordingServiceTable table_;
  std::vector<std::unique_ptr<FakeFile>> files_;
  std::vector<HSTREAM> handles_;
};

TEST_F(AddonStreamTest, PassesTheHostFlagsOnWithTheDecodeBitForTheGraph) {
  struct Case {
    DWORD host_flags;
    BOOL unicode_asked;
    DWORD renderer_flags;
  };
  // The second case tells the two sets of flags apart: with host flags 0 the graph's renderer
  // still gets 0x200000, while the host's own stream must be created with 0.
  for (const Case& c : {Case{0x80200000, TRUE, 0x80200000}, Case{0, FALSE, 0x200000}}) {
    SCOPED_TRACE(c.host_flags);
    table_.unicode_asked.clear();
    HSTREAM handle = Open(AudioVideoClip(), c.host_flags);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(table_.unicode_asked, std::vector<BOOL>{c.unicode_asked});
    TPluginStreamInst& inst = LastInstance();
    EXPECT_EQ(StreamAt(inst.StreamIndex).MR->ChanFlags(), c.renderer_flags);
    const CreateStreamCall& call = table_.streams_created.back();
    EXPECT_EQ(call.flags, c.host_flags);
    // The clip's tone is mono at 44100 Hz, so 48000 Hz and two channels are the graph's output
    // format and not the file's.
    EXPECT_EQ(call.freq, 48000u);
    EXPECT_EQ(call.chans, 2u);
    EXPECT_EQ(call.funcs, &PluginFunctions);
    EXPECT_EQ(inst.Handle, handle);
    EXPECT_EQ(inst.MixChan, StreamOutChan(inst.StreamIndex));
    ASSERT_FALSE(table_.files_handed_over.empty());
    EXPECT_EQ(table_.files_handed_over.back().second, handle);
  }
}

// Flags of 0 lack the Unicode bit, so the name is asked for as UTF-8; the accents, the space and
// the note sign show whether it survives the way to the graph.
TEST_F(AddonStreamTest, OpensUtf8NamesWhenTheHostLacksUnicode) {
  std::string clip = AudioVideoClip();
  std::string named = vgtest::FixtureDir() + "/bïndïng ñame \xe2\x99\xab.mp4";
  vgtest::RunCommand("cp '" + clip + "' '" + named + "'");
  EXPECT_NE(Open(named, 0), 0u);
}

TEST_F(AddonStreamTest, FailedOpensSetTheGraphCodeAndLeaveNothing) {
  struct Case {
    std::string path;
    int code;
  };
  // A file that is no media and a file that does not exist share one code; only a playable file
  // without sound has its own.
  for (const Case& c : {Case{TextFileNamedMp4(), ERR_RENDER}, Case{VideoOnlyClip(), ERR_NO_AUDIO},
                        Case{"/nonexistent/clip.mp4", ERR_RENDER}}) {
    SCOPED_TRACE(c.path);
    table_.errors_set.clear();
    EXPECT_EQ(Open(c.path, 0x80200000), 0u);
    // Compared as a whole list, so a second code set on the way out would fail the test even if
    // the last one were right.
    EXPECT_EQ(table_.errors_set, std::vector<int>{c.code});
    EXPECT_EQ(BASS_ErrorGetCode(), c.code);
    // The failure has to come before the host is asked for a stream.
    EXPECT_TRUE(table_.streams_created.empty());
    EXPECT_TRUE(table_.files_handed_over.empty());
    EXPECT_EQ(LiveGraphStreams(), 0);
  }
}

// Here the graph opens well and the host's stream creation fails afterwards, so the graph stream
// has to be closed again. The host's code must remain the last error.
TEST_F(AddonStreamTest, AStreamTheHostRefusesClosesItsGraphStream) {
  table_.fail_create_stream_with = BASS_ERROR_MEM;
  EXPECT_EQ(Open(AudioVideoClip(), 0x80200000), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_MEM);
  EXPECT_EQ(LiveGraphStreams(), 0);
  EXPECT_TRUE(table_.files_handed_over.empty());
}

// Every new thread of the process asks for more stack than the address space holds, so that the
// first thread the open starts (the graph component's event thread) cannot be made. Undone at the end.
class ThreadsCannotStart {
 public:
  // The normal attributes are saved first, since the destructor restores them. The default applies
  // to threads created without attributes of their own; 2^47 bytes are 128 TiB, which no stack
  // mapping can get.
  ThreadsCannotStart() {
    pthread_getattr_default_np(&normal_);
    pthread_attr_t huge;
    pthread_getattr_default_np(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 47);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&normal_);
    pthread_attr_destroy(&normal_);
  }

 private:
  pthread_attr_t normal_;
};

// Run in a child process (which dies if anything is thrown into it): the open fails as a graph that
// could not be set up, leaves no graph stream, and the next open works.
TEST_F(AddonStreamTest, AThreadThatCannotStartFailsTheOpenWithTheSetUpCode) {
  // The threadsafe style runs the test program afresh for the child instead of continuing from a
  // bare fork, which matters because this process already has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string clip = AudioVideoClip();
  // The inner block ends the limit before the streams are counted and the clip is opened again.
  // The child leaves through _Exit, so neither TearDown nor destructors run in it; the printed
  // line carries the results to the parent.
  EXPECT_EXIT(
      {
        HSTREAM handle = 0;
        {
          ThreadsCannotStart limit;
          handle = Open(clip, 0x80200000);
        }
        const int code = table_.errors_set.empty() ? 0 : table_.errors_set.back();
        const int live = LiveGraphStreams();
        const bool next_opens = Open(clip, 0x80200000) != 0;
        std::fprintf(stderr, "handle %u code %d live %d next opens %d\n", handle, code, live, next_opens);
        std::fflush(stderr);
        std::_Exit(handle == 0 && code == ERR_SETUP && live == 0 && next_opens ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "handle 0 code 2001 live 0 next opens 1");
}

TEST_F(AddonStreamTest, ChecksPositionsAgainstTheLength) {
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  void* inst = &LastInstance();
  QWORD length = QueryLength(inst, 0);
  ASSERT_GT(length, 0u);
  table_.errors_set.clear();
  // The length is the first position refused and length - 1 the last one accepted. The list at the
  // end holds three codes for four calls, so the accepted call must not set any.
  EXPECT_EQ(CheckPosition(inst, length, 0), FALSE);
  EXPECT_EQ(CheckPosition(inst, length - 1, 0), kTrue);
  EXPECT_EQ(CheckPosition(inst, 0, 1), FALSE);
  EXPECT_EQ(CheckPosition(inst, 0, 7), FALSE);
  EXPECT_EQ(table_.errors_set, (std::vector<int>{BASS_ERROR_POSITION, BASS_ERROR_NOTAVAIL, BASS_ERROR_NOTAVAIL}));
}

// Byte positions that are negative as signed 64-bit numbers are no positions of any stream.
TEST_F(AddonStreamTest, RefusesPositionsNegativeAsSignedNumbers) {
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  void* inst = &LastInstance();
  // As signed numbers these are -2^63, -2^62, -8 and -1.
  for (QWORD position : {QWORD{0x8000000000000000}, QWORD{0xC000000000000000}, QWORD{0xFFFFFFFFFFFFFFF8}, ~QWORD{0}}) {
    SCOPED_TRACE(position);
    table_.errors_set.clear();
    EXPECT_EQ(CheckPosition(inst, position, 0), FALSE);
    EXPECT_EQ(table_.errors_set, std::vector<int>{BASS_ERROR_POSITION});
  }
  EXPECT_EQ(CheckPosition(inst, 0, 0), kTrue);
}

TEST_F(AddonStreamTest, ConvertsLengthAndPositionOnTheStreamsOwnFormat) {
  HSTREAM handle = Open(AudioVideoClip(), 0);
  ASSERT_NE(handle, 0u);
  TPluginStreamInst& inst = LastInstance();
  int64_t duration_ms = StreamDurationMs(inst.StreamIndex);
  // The tolerance leaves room for the encoding: one AAC frame of 1024 samples at 44100 Hz alone
  // lasts about 23 ms.
  EXPECT_NEAR(duration_ms, 4000, 50);
  EXPECT_EQ(QueryLength(&inst, 0), BASS_ChannelSeconds2Bytes(handle, duration_ms / 1000.0));

  QWORD bytes = BASS_ChannelSeconds2Bytes(handle, 1.2349);  // 48 kHz stereo 16-bit: 237100 bytes
  // The seek answers with the bytes asked for, but the graph keeps whole milliseconds. At 192000
  // bytes a second, 237100 bytes are 1.23489 s, which is cut to 1234 ms, so the position read back
  // is that of 1.234 s, some 170 bytes earlier.
  EXPECT_EQ(ApplyPosition(&inst, bytes, 0), bytes);
  EXPECT_EQ(StreamPositionMs(inst.StreamIndex), 1234);
  EXPECT_EQ(QueryPosition(&inst, 0, 0), BASS_ChannelSeconds2Bytes(handle, 1.234));
}

TEST_F(AddonStreamTest, PlayAttributeRunsOrPausesByTheRoundedValue) {
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  TPluginStreamInst& inst = LastInstance();
  struct Case {
    float value;
    FILTER_STATE state;
  };
  // Each case after the first expects the opposite of the state before it, so a call that did
  // nothing would be noticed. A value of 0.5 pauses and 1.5 runs, which fits halves rounded to the
  // even number, 0 and 2; rounding halves up would make 0.5 run.
  for (const Case& c : {Case{1.0f, State_Running}, Case{0.0f, State_Paused}, Case{1.5f, State_Running},
                        Case{-1.0f, State_Paused}, Case{1.0f, State_Running}, Case{0.5f, State_Paused}}) {
    SCOPED_TRACE(c.value);
    float value = c.value;
    // The answer is FALSE even though the graph has changed state.
    EXPECT_EQ(HandleAttribute(&inst, ATTRIB_PLAY, &value, TRUE), FALSE);
    EXPECT_EQ(GraphState(inst.StreamIndex), c.state);
  }
  // The last case left the graph paused. Reading with 1.0 must neither start it nor write to the
  // value.
  float value = 1.0f;
  EXPECT_EQ(HandleAttribute(&inst, ATTRIB_PLAY, &value, FALSE), FALSE);
  EXPECT_EQ(GraphState(inst.StreamIndex), State_Paused);
  EXPECT_EQ(value, 1.0f);
}

TEST_F(AddonStreamTest, PositionAttributeSeeksAndReportsMilliseconds) {
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  TPluginStreamInst& inst = LastInstance();
  // The fraction is cut and not rounded, so 1234.9 seeks to 1234 ms. Unlike the play attribute,
  // this one answers true in both directions.
  float value = 1234.9f;
  EXPECT_EQ(HandleAttribute(&inst, ATTRIB_POSITION, &value, TRUE), kTrue);
  EXPECT_EQ(StreamPositionMs(inst.StreamIndex), 1234);
  value = 0;
  EXPECT_EQ(HandleAttribute(&inst, ATTRIB_POSITION, &value, FALSE), kTrue);
  EXPECT_EQ(value, 1234.0f);
}

TEST_F(AddonStreamTest, ResizeAttributeRefitsEveryStreamInThatWindowOnly) {
  vgtest::TestWindow other(200, 100);
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  TPluginStreamInst& first = LastInstance();
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  TPluginStreamInst& second = LastInstance();
  DWORD other_id = other.id();
  // Only streams opened from here on show in the other window; the first two stay where they are.
  PluginConfigProc(CONFIG_VIDEOWINDOW, 1, &other_id);
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  TPluginStreamInst& elsewhere = LastInstance();
  // The picture is 4:3 and the window 16:9, yet the destination is the whole window.
  EXPECT_EQ(Destination(first.StreamIndex), (RECT{0, 0, 640, 360}));

  window_.Resize(320, 180);
  other.Resize(100, 50);
  float value = static_cast<float>(window_.id());
  // Called on the stream in the other window on purpose: the value selects the window, not the
  // instance that the call goes through. That stream keeps 200x100 although its own window has
  // shrunk to 100x50.
  EXPECT_EQ(HandleAttribute(&elsewhere, ATTRIB_RESIZE, &value, TRUE), kTrue);
  EXPECT_EQ(Destination(first.StreamIndex), (RECT{0, 0, 320, 180}));
  EXPECT_EQ(Destination(second.StreamIndex), (RECT{0, 0, 320, 180}));
  EXPECT_EQ(Destination(elsewhere.StreamIndex), (RECT{0, 0, 200, 100}));

  window_.Resize(300, 100);
  value = static_cast<float>(window_.id());
  EXPECT_EQ(HandleAttribute(&first, ATTRIB_RESIZE, &value, FALSE), kTrue);  // reading re-fits too
  EXPECT_EQ(Destination(first.StreamIndex), (RECT{0, 0, 300, 100}));
  EXPECT_EQ(value, static_cast<float>(window_.id()));

  value = 12345.0f;  // no stream shows there
  // A window without streams is no error: the answer is still true and no rectangle moves.
  EXPECT_EQ(HandleAttribute(&first, ATTRIB_RESIZE, &value, TRUE), kTrue);
  EXPECT_EQ(Destination(first.StreamIndex), (RECT{0, 0, 300, 100}));
}

// X11 ids of the ninth and later clients lie above 2^24, where a float drops their low bits (the
// connection's base id itself is a round number that survives, so the window takes the next one).
// The server gives each new client the lowest free slot, and another test's client may close one
// below while the fillers take theirs: the window is then made again, above one more filler.
TEST_F(AddonStreamTest, ResizeFindsWindowsWhoseIdsAFloatCannotHold) {
  std::vector<xcb_connection_t*> fillers;
  std::optional<vgtest::TestWindow> high;
  // Each pass holds one more filler connection than the last, starting at nine, until the window's
  // id exceeds 2^24; the bound of 64 ends the search if that never happens.
  for (size_t held = 9; held < 64 && (!high || high->id() <= 1u << 24); ++held) {
    // The old window goes before the next filler connects, so that the filler can take the slot it
    // frees.
    high.reset();
    while (fillers.size() < held) fillers.push_back(xcb_connect(nullptr, nullptr));
    high.emplace(400, 300, 1);
  }
  for (xcb_connection_t* c : fillers) xcb_disconnect(c);
  ASSERT_GT(high->id(), 1u << 24);
  // A float holds 24 significant bits, so 16777217 turns into 16777216. An id that came through
  // unchanged would prove nothing here.
  ASSERT_NE(static_cast<uint32_t>(static_cast<float>(high->id())), high->id()) << "id must not survive a float";

  DWORD id = high->id();
  PluginConfigProc(CONFIG_VIDEOWINDOW, 1, &id);
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  TPluginStreamInst& inst = LastInstance();
  high->Resize(200, 150);
  // The value no longer equals the id, so an exact comparison with the window's id would find no
  // stream to fit.
  float value = static_cast<float>(high->id());
  EXPECT_EQ(HandleAttribute(&inst, ATTRIB_RESIZE, &value, TRUE), kTrue);
  EXPECT_EQ(Destination(inst.StreamIndex), (RECT{0, 0, 200, 150}));
}

TEST_F(AddonStreamTest, OtherAttributesAndSyncsDoNothing) {
  ASSERT_NE(Open(AudioVideoClip(), 0x80200000), 0u);
  TPluginStreamInst& inst = LastInstance();
  for (DWORD attribute : {0x90000u, 0x90004u, BASS_ATTRIB_VOL}) {
    float value = 3.0f;
    EXPECT_EQ(HandleAttribute(&inst, attribute, &value, TRUE), FALSE);
    EXPECT_EQ(HandleAttribute(&inst, attribute, &value, FALSE), FALSE);
    EXPECT_EQ(value, 3.0f);
  }
  // A sync request is answered with all bits set, and that same number is then handed to DropSync,
  // which only has to return.
  EXPECT_EQ(AddSync(&inst, 2, 0, nullptr, nullptr), 0xFFFFFFFFu);
  DropSync(&inst, 0xFFFFFFFF);
}

}  // namespace

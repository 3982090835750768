// libbasswasapi against the real sound server: the default sink's format, the feed thread, failing
// cleanly without a server, and a tone pushed at real-time pace through a push stream and two
// mixers into the output, recorded from the sink's monitor and checked for gaps and pitch.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "bass_test_util.h"
#include "bassmix.h"
#include "basswasapi.h"
#include "sink_recorder.h"
#include "tone_analysis.h"

namespace {

using basstest::BassTest;
using namespace std::chrono_literals;

struct FeedLog {
  std::atomic<int> calls{0};
  std::atomic<std::thread::id> thread{};
};

DWORD SilentFeed(void* buffer, DWORD length, void* user) {
  auto* log = static_cast<FeedLog*>(user);
  log->thread = std::this_thread::get_id();
  log->calls++;
  std::memset(buffer, 0, length);
  return length;
}

class WasapiTest : public BassTest {
 protected:
  void TearDown() override {
    BASS_WASAPI_Free();
    BassTest::TearDown();
  }
  // What the feed writes to: a member, so it outlives TearDown's Free, which ends the feed thread;
  // a test's local would be gone while the thread still writes to it.
  FeedLog log;
  bool InitDefault(WASAPIPROC* proc, void* user) {
    return BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0, proc, user);
  }
};

TEST_F(WasapiTest, InitTakesTheDefaultSinksRateAndChannels) {
  int rate = 0, channels = 0;
  ASSERT_TRUE(basstest::SinkFormat(basstest::TestSink(), &rate, &channels)) << "no test sink " << basstest::TestSink();
  ASSERT_TRUE(InitDefault(&SilentFeed, &log)) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  BASS_WASAPI_INFO info{};
  ASSERT_TRUE(BASS_WASAPI_GetInfo(&info));
  EXPECT_EQ(info.freq, DWORD(rate));
  EXPECT_EQ(info.chans, DWORD(channels));
  EXPECT_EQ(info.format, BASS_WASAPI_FORMAT_FLOAT);
  EXPECT_GT(info.buflen, 0u);

  EXPECT_FALSE(InitDefault(&SilentFeed, &log));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_WASAPI_Free());
  EXPECT_FALSE(BASS_WASAPI_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_WASAPI_GetInfo(&info));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);

  EXPECT_FALSE(BASS_WASAPI_Init(0, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0, &SilentFeed, &log));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  EXPECT_FALSE(BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_EXCLUSIVE, 0.05f, 0, &SilentFeed, &log));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_FALSE(InitDefault(nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST_F(WasapiTest, FeedRunsOnTheOutputsOwnThreadBetweenStartAndStop) {
  ASSERT_TRUE(InitDefault(&SilentFeed, &log)) << BASS_ErrorGetCode();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.calls.load(), 0);  // not before Start
  ASSERT_TRUE(BASS_WASAPI_Start());
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(log.calls.load(), 0);
  EXPECT_NE(log.thread.load(), std::this_thread::get_id());
  ASSERT_TRUE(BASS_WASAPI_Stop(TRUE));
  int calls = log.calls.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.calls.load(), calls);
  ASSERT_TRUE(BASS_WASAPI_Start());
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(log.calls.load(), calls);
}

TEST_F(WasapiTest, WithoutAServerInitFailsQuickly) {
  const char* saved = std::getenv("PULSE_SERVER");
  std::string restore = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/vg-no-server", 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(InitDefault(&SilentFeed, &log));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_WASAPI);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_FALSE(BASS_WASAPI_Start());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  if (saved) setenv("PULSE_SERVER", restore.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

// The output's feed: reads the host mixer, as a player does.
DWORD MixerFeed(void* buffer, DWORD length, void* user) {
  return BASS_ChannelGetData(*static_cast<HSTREAM*>(user), buffer, length);
}

TEST_F(WasapiTest, ToneThroughPushStreamMixersAndOutputIsContinuousAndInTune) {
  // The chain of a player: decoded audio (44.1 kHz 16-bit) into a push stream, a 48 kHz float
  // mixer over it, the host's mixer at the output's format over that, and the output.
  // The output's buffer is 0.2 s, as players commonly keep: with 0.05 s, the test's null sink on a
  // busy machine asked for data up to 45 ms apart, which empties that buffer whatever the chain does.
  static HSTREAM host_mixer = 0;
  ASSERT_TRUE(BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.2f, 0, &MixerFeed, &host_mixer))
      << BASS_ErrorGetCode();
  BASS_WASAPI_INFO info{};
  ASSERT_TRUE(BASS_WASAPI_GetInfo(&info));
  HSTREAM push = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  HSTREAM inner = BASS_Mixer_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
  host_mixer = BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(inner, push, BASS_MIXER_DOWNMIX));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(host_mixer, inner, 0));

  constexpr double kSeconds = 6;
  basstest::SinkRecorder recorder(int(info.freq), int(info.chans), kSeconds + 1.5);
  ASSERT_TRUE(recorder.running());
  std::this_thread::sleep_for(500ms);  // parec is listening
  ASSERT_TRUE(BASS_WASAPI_Start());

  // 20 ms pieces, each put at its time and never ahead of it, from a thread of raised priority where
  // the system grants one, as a renderer's streaming thread runs.
  sched_param priority{};
  priority.sched_priority = 5;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
  constexpr long kPiece = 882;
  auto start = std::chrono::steady_clock::now();
  for (long piece = 0; piece < long(kSeconds * 50); ++piece) {
    std::this_thread::sleep_until(start + piece * 20ms);
    std::vector<uint8_t> data = basstest::Sine({1000, 1000}, 44100, 0, kPiece, 0.5, piece * kPiece);
    ASSERT_EQ(BASS_StreamPutData(push, data.data(), DWORD(data.size())) == DWORD(-1), false);
  }
  priority.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &priority);
  std::vector<float> recorded = recorder.Stop();
  BASS_WASAPI_Stop(TRUE);

  std::vector<float> left = vgtest::Channel(recorded, int(info.chans), 0);
  size_t onset = 0;
  while (onset < left.size() && std::fabs(left[onset]) < 0.05f) ++onset;
  const size_t skip = onset + info.freq / 5, length = size_t(info.freq) * 5;
  ASSERT_GE(left.size(), skip + length) << "recording too short: tone began at " << onset << " of " << left.size();
  std::vector<float> judged(left.begin() + long(skip), left.begin() + long(skip + length));

  EXPECT_NEAR(vgtest::ToneFrequency(judged, int(info.freq)), 1000, 1.0);
  // No click: no step beyond what a 1 kHz sine at this level can make between two samples.
  const double slope = 2 * M_PI * 1000 / info.freq * 0.5;
  EXPECT_LT(vgtest::MaxStep(judged), 1.3 * slope);
  // No gap: every 10 ms holds the tone at its level.
  const size_t window = info.freq / 100;
  for (size_t at = 0; at + window <= judged.size(); at += window) {
    std::vector<float> part(judged.begin() + long(at), judged.begin() + long(at + window));
    ASSERT_NEAR(basstest::Amplitude(part), 0.5, 0.05) << "at " << double(at) / info.freq << " s";
  }
}

}  // namespace

namespace {

struct CountingFeed {
  HSTREAM mixer = 0;
  HSTREAM push = 0;  // the mixer's source, at the mixer's format
  std::atomic<uint64_t> bytes{0};
  double bytes_per_second = 0;  // of the mixer, set before the feed starts
  // How far the heard positions of the mixer and of its source, asked for just after a read, ever
  // stood past what the reads before it had taken and what could be heard while it read (bytes).
  std::atomic<int64_t> most_heard_past_earlier_reads{INT64_MIN};
  std::atomic<int64_t> most_source_heard_past_earlier_reads{INT64_MIN};
  // How far the mixer's heard position, asked for at the start of a read, ever stood past what can
  // have played since the first read that got data (bytes); and when that read began (feed thread).
  std::atomic<int64_t> most_heard_past_playable{INT64_MIN};
  std::optional<std::chrono::steady_clock::time_point> first_data;
};

DWORD CountingMixerFeed(void* buffer, DWORD length, void* user) {
  auto* feed = static_cast<CountingFeed*>(user);
  const DWORD got = BASS_ChannelGetData(feed->mixer, buffer, length);
  if (got != DWORD(-1)) feed->bytes += got;
  return got;
}

void NoteMost(std::atomic<int64_t>* most, int64_t value) {
  if (value > *most) *most = value;
}

// Asks for the positions of the mixer and its source between the read and the output's write, as
// any other thread may.
DWORD PeekingMixerFeed(void* buffer, DWORD length, void* user) {
  auto* feed = static_cast<CountingFeed*>(user);
  const auto earlier = int64_t(feed->bytes.load());
  const auto start = std::chrono::steady_clock::now();
  const DWORD got = CountingMixerFeed(buffer, length, user);
  const auto heard = int64_t(BASS_ChannelGetPosition(feed->mixer, BASS_POS_BYTE));
  const auto source_heard = int64_t(BASS_ChannelGetPosition(feed->push, BASS_POS_BYTE));
  const double reading = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t bound = earlier + int64_t(std::ceil(reading * feed->bytes_per_second)) + 8;
  NoteMost(&feed->most_heard_past_earlier_reads, heard - bound);
  NoteMost(&feed->most_source_heard_past_earlier_reads, source_heard - bound);
  return got;
}

// Asks for the mixer's position at the start of each read: no more can have been heard than plays in
// the time since the first data was read, give or take a millisecond of the server's timing.
DWORD HeardSinceFirstDataFeed(void* buffer, DWORD length, void* user) {
  auto* feed = static_cast<CountingFeed*>(user);
  const auto start = std::chrono::steady_clock::now();
  if (feed->first_data) {
    const double since = std::chrono::duration<double>(start - *feed->first_data).count() + 0.001;
    const auto heard = int64_t(BASS_ChannelGetPosition(feed->mixer, BASS_POS_BYTE));
    NoteMost(&feed->most_heard_past_playable, heard - int64_t(std::ceil(since * feed->bytes_per_second)));
  }
  const DWORD got = CountingMixerFeed(buffer, length, user);
  if (got > 0 && got != DWORD(-1) && !feed->first_data) feed->first_data = start;
  return got;
}

// The output, fed by a mixer at its format over an empty push stream; push is 0 when a step failed.
struct FeedChain {
  HSTREAM push = 0;
  double bytes_per_second = 0;  // of the mixer and the push stream
};

FeedChain InitFeedChain(CountingFeed* feed, WASAPIPROC* proc = &CountingMixerFeed) {
  FeedChain chain;
  if (!BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0, proc, feed)) return chain;
  BASS_WASAPI_INFO info{};
  if (!BASS_WASAPI_GetInfo(&info)) return chain;
  chain.bytes_per_second = double(info.freq) * info.chans * 4;
  feed->bytes_per_second = chain.bytes_per_second;
  const HSTREAM push =
      BASS_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  feed->mixer = BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
  feed->push = push;
  if (push && BASS_Mixer_StreamAddChannel(feed->mixer, push, 0)) chain.push = push;
  return chain;
}

// Seconds between what the feed read of the mixer and the mixer's heard position.
double MixerLag(const CountingFeed& feed, const FeedChain& chain) {
  return (double(feed.bytes) - double(BASS_ChannelGetPosition(feed.mixer, BASS_POS_BYTE))) / chain.bytes_per_second;
}

// The host's mixer read by the output's feed reports the position being heard: behind what the feed
// read by what the sound server holds. A push stream read through that mixer inherits the lag.
TEST_F(WasapiTest, ChannelsReadByTheFeedReportThePositionBeingHeard) {
  CountingFeed feed;
  const FeedChain chain = InitFeedChain(&feed);
  ASSERT_NE(chain.push, 0u) << BASS_ErrorGetCode();
  const std::vector<uint8_t> five_seconds(size_t(5 * chain.bytes_per_second), 0);
  ASSERT_NE(BASS_StreamPutData(chain.push, five_seconds.data(), DWORD(five_seconds.size())), DWORD(-1));
  ASSERT_TRUE(BASS_WASAPI_Start());
  // Past the start, where a null sink may hold its first data for up to a second before it plays.
  std::this_thread::sleep_for(2500ms);

  // The two lags are taken one after the other while the feed runs: a feed read between them would
  // count in one and not the other, so they are taken again until none came between.
  double mixer_lag = 0, push_lag = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint64_t fed = feed.bytes;
    mixer_lag = MixerLag(feed, chain);
    const QWORD push_read = five_seconds.size() - BASS_ChannelGetData(chain.push, nullptr, BASS_DATA_AVAILABLE);
    push_lag =
        (double(push_read) - double(BASS_ChannelGetPosition(chain.push, BASS_POS_BYTE))) / chain.bytes_per_second;
    if (feed.bytes == fed) break;
  }
  BASS_WASAPI_Stop(TRUE);
  EXPECT_GT(mixer_lag, 0.005);  // the server holds what the feed gave it and plays it later
  EXPECT_LT(mixer_lag, 1.0);
  EXPECT_NEAR(push_lag, mixer_lag, 0.005);
}

// A host may start its output long before it has anything to play (it opens a file and plays it
// later). From the first data on, the channels it reads report the lag of what the server holds,
// not only once the server's idea of where it plays has caught up with the idle time.
TEST_F(WasapiTest, AnOutputThatStartedIdleReportsItsLagFromItsFirstData) {
  CountingFeed feed;
  const FeedChain chain = InitFeedChain(&feed);
  ASSERT_NE(chain.push, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_WASAPI_Start());
  std::this_thread::sleep_for(1500ms);  // the feed finds nothing to play
  ASSERT_EQ(feed.bytes.load(), 0u);

  const std::vector<uint8_t> five_seconds(size_t(5 * chain.bytes_per_second), 0);
  ASSERT_NE(BASS_StreamPutData(chain.push, five_seconds.data(), DWORD(five_seconds.size())), DWORD(-1));
  std::this_thread::sleep_for(300ms);
  const double lag = MixerLag(feed, chain);
  BASS_WASAPI_Stop(TRUE);
  EXPECT_GT(lag, 0.005) << "the output reports everything it was given as heard";
  EXPECT_LT(lag, 1.0);
}

// After a stretch with nothing to play, the server's timing still describes the stream before it ran
// dry; what the first write after it holds must not count as heard the moment it is written.
TEST_F(WasapiTest, AnOutputThatStartedIdleNeverCountsMoreAsHeardThanCanHavePlayed) {
  CountingFeed feed;
  const FeedChain chain = InitFeedChain(&feed, &HeardSinceFirstDataFeed);
  ASSERT_NE(chain.push, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_WASAPI_Start());
  std::this_thread::sleep_for(300ms);  // the feed finds nothing to play
  const std::vector<uint8_t> one_second(size_t(chain.bytes_per_second), 0);
  ASSERT_NE(BASS_StreamPutData(chain.push, one_second.data(), DWORD(one_second.size())), DWORD(-1));
  std::this_thread::sleep_for(300ms);
  BASS_WASAPI_Stop(TRUE);
  ASSERT_GT(feed.bytes.load(), 0u);
  EXPECT_LE(feed.most_heard_past_playable.load(), 0) << "bytes counted as heard before they can have played";
}

// What the feed has just read is not heard before it is even written: a position asked for in
// between, from the very first read on, stands no further than the reads before it.
TEST_F(WasapiTest, WhatTheFeedIsReadingCountsAsUnheard) {
  CountingFeed feed;
  const FeedChain chain = InitFeedChain(&feed, &PeekingMixerFeed);
  ASSERT_NE(chain.push, 0u) << BASS_ErrorGetCode();
  const std::vector<uint8_t> one_second(size_t(chain.bytes_per_second), 0);
  ASSERT_NE(BASS_StreamPutData(chain.push, one_second.data(), DWORD(one_second.size())), DWORD(-1));
  ASSERT_TRUE(BASS_WASAPI_Start());
  std::this_thread::sleep_for(500ms);
  BASS_WASAPI_Stop(TRUE);
  ASSERT_GT(feed.bytes.load(), 0u);
  EXPECT_LE(feed.most_heard_past_earlier_reads.load(), 0)
      << "bytes of the mixer counted as heard while the feed was still reading them";
  EXPECT_LE(feed.most_source_heard_past_earlier_reads.load(), 0)
      << "bytes of the mixer's source counted as heard while the feed was still reading them";
}

}  // namespace

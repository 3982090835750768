// basswasapi.dll on the system's WASAPI: the default device's format, the feed on the output's own
// thread between Start and Stop at the device's pace, the API's refusals, and a push stream played
// through it whose position is the one being heard.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bass_test_util.h"
#include "basswasapi.h"

namespace {

using namespace std::chrono_literals;
using basstest::BassTest;

// Runs the output on the real default device and judges it by what its feed callbacks observe.
// Silence answers each request with zeros and keeps its tallies here, while FromChannel passes on
// data pulled from a BASS stream. The tallies are atomic because the test thread reads them while
// the output's thread writes them. The tests sleep in real time, so amounts and positions are
// compared within tolerances.
struct FeedLog {
  std::atomic<long> calls{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<DWORD> thread{0};
};

DWORD CALLBACK Silence(void* buffer, DWORD length, void* user) {
  auto* log = static_cast<FeedLog*>(user);
  std::memset(buffer, 0, length);
  log->calls++;
  log->bytes += length;
  log->thread = GetCurrentThreadId();
  return length;
}

class WasapiTest : public BassTest {
 protected:
  void TearDown() override {
    // The result is ignored because a test may have freed the output already or never opened it;
    // Free then just returns FALSE. It runs before the base teardown, so the output is closed
    // first.
    BASS_WASAPI_Free();
    BassTest::TearDown();
  }
};

TEST_F(WasapiTest, PlaysAtTheDevicesPaceOnItsOwnThreadBetweenStartAndStop) {
  FeedLog log;
  // Device -1 is the default one, and zero for rate and channels leaves the format to the device,
  // which is why the test reads it back through GetInfo.
  ASSERT_TRUE(BASS_WASAPI_Init(-1, 0, 0, 0, 0.1f, 0, &Silence, &log)) << BASS_ErrorGetCode();
  BASS_WASAPI_INFO info{};
  ASSERT_TRUE(BASS_WASAPI_GetInfo(&info));
  EXPECT_GE(info.freq, 8000u);
  EXPECT_GE(info.chans, 1u);
  EXPECT_EQ(info.format, DWORD(BASS_WASAPI_FORMAT_FLOAT));
  EXPECT_GT(info.buflen, 0u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.calls.load(), 0) << "fed before Start";

  ASSERT_TRUE(BASS_WASAPI_Start());
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  const uint64_t bytes = log.bytes.load();
  // The elapsed time is measured, not taken as one second, because sleep_for may overrun.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(BASS_WASAPI_Stop(TRUE));
  EXPECT_NE(log.thread.load(), GetCurrentThreadId());
  // What was taken is what played, plus at most the buffer that was filled at the start.
  const double bytes_per_second = double(info.freq) * info.chans * 4;
  EXPECT_GT(double(bytes), (seconds - 0.25) * bytes_per_second);
  EXPECT_LT(double(bytes), (seconds + 0.25) * bytes_per_second + info.buflen);

  const long calls = log.calls.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.calls.load(), calls) << "fed after Stop";
  ASSERT_TRUE(BASS_WASAPI_Start());  // and again after a stop
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(log.calls.load(), calls);
}

TEST_F(WasapiTest, RefusesWhatItCannotDo) {
  FeedLog log;
  BASS_WASAPI_INFO info{};
  EXPECT_FALSE(BASS_WASAPI_GetInfo(&info));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_WASAPI_Start());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  struct Case {
    const char* what;
    int device;
    DWORD chans, flags;
    WASAPIPROC* proc;
    int error;
  };
  // Each row changes one argument of the Init call that succeeds after the loop, so the expected
  // error can only stem from that argument.
  const Case cases[] = {
      {"a device other than the default", 0, 0, 0, &Silence, BASS_ERROR_DEVICE},
      {"exclusive mode", -1, 0, BASS_WASAPI_EXCLUSIVE, &Silence, BASS_ERROR_NOTAVAIL},
      {"no feed procedure", -1, 0, 0, nullptr, BASS_ERROR_ILLPARAM},
      {"more than 8 channels", -1, 9, 0, &Silence, BASS_ERROR_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(BASS_WASAPI_Init(c.device, 0, c.chans, c.flags, 0.1f, 0, c.proc, &log));
    EXPECT_EQ(BASS_ErrorGetCode(), c.error);
  }
  // Also shows that the refused calls left nothing open, as this one would otherwise fail with
  // BASS_ERROR_ALREADY.
  ASSERT_TRUE(BASS_WASAPI_Init(-1, 0, 0, 0, 0.1f, 0, &Silence, &log));
  EXPECT_FALSE(BASS_WASAPI_Init(-1, 0, 0, 0, 0.1f, 0, &Silence, &log));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_WASAPI_Free());
  EXPECT_FALSE(BASS_WASAPI_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

// The feed reads a push stream; the stream's position is what was read less what the device holds.
DWORD CALLBACK FromChannel(void* buffer, DWORD length, void* user) {
  const DWORD got = BASS_ChannelGetData(*static_cast<HSTREAM*>(user), buffer, length);
  // The error value 0xFFFFFFFF is turned into 0 bytes, so it cannot be taken for a huge length.
  return got == 0xFFFFFFFF ? 0 : got;
}

TEST_F(WasapiTest, APushStreamsPositionIsTheOneBeingHeard) {
  HSTREAM stream = 0;
  // Init gets the address of the handle, not its value: the stream needs the device's format and
  // so can only be created afterwards. The handle must be set before Start, when feeding begins.
  ASSERT_TRUE(BASS_WASAPI_Init(-1, 0, 0, 0, 0.1f, 0, &FromChannel, &stream));
  BASS_WASAPI_INFO info{};
  ASSERT_TRUE(BASS_WASAPI_GetInfo(&info));
  stream = BASS_StreamCreate(info.freq, info.chans, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(stream, 0u);
  std::vector<double> hz(info.chans, 440);
  std::vector<uint8_t> tone = basstest::Sine(hz, int(info.freq), BASS_SAMPLE_FLOAT, long(info.freq) * 2);
  ASSERT_NE(BASS_StreamPutData(stream, tone.data(), DWORD(tone.size())), 0xFFFFFFFFu);
  ASSERT_TRUE(BASS_WASAPI_Start());
  std::this_thread::sleep_for(500ms);
  const double bytes_per_second = double(info.freq) * info.chans * 4;
  // What was read is what was pushed less what is still queued; a null buffer with
  // BASS_DATA_AVAILABLE only asks for that amount. With 768000 bytes pushed, 537600 queued and
  // 384000 bytes a second, 0.6 seconds were read.
  const double read = (double(tone.size()) - BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE)) / bytes_per_second;
  const double heard = BASS_ChannelGetPosition(stream, BASS_POS_BYTE) / bytes_per_second;
  // The position is taken after the read amount and can only have grown meanwhile, which makes
  // this comparison stricter, not looser.
  EXPECT_LT(heard, read);
  EXPECT_NEAR(heard, 0.5, 0.15);
}

}  // namespace

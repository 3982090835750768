// libbass push streams, user streams and the device: the queue between writer and reader, stall,
// stop and revival, conversions, bad input, and calls that meet a freed handle on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "bass_internal.h"
#include "bass_test_util.h"
#include "tone_analysis.h"

namespace {

using basstest::BassTest;
using basstest::Sine;

// Calls that answer a byte count fail with all bits set, because 0 is a valid count there (an
// empty queue gives 0). Calls that answer a BOOL or a handle fail with 0, so the tables below use
// both values.
constexpr DWORD kFail = DWORD(-1);

// One step of a push-stream case: an operation, its argument and what it must answer.
enum class Op { kPut, kPutEnd, kGet, kStop, kSetPos, kActive, kPosition, kAvailable };
// The argument is a byte count for puts and gets and a byte position for kSetPos. The other
// operations ignore it, and the cases write 0. The error is compared after successful steps too,
// so a step that works must also leave the code at 0.
struct Step {
  Op op;
  DWORD arg;
  DWORD result;
  int error;
};
// The name becomes the last part of the gtest name, so it has to be unique in the suite and made
// of letters, digits or underscores.
struct PushCase {
  const char* name;
  std::vector<Step> steps;
};

class PushStreamCase : public BassTest, public ::testing::WithParamInterface<PushCase> {};

// Every case runs on a decoding 16-bit stereo stream (4 bytes a frame); data put is a counting
// pattern, and what comes out must be that pattern in order.
TEST_P(PushStreamCase, Steps) {
  HSTREAM stream = BASS_StreamCreate(8000, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(stream, 0u);
  // What the queue accepted and has not dropped, and what came out of it. Between steps the bytes
  // of written past read.size() are those still queued, which is why dropping the queue is
  // modelled by cutting written to the length of read.
  std::vector<uint8_t> written, read;
  // Runs on over refused puts and dropped data and is never set back, so bytes put after the queue
  // was emptied continue the pattern instead of starting it again. The factor 7 shares no divisor
  // with 256, so the pattern repeats only after 256 bytes: 0, 7, 14 and so on up to 252, then 3.
  size_t next_in = 0;
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    DWORD result = 0;
    switch (step.op) {
      case Op::kPut:
      case Op::kPutEnd: {
        std::vector<uint8_t> data(step.arg);
        for (auto& byte : data) byte = uint8_t(next_in++ * 7);
        // The end flag travels in the same DWORD as the length but is not part of the answer: a
        // put of 80 with the flag must answer 80.
        DWORD flag = step.op == Op::kPutEnd ? BASS_STREAMPROC_END : 0;
        // The answer is the amount now queued, not the amount just put: 4000 and then 400 bytes
        // answer 4000 and then 4400.
        result = BASS_StreamPutData(stream, data.data(), step.arg | flag);
        // A refused put must leave nothing in the queue, so its bytes are not expected to come out
        // later.
        if (result != kFail) written.insert(written.end(), data.begin(), data.end());
        break;
      }
      case Op::kGet: {
        std::vector<uint8_t> data(step.arg);
        result = BASS_ChannelGetData(stream, data.data(), step.arg);
        // A get may answer less than was asked for, and only that many bytes of the buffer count.
        // With 4400 put and 1000 read, asking for 8000 gives 3400.
        if (result != kFail) read.insert(read.end(), data.begin(), data.begin() + result);
        break;
      }
      case Op::kStop: result = DWORD(BASS_ChannelStop(stream)); break;
      case Op::kSetPos:
        result = DWORD(BASS_ChannelSetPosition(stream, step.arg, BASS_POS_BYTE));
        // Position 0 empties the queue: what was written but not read is gone.
        if (result && step.arg == 0) written.resize(read.size());
        break;
      case Op::kActive: result = BASS_ChannelIsActive(stream); break;
      // The 64-bit position is cut to a DWORD to fit the step's result, which is enough for the
      // few thousand bytes a case moves.
      case Op::kPosition: result = DWORD(BASS_ChannelGetPosition(stream, BASS_POS_BYTE)); break;
      case Op::kAvailable: result = BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE); break;
    }
    EXPECT_EQ(result, step.result);
    // The code has to be asked for before the next BASS call, which would set its own.
    EXPECT_EQ(BASS_ErrorGetCode(), step.error);
    if (step.op == Op::kStop) written.resize(read.size());  // stopping drops what is queued
  }
  // Must come before the comparison: std::equal takes its length from read alone and would run
  // past the end of a shorter written. A longer written is no error, since a case may end with
  // data still queued.
  ASSERT_LE(read.size(), written.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), written.begin())) << "data came out changed or out of order";
}

// An empty queue and an ended stream answer differently. Without the end flag a get from an empty
// queue gives 0 bytes, no error and the stalled state, and the next put brings it back to playing.
// After the end flag or a stop it gives kFail with BASS_ERROR_ENDED. Gets are rounded down to
// whole 4-byte frames: from 40 queued bytes a get of 7 gives 4, a get of 3 gives 0 and a get of
// 100 gives the remaining 36.
INSTANTIATE_TEST_SUITE_P(
    Push, PushStreamCase,
    ::testing::Values(
        PushCase{"PutAndGet",
                 {{Op::kPut, 4000, 4000, 0}, {Op::kPut, 400, 4400, 0}, {Op::kAvailable, 0, 4400, 0},
                  {Op::kGet, 1000, 1000, 0}, {Op::kGet, 8000, 3400, 0}, {Op::kPosition, 0, 4400, 0}}},
        PushCase{"EmptyQueueStalls",
                 {{Op::kGet, 400, 0, 0}, {Op::kActive, 0, BASS_ACTIVE_STALLED, 0}, {Op::kPut, 40, 40, 0},
                  {Op::kActive, 0, BASS_ACTIVE_PLAYING, 0}, {Op::kGet, 400, 40, 0}, {Op::kGet, 400, 0, 0},
                  {Op::kActive, 0, BASS_ACTIVE_STALLED, 0}}},
        PushCase{"PartFramesAreNotGiven",
                 {{Op::kPut, 40, 40, 0}, {Op::kGet, 7, 4, 0}, {Op::kGet, 3, 0, 0}, {Op::kGet, 100, 36, 0}}},
        PushCase{"EndFlagEndsOnceDrained",
                 {{Op::kPutEnd, 80, 80, 0}, {Op::kPut, 8, kFail, BASS_ERROR_ENDED}, {Op::kGet, 40, 40, 0},
                  {Op::kGet, 400, 40, 0}, {Op::kGet, 400, kFail, BASS_ERROR_ENDED},
                  {Op::kActive, 0, BASS_ACTIVE_STOPPED, 0}}},
        PushCase{"StopEmptiesAndEnds",
                 {{Op::kPut, 400, 400, 0}, {Op::kGet, 100, 100, 0}, {Op::kStop, 0, 1, 0},
                  {Op::kGet, 100, kFail, BASS_ERROR_ENDED}, {Op::kGet, 100, kFail, BASS_ERROR_ENDED},
                  {Op::kPut, 100, kFail, BASS_ERROR_ENDED}, {Op::kActive, 0, BASS_ACTIVE_STOPPED, 0},
                  {Op::kAvailable, 0, 0, 0}}},
        PushCase{"PositionZeroEmptiesAndRevives",
                 {{Op::kPut, 400, 400, 0}, {Op::kGet, 100, 100, 0}, {Op::kStop, 0, 1, 0},
                  {Op::kSetPos, 0, 1, 0}, {Op::kPosition, 0, 0, 0}, {Op::kGet, 100, 0, 0},
                  {Op::kPut, 200, 200, 0}, {Op::kGet, 400, 200, 0}, {Op::kPosition, 0, 200, 0}}},
        PushCase{"PositionZeroDropsWhatIsQueued",
                 {{Op::kPut, 400, 400, 0}, {Op::kGet, 100, 100, 0}, {Op::kSetPos, 0, 1, 0},
                  {Op::kAvailable, 0, 0, 0}, {Op::kGet, 100, 0, 0}, {Op::kPut, 8, 8, 0}, {Op::kGet, 100, 8, 0}}},
        PushCase{"OtherPositionsAreNotAvailable",
                 {{Op::kPut, 400, 400, 0}, {Op::kSetPos, 100, 0, BASS_ERROR_NOTAVAIL},
                  {Op::kGet, 400, 400, 0}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Relies on the fixture having initialised the device already, which is why the first call here
// must fail. The last BASS_Init brings the device up again, so the test ends in the state it began
// in.
TEST_F(BassTest, InitIsOnceAndForTheNoSoundDeviceOnly) {
  EXPECT_FALSE(BASS_Init(0, 44100, 0, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  ASSERT_TRUE(BASS_Free());
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_EQ(BASS_StreamCreate(44100, 2, 0, STREAMPROC_PUSH, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  // Tried while no device is initialised, so that the refusal is about the device number and not
  // BASS_ERROR_ALREADY.
  EXPECT_FALSE(BASS_Init(1, 44100, 0, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
}

TEST_F(BassTest, BadInputIsRefusedWithItsCode) {
  HSTREAM stream = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(stream, 0u);
  char buffer[64] = {};
  // The calls hold the stream and buffer by reference and run only in the loops below. Results
  // wider than a DWORD are cut to one, so a QWORD of -1 compares equal to kFail.
  struct Case {
    const char* what;
    std::function<DWORD()> call;
    DWORD result;
    int error;
  };
  // Each row has one thing wrong and the rest valid, so the code can be pinned to that cause. In
  // the part-frame row, 6 bytes are one and a half frames of 16-bit stereo. DWORD(-64) is
  // 0xFFFFFFC0, a length that is negative when read as a signed number.
  const Case cases[] = {
      {"get into null", [&] { return BASS_ChannelGetData(stream, nullptr, 64); }, kFail, BASS_ERROR_ILLPARAM},
      {"get negative length", [&] { return BASS_ChannelGetData(stream, buffer, DWORD(-64)); }, kFail,
       BASS_ERROR_ILLPARAM},
      {"get unknown mode", [&] { return BASS_ChannelGetData(stream, buffer, 0x20000040); }, kFail, BASS_ERROR_ILLPARAM},
      {"put from null", [&] { return BASS_StreamPutData(stream, nullptr, 64); }, kFail, BASS_ERROR_ILLPARAM},
      {"put negative length", [&] { return BASS_StreamPutData(stream, buffer, DWORD(-1)); }, kFail, BASS_ERROR_ILLPARAM},
      {"put part frame", [&] { return BASS_StreamPutData(stream, buffer, 6); }, kFail, BASS_ERROR_ILLPARAM},
      {"unknown position mode", [&] { return DWORD(BASS_ChannelSetPosition(stream, 0, 9)); }, 0, BASS_ERROR_ILLPARAM},
      {"unknown position mode read", [&] { return DWORD(BASS_ChannelGetPosition(stream, 9)); }, kFail,
       BASS_ERROR_ILLPARAM},
      {"length of a push stream", [&] { return DWORD(BASS_ChannelGetLength(stream, BASS_POS_BYTE)); }, kFail,
       BASS_ERROR_NOTAVAIL},
      {"info into null", [&] { return DWORD(BASS_ChannelGetInfo(stream, nullptr)); }, 0, BASS_ERROR_ILLPARAM},
      {"unknown attribute", [&] { return DWORD(BASS_ChannelSetAttribute(stream, 77, 1)); }, 0, BASS_ERROR_ILLTYPE},
      {"attribute into null", [&] { return DWORD(BASS_ChannelGetAttribute(stream, 2, nullptr)); }, 0,
       BASS_ERROR_ILLPARAM},
      {"negative volume", [&] { return DWORD(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, -1)); }, 0,
       BASS_ERROR_ILLPARAM},
      {"play a decoding channel", [&] { return DWORD(BASS_ChannelPlay(stream, TRUE)); }, 0, BASS_ERROR_DECODE},
      {"stream without procedure", [&] { return BASS_StreamCreate(44100, 2, 0, nullptr, nullptr); }, 0,
       BASS_ERROR_ILLPARAM},
      {"stream without channels", [&] { return BASS_StreamCreate(44100, 0, 0, STREAMPROC_PUSH, nullptr); }, 0,
       BASS_ERROR_FORMAT},
      {"memory file", [&] { return BASS_StreamCreateFile(TRUE, buffer, 0, 64, 0); }, 0, BASS_ERROR_NOTAVAIL},
      {"unknown handle", [&] { return BASS_ChannelGetData(0x7777, buffer, 64); }, kFail, BASS_ERROR_HANDLE},
      {"handle 0", [&] { return DWORD(BASS_ChannelSetAttribute(0, 0x90001, 1)); }, 0, BASS_ERROR_HANDLE},
      {"put to no push stream", [&] { return BASS_StreamPutData(0, buffer, 4); }, kFail, BASS_ERROR_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BASS_SetConfig(0x1234, 0);  // leaves a non-zero error behind
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(BASS_ErrorGetCode(), c.error);
  }

  ASSERT_TRUE(BASS_StreamFree(stream));
  // The variable still holds the old handle number after the free. The other arguments would be
  // accepted on a live stream, for instance a put of one whole 4-byte frame, so only the handle
  // can be the reason for the refusal. A second free is refused as well.
  const Case freed[] = {
      {"get", [&] { return BASS_ChannelGetData(stream, buffer, 64); }, kFail, BASS_ERROR_HANDLE},
      {"put", [&] { return BASS_StreamPutData(stream, buffer, 4); }, kFail, BASS_ERROR_HANDLE},
      {"position", [&] { return DWORD(BASS_ChannelSetPosition(stream, 0, 0)); }, 0, BASS_ERROR_HANDLE},
      {"info", [&] { BASS_CHANNELINFO i; return DWORD(BASS_ChannelGetInfo(stream, &i)); }, 0, BASS_ERROR_HANDLE},
      {"stop", [&] { return DWORD(BASS_ChannelStop(stream)); }, 0, BASS_ERROR_HANDLE},
      {"seconds", [&] { return DWORD(BASS_ChannelSeconds2Bytes(stream, 1)); }, kFail, BASS_ERROR_HANDLE},
      {"free", [&] { return DWORD(BASS_StreamFree(stream)); }, 0, BASS_ERROR_HANDLE},
  };
  for (const Case& c : freed) {
    SCOPED_TRACE(std::string("freed: ") + c.what);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(BASS_ErrorGetCode(), c.error);
  }
}

TEST_F(BassTest, ConversionsFollowTheChannelsOwnFormat) {
  struct Case {
    DWORD freq, chans, flags;
    double seconds;
    QWORD bytes;
  };
  // Bytes are whole frames times channels times sample size. 0.5 s at 48000 Hz with 6 float
  // channels is 24000 frames of 24 bytes, or 576000. In the 0.1 s row, cutting a product that fell
  // just below 4410 frames would give 17636 instead of 17640.
  const Case cases[] = {
      {44100, 2, 0, 1.0, 176400},                    // 16-bit stereo
      {44100, 2, 0, 0.1, 17640},                     // no frame lost to rounding
      {44100, 2, 0, 1.5 / 44100, 4},                 // rounds down to whole frames
      {22050, 1, BASS_SAMPLE_8BITS, 2.0, 44100},     // 8-bit mono
      {48000, 6, BASS_SAMPLE_FLOAT, 0.5, 576000},    // float 5.1
  };
  for (const Case& c : cases) {
    HSTREAM stream = BASS_StreamCreate(c.freq, c.chans, c.flags | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, c.seconds), c.bytes) << c.freq << " " << c.seconds;
    // Sample sizes are 4 bytes for float, 1 for 8-bit and 2 otherwise. The way back is checked
    // against the bytes and not against c.seconds, because rounding down loses time: 1.5 frames
    // become 4 bytes, which are 1 frame.
    double bytes_per_second = double(c.freq) * c.chans * ((c.flags & BASS_SAMPLE_FLOAT) ? 4 : (c.flags & 1) ? 1 : 2);
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(stream, c.bytes), c.bytes / bytes_per_second);
  }
  HSTREAM stream = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  // Compared as a full QWORD here, so the upper 32 bits of the failure value are checked too.
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, -0.001), QWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST_F(BassTest, FloatReadsConvertEachSampleFormat) {
  for (DWORD flags : {DWORD{0}, DWORD{BASS_SAMPLE_8BITS}, DWORD{BASS_SAMPLE_FLOAT}}) {
    SCOPED_TRACE(flags);
    HSTREAM stream = BASS_StreamCreate(8000, 1, flags | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
    // The tone is stored in the stream's own format, so the byte count differs by round while the
    // 4000 samples, half a second at 8000 Hz, stay the same.
    std::vector<uint8_t> data = Sine({500}, 8000, flags, 4000);
    ASSERT_EQ(BASS_StreamPutData(stream, data.data(), DWORD(data.size())), data.size());
    std::vector<float> floats = basstest::ReadFloats(stream, 1, 4000, 1000);
    ASSERT_EQ(floats.size(), 4000u);
    EXPECT_NEAR(vgtest::ToneFrequency(floats, 8000), 500, 0.5);
    // The same amplitude is expected from all three formats, so a wrong scale or zero point in one
    // of them shows. The tolerance leaves room for a step of 8-bit sound, 1/128 or about 0.008.
    EXPECT_NEAR(basstest::Amplitude(floats), 0.5, 0.01);
  }
}

TEST_F(BassTest, ChannelsThatPlayAreConsumedInRealTime) {
  HSTREAM stream = BASS_StreamCreate(8000, 1, 0, STREAMPROC_PUSH, nullptr);
  // One second of sound: 8000 frames of 2 bytes. The measured part has to stay well inside it,
  // because an empty queue would stop the consumption from following the clock.
  std::vector<uint8_t> second(16000);
  ASSERT_EQ(BASS_StreamPutData(stream, second.data(), 16000), 16000u);
  char buffer[16];
  // Only taking data out is refused. Asking for the amount queued works on this channel and is how
  // the rest of the test watches it.
  EXPECT_EQ(BASS_ChannelGetData(stream, buffer, 16), kFail);  // not a decoding channel
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
  // The device idles first: the time it had nothing to play must not be taken from the channel.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Measured and not assumed to be 400 ms, since a sleep may last longer than asked on a busy
  // machine.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Converted to seconds of sound: with 9600 bytes left, (16000 - 9600) / 16000 is 0.4 s.
  double consumed = (16000.0 - BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE)) / 16000.0;
  EXPECT_NEAR(consumed, elapsed, 0.1);
  // The position is the one being heard: behind what was read by no more than the device's tick,
  // and moving on between its reads.
  const QWORD read = 16000 - BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE);
  const QWORD heard = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
  EXPECT_LE(heard, read);
  // The allowed lag is 1600 bytes, which is 100 ms.
  EXPECT_GE(double(heard), double(read) - 16000 * 0.1);
  // The set drops repeats, so its size is the number of different positions seen. A position that
  // moved only when the device reads would give few values over these short sleeps.
  std::set<QWORD> positions;
  for (int i = 0; i < 20; ++i) {
    positions.insert(BASS_ChannelGetPosition(stream, BASS_POS_BYTE));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(positions.size(), 10u);
  ASSERT_TRUE(BASS_ChannelStop(stream));
  // A channel still playing would use up about 1600 bytes in the 100 ms that follow. Stopping here
  // keeps the queue, unlike the decoding streams above, where it empties it.
  DWORD left = BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE), left);  // stopped: kept
}

TEST_F(BassTest, WriterAndReaderOnTwoThreadsMeetOnlyInTheQueue) {
  HSTREAM stream = BASS_StreamCreate(48000, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  // One word is one frame of 16-bit stereo, so a piece of any number of words is whole frames.
  // Each word holds its own index, which makes a lost, repeated or misplaced frame show up in the
  // final check.
  constexpr uint32_t kWords = 200000;
  std::thread writer([&] {
    // Uneven pieces, some far bigger than a read, make the queue grow while the reader is part way
    // through a wrapped ring.
    const size_t sizes[] = {960, 7, 25000, 331};
    std::vector<uint32_t> piece;
    for (uint32_t next = 0, i = 0; next < kWords; ++i) {
      // The last piece is cut to what is left. Seven rounds of the four sizes make 184086 words,
      // 960 and 7 more leave 14947, and so the next 25000 becomes 14947.
      piece.resize(std::min<size_t>(sizes[i % std::size(sizes)], kWords - next));
      for (auto& word : piece) word = next++;
      // A failed ASSERT leaves only this lambda, not the test. The reader would then run out of
      // data and give up at its deadline.
      ASSERT_NE(BASS_StreamPutData(stream, piece.data(), DWORD(piece.size() * 4)), kFail);
    }
  });
  std::vector<uint32_t> got(kWords);
  size_t have = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // An empty queue answers 0 and not kFail, so the reader simply asks again. The deadline keeps
  // lost data from turning that into an endless loop.
  while (have < kWords && std::chrono::steady_clock::now() < deadline) {
    // The request shrinks near the end so that the last reads stay inside got, and it is always a
    // multiple of 4, so no word is split between two reads.
    DWORD bytes = BASS_ChannelGetData(stream, got.data() + have, DWORD(std::min<size_t>(4096, (kWords - have) * 4)));
    ASSERT_NE(bytes, kFail);
    have += bytes / 4;
  }
  writer.join();
  ASSERT_EQ(have, kWords);
  for (uint32_t i = 0; i < kWords; ++i) ASSERT_EQ(got[i], i);
}

// What an output whose feed came up short waits for: data put into any push stream. The long
// timeouts only bound a failing run; a wait that works ends long before them.
TEST_F(BassTest, DataPutIntoAPushStreamEndsAWaitForIt) {
  using std::chrono::steady_clock;
  using namespace std::chrono_literals;
  HSTREAM stream = BASS_StreamCreate(48000, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  ASSERT_NE(stream, 0u);
  std::vector<uint8_t> piece(400);

  // Nothing put: the wait lasts its timeout.
  uint32_t seen = bass_internal::ArrivalCount();
  auto start = steady_clock::now();
  bass_internal::WaitForArrival(seen, 30ms);
  EXPECT_GE(steady_clock::now() - start, 30ms);

  // Put between reading the count and waiting: the wait does not start.
  seen = bass_internal::ArrivalCount();
  ASSERT_NE(BASS_StreamPutData(stream, piece.data(), DWORD(piece.size())), kFail);
  start = steady_clock::now();
  // The count passed in is older than the put, so the wait must notice that it has changed. Taking
  // the count after the put would miss that arrival and last the full 10 s.
  bass_internal::WaitForArrival(seen, 10s);
  EXPECT_LT(steady_clock::now() - start, 5s);

  // Put by another thread during the wait: it wakes the waiter.
  seen = bass_internal::ArrivalCount();
  std::thread writer([&] {
    // Gives the main thread time to enter the wait. If the put comes first all the same, the count
    // has changed and the wait still ends early, so the test does not depend on the timing.
    std::this_thread::sleep_for(20ms);
    BASS_StreamPutData(stream, piece.data(), DWORD(piece.size()));
  });
  start = steady_clock::now();
  bass_internal::WaitForArrival(seen, 10s);
  EXPECT_LT(steady_clock::now() - start, 5s);
  // The put has to be over before the count is read again below, where no further arrival may be
  // seen.
  writer.join();

  // A put of nothing, or one refused, is no arrival.
  seen = bass_internal::ArrivalCount();
  // Null is accepted with a length of 0, while null with a length of 64 is refused.
  EXPECT_NE(BASS_StreamPutData(stream, nullptr, 0), kFail);
  ASSERT_TRUE(BASS_ChannelStop(stream));  // a stopped decoding push stream takes no data
  EXPECT_EQ(BASS_StreamPutData(stream, piece.data(), DWORD(piece.size())), kFail);
  EXPECT_EQ(bass_internal::ArrivalCount(), seen);
}

// Atomic because the procedure runs during reads made on another thread while the test reads the
// count on its own.
struct Slow {
  std::atomic<int> calls{0};
};

// A stream procedure that takes its time: silence after 2 ms, counting its calls in a Slow.
DWORD CALLBACK SlowSilence(HSTREAM, void* buffer, DWORD length, void* user) {
  static_cast<Slow*>(user)->calls++;
  // The delay keeps the reader inside the procedure for much of the time, which makes it likely
  // that the free arrives during a call.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::memset(buffer, 0, length);
  // Always the full length and never the end flag, so the stream does not end by itself and the
  // reader's loop can stop only when a read fails.
  return length;
}

TEST_F(BassTest, FreeingAChannelThatAnotherThreadReadsFailsThatThreadCleanly) {
  Slow slow;
  // Where the free falls within a read differs from run to run, so several rounds cover more of
  // the possible moments.
  for (int round = 0; round < 5; ++round) {
    HSTREAM stream = BASS_StreamCreate(8000, 1, BASS_STREAM_DECODE, SlowSilence, &slow);
    ASSERT_NE(stream, 0u);
    std::atomic<bool> started{false};
    std::thread reader([&] {
      char buffer[256];
      DWORD result;
      while ((result = BASS_ChannelGetData(stream, buffer, sizeof buffer)) != kFail) started = true;
      // Asked for on the thread whose read failed, since BASS keeps the error code per thread. The
      // code must be the one for a freed handle, not the one for an ended stream.
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    });
    while (!started) std::this_thread::yield();
    // Reached only after the reader has finished at least one read, so the stream is in use by the
    // other thread when it is freed.
    EXPECT_TRUE(BASS_StreamFree(stream));
    // The reader uses stream and started by reference, so it has to finish before the round ends
    // and they go out of scope.
    reader.join();
  }
  EXPECT_GT(slow.calls.load(), 0);
}

}  // namespace

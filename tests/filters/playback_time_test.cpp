// The renderer's clock (TPlaybackTime) driven in simulated time: a host whose output plays at a pace
// of its own, reads a little ahead of what it plays, and may start late, stop, skip, hold, read
// everything at once or never read; and a renderer that pushes each 10 ms of audio a lead ahead of
// its time on the clock, as the capture renderer does. Every millisecond of test time the clock is
// asked for its time; it must never go back nor run faster than kMaxSlew above the system's pace
// (apart from taking the heard time when the sound starts and a forward resync), the clock's worker
// must never sleep past an advise by more than a little, and each row checks the mode it must reach
// and where the clock then stands.

#include "playback_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "debug_recorder.h"

namespace {

using ::testing::HasSubstr;
using P = PlaybackPolicy;
constexpr REFERENCE_TIME kMs = P::kMs;
constexpr REFERENCE_TIME kSecond = kUnitsPerSecond;
constexpr double kBytesPerSecond = 48000 * 2 * 2;  // 48 kHz stereo 16-bit
constexpr REFERENCE_TIME kSampleLength = 10 * kMs;  // what the decoder delivers at a time
constexpr REFERENCE_TIME kOutputPeriod = 10 * kMs;  // how often the output reads
constexpr REFERENCE_TIME kOutputAhead = 100 * kMs;  // what the output keeps read ahead of what it plays
constexpr HSTREAM kStream = 1;

double BytesOf(REFERENCE_TIME time) { return double(time) * kBytesPerSecond / kSecond; }
REFERENCE_TIME TimeOf(double bytes) { return REFERENCE_TIME(bytes * kSecond / kBytesPerSecond); }

enum class Event {
  kNone,
  kLateStart,         // the output starts playing `at` after Run, and tells of it `lasts` later
  kMachineStop,       // nothing runs for `lasts` from `at` on; the sound device plays on
  kPositionStalls,    // from `at` on the heard position stands while the output reads on
  kHostHolds,         // the host holds its output from `at` for `lasts`: nothing is played or read
  kReadsEverything,   // no output: a reader takes whatever is pushed, and that counts as heard
  kNeverReads,        // nobody reads
  kSkipsAhead,        // at `at` the output skips `lasts` of sound
  kReportsMoreDelay,  // at `at` the output reports `lasts` more delay: the heard position steps back
  kAudioEnds,         // the file's audio lasts `at`
};

// What happened, once a millisecond of test time (and once after a whole-machine stop).
struct Point {
  REFERENCE_TIME at;     // since Run
  REFERENCE_TIME clock;  // the clock's time less the graph's start
  REFERENCE_TIME heard;  // stream time of the sound heard
};

struct Trace {
  std::vector<Point> points;
  int gaps = 0;  // times the output ran dry
  std::vector<std::string> notes;  // the debug output's lines (ASCII)

  const Point& At(REFERENCE_TIME at) const {
    auto after = std::upper_bound(points.begin(), points.end(), at,
                                  [](REFERENCE_TIME t, const Point& point) { return t < point.at; });
    return after == points.begin() ? points.front() : *(after - 1);
  }
  REFERENCE_TIME Advance(REFERENCE_TIME from, REFERENCE_TIME to) const { return At(to).clock - At(from).clock; }
  const Point& Last() const { return points.back(); }
};

struct Row {
  const char* name;
  double pace;  // the output's rate against the system clock
  Event event;
  REFERENCE_TIME at;
  REFERENCE_TIME lasts;
  REFERENCE_TIME run_for;
  void (*check)(const Row&, const Trace&);
  const char* last_mode;  // the last change of mode, as the debug output tells it
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// A host and a renderer around one clock, in simulated time.
class SimulatedHost final : public PlaybackSources {
 public:
  explicit SimulatedHost(const Row& row) : row_(row) {}

  REFERENCE_TIME Now() override { return now_; }
  std::optional<uint64_t> HeardBytes(HSTREAM stream) override {
    EXPECT_EQ(stream, kStream);
    return uint64_t(reported_heard_);
  }
  std::optional<uint64_t> QueuedBytes(HSTREAM) override { return uint64_t(pushed_ - read_); }

  Trace Play() {
    vgtest::DebugRecorder debug;
    Trace trace;
    TPlaybackTime time(*this);
    time.SetStream(kStream, DWORD(kBytesPerSecond));
    const REFERENCE_TIME start = now_;
    start_of_clock_ = start;
    time.Run(start);
    REFERENCE_TIME clock = time.ClockTime();
    Push(time, clock - start);
    const bool stops = row_.event == Event::kMachineStop;
    for (REFERENCE_TIME at = kMs; at <= row_.run_for; at += kMs) {
      const REFERENCE_TIME step = stops && at == row_.at + kMs ? row_.lasts + kMs : kMs;
      if (step > kMs) at += step - kMs;
      now_ += step;
      PlayAndRead(at, step);
      const REFERENCE_TIME previous = clock;
      clock = time.ClockTime();
      const Point point{at, clock - start, TimeOf(reported_heard_)};
      CheckStep(previous - start, point, step);
      CheckWake(time, previous - start, point, step);
      trace.points.push_back(point);
      Push(time, clock - start);
      if (::testing::Test::HasFatalFailure()) break;
    }
    trace.gaps = gaps_;
    for (const WString& text : debug.Texts()) trace.notes.emplace_back(text.begin(), text.end());
    return trace;
  }

 private:
  bool Has(Event event) const { return row_.event == event; }

  // The output plays `step` of sound at its pace and reads what it wants ahead of that.
  void PlayAndRead(REFERENCE_TIME at, REFERENCE_TIME step) {
    if (Has(Event::kNeverReads)) return;
    if (Has(Event::kReadsEverything)) {
      read_ = pushed_;
      reported_heard_ = read_;
      return;
    }
    if (Has(Event::kLateStart) && at < row_.at) return;
    const bool held = Has(Event::kHostHolds) && at > row_.at && at <= row_.at + row_.lasts;
    if (held) return;
    if (playing_) played_ += BytesOf(step) * row_.pace;
    if (Has(Event::kSkipsAhead) && at == row_.at) played_ += BytesOf(row_.lasts);
    if (played_ > read_) {
      ++gaps_;  // silence instead of sound
      played_ = read_;
    }
    if (now_ >= next_read_) {
      read_ = std::min(pushed_, std::max(read_, std::floor(played_ + BytesOf(kOutputAhead))));
      next_read_ = now_ + kOutputPeriod;
      playing_ = playing_ || read_ > 0;
    }
    if (Has(Event::kPositionStalls) && at >= row_.at) return;
    if (Has(Event::kLateStart) && at < row_.at + row_.lasts) return;
    const double delay = Has(Event::kReportsMoreDelay) && at >= row_.at ? BytesOf(row_.lasts) : 0;
    reported_heard_ = std::floor(std::max(0.0, played_ - delay));
  }

  // The renderer: every sample whose time less the lead has come goes into the push stream.
  void Push(TPlaybackTime& time, REFERENCE_TIME clock) {
    const REFERENCE_TIME audio_ends = Has(Event::kAudioEnds) ? row_.at : INT64_MAX;
    while (next_sample_ < audio_ends && next_sample_ - time.Lead() <= clock) {
      const double bytes = BytesOf(kSampleLength);
      time.NotePushed(DWORD(bytes), next_sample_);
      pushed_ += bytes;
      next_sample_ += kSampleLength;
    }
    if (next_sample_ >= audio_ends && !ended_) {
      time.NoteEnded();
      ended_ = true;
    }
  }

  // What holds at every step: the clock never goes back and, but for taking the heard time when
  // the sound starts (it held at the start until then) and a resync, never runs faster than the
  // slew limit allows.
  void CheckStep(REFERENCE_TIME previous, const Point& point, REFERENCE_TIME step) {
    ASSERT_GE(point.clock, previous) << "the clock went back at " << point.at / kMs << " ms";
    const REFERENCE_TIME advance = point.clock - previous;
    const bool took_heard_time = previous <= 0 || advance > P::kResync;
    const REFERENCE_TIME most = REFERENCE_TIME(std::ceil(step * (1 + P::kMaxSlew))) + 2;
    if (!took_heard_time) {
      ASSERT_LE(advance, most) << "the clock ran " << double(advance) / step << " times the system's pace at "
                               << point.at / kMs << " ms";
    }
  }

  // The clock's worker sleeps for as long as SystemTimeUntil says before it looks for an advise due
  // a little ahead. When it wakes, the clock must not have passed that time by more than a little,
  // unless it jumped meanwhile (it took the heard time, or the machine stood still); and it never
  // sleeps so long that a sound standing still or jumping goes unseen.
  void CheckWake(TPlaybackTime& time, REFERENCE_TIME previous, const Point& point, REFERENCE_TIME step) {
    constexpr REFERENCE_TIME kAhead = 15 * kMs;
    constexpr REFERENCE_TIME kLateAtMost = 2 * kMs;
    wake_jumped_ = wake_jumped_ || step > kMs || previous <= 0 || point.clock - previous > P::kResync;
    if (wake_due_ && now_ >= wake_at_) {
      if (!wake_jumped_) {
        EXPECT_LE(point.clock, *wake_due_ + kLateAtMost)
            << "the worker would wake " << double(point.clock - *wake_due_) / kMs << " ms late at " << point.at / kMs
            << " ms";
      }
      wake_due_.reset();
    }
    if (wake_due_) return;
    const REFERENCE_TIME wait = time.SystemTimeUntil(point.clock + start_of_clock_ + kAhead);
    ASSERT_GE(wait, 0);
    ASSERT_LE(wait, P::kLongestUnasked);
    wake_due_ = point.clock + kAhead;
    wake_at_ = now_ + wait;
    wake_jumped_ = false;
  }

  const Row& row_;
  std::optional<REFERENCE_TIME> wake_due_;  // what the worker waits for, less the graph's start
  REFERENCE_TIME wake_at_ = 0;              // the system time at which it looks again
  bool wake_jumped_ = false;                // the clock jumped since it went to sleep
  REFERENCE_TIME start_of_clock_ = 0;       // the graph's start on the clock
  REFERENCE_TIME now_ = 1000 * kSecond;  // the system clock has run a while
  double pushed_ = 0;
  double read_ = 0;
  double played_ = 0;
  double reported_heard_ = 0;
  bool playing_ = false;
  REFERENCE_TIME next_read_ = 0;
  REFERENCE_TIME next_sample_ = 0;
  bool ended_ = false;
  int gaps_ = 0;
};

// ---- What each row checks at its end -----------------------------------------------------------

// The clock stands where the sound is heard, and the output never ran dry.
template <int tolerance_ms>
void FollowsTheSound(const Row&, const Trace& trace) {
  EXPECT_NEAR(double(trace.Last().clock), double(trace.Last().heard), tolerance_ms * kMs)
      << "clock " << trace.Last().clock / kMs << " ms, heard " << trace.Last().heard / kMs << " ms";
  EXPECT_EQ(trace.gaps, 0);
}

// Over the last second the clock ran at the system clock's pace.
void RunsAtTheSystemPace(const Trace& trace) {
  const REFERENCE_TIME end = trace.Last().at;
  EXPECT_NEAR(double(trace.Advance(end - kSecond, end)), double(kSecond), 0.1 * kMs);
}

void HeldUntilHeardThenTookTheHeardTime(const Row& row, const Trace& trace) {
  const REFERENCE_TIME told = row.at + row.lasts;
  EXPECT_LE(trace.At(told - kMs).clock, 0) << "the clock passed the first sound before it was heard";
  for (REFERENCE_TIME after : {5 * kMs, 200 * kMs}) {
    const Point& point = trace.At(told + after);
    EXPECT_NEAR(double(point.clock), double(point.heard), 2.0 * kMs) << after / kMs << " ms after the sound started";
  }
  FollowsTheSound<1>(row, trace);
}

void HeldThenRanFree(const Row&, const Trace& trace) {
  EXPECT_EQ(trace.At(P::kCueLimit - 10 * kMs).clock, 0) << "the clock did not hold for the first sound";
  RunsAtTheSystemPace(trace);
}

void RanFree(const Row&, const Trace& trace) { RunsAtTheSystemPace(trace); }

void StoodWithTheSoundAndWentOnWithIt(const Row& row, const Trace& trace) {
  EXPECT_LE(trace.Advance(row.at, row.at + row.lasts), P::kStandStill + 2 * P::kUpdateInterval)
      << "the clock ran on while the sound stood";
  FollowsTheSound<1>(row, trace);
}

// The clock stood with the sound until the stall limit, then ran at the system clock's pace, and the
// audio went on being delivered, so the output never ran dry.
void FellBackAfterTheStall(const Row& row, const Trace& trace) {
  const REFERENCE_TIME limit = row.at + P::kStallLimit;
  EXPECT_LE(trace.Advance(row.at, limit - 50 * kMs), P::kStandStill + 2 * P::kUpdateInterval)
      << "the clock ran on before the stall limit";
  EXPECT_NEAR(double(trace.Advance(limit + 50 * kMs, limit + 550 * kMs)), double(500 * kMs), 0.1 * kMs)
      << "the clock did not run on the system clock after the stall limit";
  EXPECT_EQ(trace.gaps, 0);
}

const Row kRows[] = {
    {"on_time", 1.0, Event::kNone, 0, 0, 10 * kSecond, FollowsTheSound<1>, "following"},
    {"drift_plus_0_1_percent", 1.001, Event::kNone, 0, 0, 60 * kSecond, FollowsTheSound<1>, "following"},
    {"drift_minus_0_1_percent", 0.999, Event::kNone, 0, 0, 60 * kSecond, FollowsTheSound<1>, "following"},
    // A steady error of 500 ms x 1% keeps the rate 1% off the system's.
    {"drift_plus_1_percent", 1.01, Event::kNone, 0, 0, 60 * kSecond, FollowsTheSound<6>, "following"},
    {"drift_minus_1_percent", 0.99, Event::kNone, 0, 0, 60 * kSecond, FollowsTheSound<6>, "following"},
    // An output that starts 300 ms after Run and tells of its first sound once 30 ms have played.
    {"cue_on_a_late_output", 1.0, Event::kLateStart, 300 * kMs, 30 * kMs, 3 * kSecond,
     HeldUntilHeardThenTookTheHeardTime, "following"},
    {"whole_machine_stops_60_ms", 1.0, Event::kMachineStop, 5 * kSecond, 60 * kMs, 10 * kSecond,
     FollowsTheSound<1>, "following"},
    {"output_skips_80_ms_steered_within_the_slew_limit", 1.0, Event::kSkipsAhead, 2 * kSecond, 80 * kMs,
     10 * kSecond, FollowsTheSound<1>, "following"},
    {"heard_position_steps_back_200_ms", 1.0, Event::kReportsMoreDelay, 2 * kSecond, 200 * kMs, 10 * kSecond,
     FollowsTheSound<1>, "following"},
    {"host_holds_its_output_3_s", 1.0, Event::kHostHolds, 2 * kSecond, 3 * kSecond, 10 * kSecond,
     StoodWithTheSoundAndWentOnWithIt, "following"},
    {"heard_position_stalls_while_read", 1.0, Event::kPositionStalls, 2 * kSecond, 0, 6 * kSecond,
     FellBackAfterTheStall, "stands while the reader reads"},
    {"host_reads_everything_at_once", 1.0, Event::kReadsEverything, 0, 0, 5 * kSecond, RanFree, "empties the push stream"},
    {"nobody_reads", 1.0, Event::kNeverReads, 0, 0, 3 * kSecond, HeldThenRanFree, "no sound was heard"},
    {"all_audio_heard", 1.0, Event::kAudioEnds, 2 * kSecond, 0, 5 * kSecond, RanFree, "running free"},
};

class PlaybackTimeModes : public ::testing::TestWithParam<Row> {};

TEST_P(PlaybackTimeModes, InSimulatedTime) {
  const Row& row = GetParam();
  SimulatedHost host(row);
  const Trace trace = host.Play();
  ASSERT_FALSE(HasFatalFailure());
  row.check(row, trace);
  ASSERT_FALSE(trace.notes.empty());
  EXPECT_THAT(trace.notes.front(), HasSubstr("cueing"));
  EXPECT_THAT(trace.notes.back(), HasSubstr(row.last_mode));
}

INSTANTIATE_TEST_SUITE_P(Hosts, PlaybackTimeModes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace

// libbassmix: conversion of sources to the mixer's format (checked on the samples), the stall and
// end behaviour, position changes and freed sources, and a mixer read while its sources change on
// other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "bass_internal.h"
#include "bass_test_util.h"
#include "bassmix.h"
#include "tone_analysis.h"

namespace {

using basstest::Amplitude;
using basstest::BassTest;
using basstest::ReadFloats;
using basstest::Sine;

constexpr DWORD kFail = DWORD(-1);

HSTREAM PushWith(DWORD rate, DWORD chans, DWORD flags, const std::vector<uint8_t>& data, bool end = false) {
  HSTREAM stream = BASS_StreamCreate(rate, chans, flags | BASS_STREAM_DECODE, STREAMPROC_PUSH, nullptr);
  EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
  DWORD length = DWORD(data.size()) | (end ? BASS_STREAMPROC_END : 0);
  EXPECT_NE(BASS_StreamPutData(stream, data.data(), length), kFail);
  return stream;
}

// What one output channel must carry: a tone of `hz` at `amplitude`, or silence when hz is 0.
struct Expect {
  double hz;
  double amplitude;
};

struct FormatCase {
  const char* name;
  DWORD source_rate;
  DWORD source_flags;
  std::vector<double> source_hz;  // one per source channel, 0 = silent
  DWORD mixer_rate;
  DWORD mixer_chans;
  DWORD mixer_flags;
  DWORD add_flags;
  std::vector<Expect> expect;     // one per mixer channel
  float volume = 1;
  float freq = 0;                 // BASS_ATTRIB_FREQ of the source, 0 = its own rate
};

class MixerFormat : public BassTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MixerFormat, EachChannelCarriesTheRightToneAtTheRightLevel) {
  const FormatCase& c = GetParam();
  const DWORD chans = DWORD(c.source_hz.size());
  HSTREAM source = PushWith(c.source_rate, chans, c.source_flags,
                            Sine(c.source_hz, int(c.source_rate), c.source_flags, long(c.source_rate)));
  if (c.volume != 1) {
    ASSERT_TRUE(BASS_ChannelSetAttribute(source, BASS_ATTRIB_VOL, c.volume));
  }
  if (c.freq != 0) {
    ASSERT_TRUE(BASS_ChannelSetAttribute(source, BASS_ATTRIB_FREQ, c.freq));
  }
  HSTREAM mixer = BASS_Mixer_StreamCreate(c.mixer_rate, c.mixer_chans, c.mixer_flags | BASS_STREAM_DECODE);
  ASSERT_NE(mixer, 0u);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, c.add_flags)) << BASS_ErrorGetCode();

  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(mixer, &info));
  EXPECT_EQ(info.freq, c.mixer_rate);
  EXPECT_EQ(info.chans, c.mixer_chans);
  EXPECT_EQ(info.ctype, BASS_CTYPE_STREAM_MIXER);

  // Half a second, in uneven pieces; the first 20 ms (the resampler settling) are not judged.
  const long frames = long(c.mixer_rate / 2);
  std::vector<float> out = ReadFloats(mixer, int(c.mixer_chans), frames, 4 * c.mixer_chans * 1237);
  ASSERT_EQ(out.size(), size_t(frames) * c.mixer_chans);
  for (DWORD ch = 0; ch < c.mixer_chans; ++ch) {
    SCOPED_TRACE(testing::Message() << "output channel " << ch);
    std::vector<float> samples = vgtest::Channel(out, int(c.mixer_chans), int(ch));
    samples.erase(samples.begin(), samples.begin() + c.mixer_rate / 50);
    const Expect& e = c.expect[ch];
    if (e.hz == 0) {
      EXPECT_LT(Amplitude(samples), 0.002);
      continue;
    }
    EXPECT_NEAR(vgtest::ToneFrequency(samples, int(c.mixer_rate)), e.hz, e.hz * 0.001);
    EXPECT_NEAR(Amplitude(samples), e.amplitude, 0.01);
  }
}

constexpr double kMinus3dB = 0.5 * 0.70710678;

INSTANTIATE_TEST_SUITE_P(
    Formats, MixerFormat,
    ::testing::Values(
        FormatCase{"Mono8Bit22050IntoStereo16Bit48k", 22050, BASS_SAMPLE_8BITS, {1000}, 48000, 2, 0, 0,
                   {{1000, 0.5}, {1000, 0.5}}},
        FormatCase{"Stereo16BitIntoFloat", 44100, 0, {1000, 1500}, 48000, 2, BASS_SAMPLE_FLOAT, 0,
                   {{1000, 0.5}, {1500, 0.5}}},
        FormatCase{"Surround51FloatWithoutDownmixTakesTheFirstChannels", 48000, BASS_SAMPLE_FLOAT,
                   {1000, 1500, 2000, 0, 2500, 3000}, 48000, 2, BASS_SAMPLE_FLOAT, 0, {{1000, 0.5}, {1500, 0.5}}},
        FormatCase{"Surround51CentreWithoutDownmixIsLeftOut", 48000, BASS_SAMPLE_FLOAT, {0, 0, 2000, 0, 0, 0}, 48000,
                   2, BASS_SAMPLE_FLOAT, 0, {{0, 0}, {0, 0}}},
        FormatCase{"Surround51CentreWithDownmixGoesToBothSides", 48000, BASS_SAMPLE_FLOAT, {0, 0, 2000, 0, 0, 0},
                   48000, 2, BASS_SAMPLE_FLOAT, BASS_MIXER_DOWNMIX, {{2000, kMinus3dB}, {2000, kMinus3dB}}},
        FormatCase{"Surround51FrontLeftWithDownmixStaysLeft", 48000, BASS_SAMPLE_FLOAT, {1000, 0, 0, 0, 0, 0}, 48000,
                   2, BASS_SAMPLE_FLOAT, BASS_MIXER_DOWNMIX, {{1000, 0.5}, {0, 0}}},
        FormatCase{"Rate44100", 44100, 0, {1000}, 48000, 2, BASS_SAMPLE_FLOAT, 0, {{1000, 0.5}, {1000, 0.5}}},
        FormatCase{"Rate22050", 22050, 0, {1000}, 48000, 2, BASS_SAMPLE_FLOAT, 0, {{1000, 0.5}, {1000, 0.5}}},
        FormatCase{"Rate8000", 8000, 0, {1000}, 48000, 2, BASS_SAMPLE_FLOAT, 0, {{1000, 0.5}, {1000, 0.5}}},
        FormatCase{"SourceVolume", 48000, 0, {1000}, 48000, 1, BASS_SAMPLE_FLOAT, 0, {{1000, 0.25}}, 0.5f},
        FormatCase{"SourceFrequencyAttribute", 44100, 0, {1000}, 48000, 1, BASS_SAMPLE_FLOAT, 0, {{500, 0.5}}, 1,
                   22050}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Constant-level float sources at the mixer's own rate make every output sample exact.
std::vector<uint8_t> Level(float value, long frames, int chans = 2) {
  std::vector<float> samples(size_t(frames) * chans, value);
  std::vector<uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

class MixerTest : public BassTest {
 protected:
  HSTREAM Mixer(DWORD flags = 0) {
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, flags | BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    EXPECT_NE(mixer, 0u);
    return mixer;
  }
  HSTREAM Source(HSTREAM mixer, float level, long frames, bool end = false) {
    HSTREAM source = PushWith(48000, 2, BASS_SAMPLE_FLOAT, Level(level, frames), end);
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
    return source;
  }
  std::vector<float> Read(HSTREAM mixer, DWORD bytes) {
    std::vector<float> out(bytes / 4);
    DWORD got = BASS_ChannelGetData(mixer, out.data(), bytes);
    if (got == kFail) return {};
    out.resize(got / 4);
    return out;
  }
};

TEST_F(MixerTest, StallsWhenEverySourceStallsAndPadsTheShorterSource) {
  HSTREAM mixer = Mixer();
  EXPECT_EQ(BASS_ChannelGetData(mixer, std::vector<float>(100).data(), 400), 0u);  // no source: stall
  Source(mixer, 0.25f, 960);
  HSTREAM shorter = Source(mixer, 0.5f, 480);
  std::vector<float> out = Read(mixer, 48000 * 8 / 10);  // ask for 100 ms, 20 ms are there
  ASSERT_EQ(out.size(), 960u * 2);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], i < 960 ? 0.75f : 0.25f) << i;
  EXPECT_EQ(BASS_ChannelGetData(mixer, out.data(), 400), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STALLED);
  // The shorter source continues where it stopped, not where the other one is.
  ASSERT_NE(BASS_StreamPutData(shorter, Level(0.5f, 10).data(), 80), kFail);
  out = Read(mixer, 4000);
  ASSERT_EQ(out.size(), 20u);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST_F(MixerTest, NonstopMixerGivesSilenceInsteadOfStalling) {
  HSTREAM mixer = Mixer(BASS_MIXER_NONSTOP);
  Source(mixer, 0.5f, 10);
  std::vector<float> out = Read(mixer, 400);
  ASSERT_EQ(out.size(), 100u);
  EXPECT_FLOAT_EQ(out[19], 0.5f);
  EXPECT_FLOAT_EQ(out[20], 0.0f);
}

// One read of several thousand frames more than the mixer mixes at once, in each output format:
// every frame is there, in order, and the silence of a non-stop mixer follows the sources' data.
TEST_F(MixerTest, LongReadsAreWholeInEveryOutputFormat) {
  struct Case {
    const char* name;
    DWORD flags;
    double loud, quiet, silent;  // the output samples for 0.75, 0.25 and silence
  };
  const Case cases[] = {
      {"float", BASS_SAMPLE_FLOAT, 0.75, 0.25, 0},
      {"16-bit", 0, 24576, 8192, 0},
      {"8-bit", BASS_SAMPLE_8BITS, 224, 160, 128},
  };
  constexpr long kLong = 9000, kShort = 5000, kAsked = 12000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, c.flags | BASS_MIXER_NONSTOP | BASS_STREAM_DECODE);
    ASSERT_NE(mixer, 0u);
    Source(mixer, 0.25f, kLong);
    Source(mixer, 0.5f, kShort);
    const DWORD sample_bytes = (c.flags & BASS_SAMPLE_FLOAT) ? 4 : (c.flags & BASS_SAMPLE_8BITS) ? 1 : 2;
    std::vector<uint8_t> out(kAsked * 2 * sample_bytes);
    ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), DWORD(out.size())), DWORD(out.size()));
    for (long i = 0; i < kAsked * 2; ++i) {
      const double expected = i < kShort * 2 ? c.loud : i < kLong * 2 ? c.quiet : c.silent;
      double got = 0;
      if (sample_bytes == 4) got = reinterpret_cast<const float*>(out.data())[i];
      else if (sample_bytes == 2) got = reinterpret_cast<const int16_t*>(out.data())[i];
      else got = out[size_t(i)];
      ASSERT_DOUBLE_EQ(got, expected) << "sample " << i;
    }
  }
}

TEST_F(MixerTest, EndedSourcesStopContributingAndTheEndFlagEndsTheMixer) {
  HSTREAM ending = Mixer(BASS_MIXER_END);
  Source(ending, 0.5f, 100, true);
  EXPECT_EQ(Read(ending, 4000).size(), 200u);
  EXPECT_EQ(BASS_ChannelGetData(ending, std::vector<float>(10).data(), 40), kFail);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);

  HSTREAM waiting = Mixer();
  HSTREAM source = Source(waiting, 0.5f, 100, true);
  EXPECT_EQ(Read(waiting, 4000).size(), 200u);
  EXPECT_EQ(BASS_ChannelGetData(waiting, std::vector<float>(10).data(), 40), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  // An ended source stays attached: set to 0 it takes data again and is heard.
  EXPECT_EQ(BASS_Mixer_ChannelGetMixer(source), waiting);
  ASSERT_TRUE(BASS_ChannelSetPosition(source, 0, BASS_POS_BYTE));
  ASSERT_NE(BASS_StreamPutData(source, Level(0.125f, 10).data(), 80), kFail);
  std::vector<float> out = Read(waiting, 4000);
  ASSERT_EQ(out.size(), 20u);
  EXPECT_FLOAT_EQ(out[0], 0.125f);
}

TEST_F(MixerTest, StoppedThenRewoundSourceIsHeardAgain) {
  // What a capture renderer does on a seek: stop the push stream, set it to 0, push new data.
  HSTREAM mixer = Mixer();
  HSTREAM source = Source(mixer, 0.5f, 480);
  EXPECT_EQ(Read(mixer, 800).size(), 200u);
  ASSERT_TRUE(BASS_ChannelStop(source));
  EXPECT_EQ(Read(mixer, 800).size(), 0u);  // stopped: nothing, and nothing stale
  ASSERT_TRUE(BASS_ChannelSetPosition(source, 0, BASS_POS_BYTE));
  ASSERT_NE(BASS_StreamPutData(source, Level(0.25f, 100).data(), 800), kFail);
  std::vector<float> out = Read(mixer, 4000);
  ASSERT_EQ(out.size(), 200u);
  EXPECT_FLOAT_EQ(out[0], 0.25f);
}

TEST_F(MixerTest, SettingASourcesPositionDropsWhatTheMixerBufferedOfIt) {
  // A resampled source: the converter holds samples of the old tone when the position is set.
  HSTREAM mixer = Mixer();
  HSTREAM source = PushWith(44100, 1, 0, Sine({1000}, 44100, 0, 44100));
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
  ASSERT_EQ(ReadFloats(mixer, 2, 2399).size(), 2399u * 2);
  ASSERT_TRUE(BASS_ChannelSetPosition(source, 0, BASS_POS_BYTE));
  std::vector<uint8_t> fresh = Sine({1500}, 44100, 0, 22050);
  ASSERT_NE(BASS_StreamPutData(source, fresh.data(), DWORD(fresh.size())), kFail);
  std::vector<float> after_seek = ReadFloats(mixer, 2, 4800);

  // The same new data through a mixer that never saw the old tone.
  HSTREAM clean_mixer = Mixer();
  HSTREAM clean = PushWith(44100, 1, 0, fresh);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(clean_mixer, clean, 0));
  std::vector<float> expected = ReadFloats(clean_mixer, 2, 4800);
  ASSERT_EQ(after_seek.size(), expected.size());
  EXPECT_LT(vgtest::MaxDifference(after_seek, expected, 0), 1e-6);
}

TEST_F(MixerTest, FreedSourceLeavesTheMix) {
  HSTREAM mixer = Mixer();
  HSTREAM kept = Source(mixer, 0.25f, 1000);
  HSTREAM freed = Source(mixer, 0.5f, 1000);
  EXPECT_FLOAT_EQ(Read(mixer, 80)[0], 0.75f);
  ASSERT_TRUE(BASS_StreamFree(freed));
  EXPECT_FLOAT_EQ(Read(mixer, 80)[0], 0.25f);
  EXPECT_EQ(BASS_Mixer_ChannelGetMixer(freed), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(BASS_Mixer_ChannelGetMixer(kept), mixer);
}

TEST_F(MixerTest, AddingAndRemovingSourcesChecksTheirHandles) {
  HSTREAM mixer = Mixer();
  HSTREAM other = Mixer();
  HSTREAM source = PushWith(48000, 2, BASS_SAMPLE_FLOAT, {});
  HSTREAM playing = BASS_StreamCreate(48000, 2, 0, STREAMPROC_PUSH, nullptr);
  struct Case {
    const char* what;
    DWORD mixer, channel;
    BOOL result;
    int error;
  };
  const Case cases[] = {
      {"add", mixer, source, TRUE, BASS_OK},
      {"add again", mixer, source, FALSE, BASS_ERROR_ALREADY},
      {"add to a second mixer", other, source, FALSE, BASS_ERROR_ALREADY},
      {"add a channel that plays", mixer, playing, FALSE, BASS_ERROR_DECODE},
      {"add to no mixer", source, other, FALSE, BASS_ERROR_HANDLE},
      {"add no channel", mixer, 0x7777, FALSE, BASS_ERROR_HANDLE},
      {"add to itself", mixer, mixer, FALSE, BASS_ERROR_ILLPARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BASS_Mixer_StreamAddChannel(c.mixer, c.channel, 0), c.result);
    EXPECT_EQ(BASS_ErrorGetCode(), c.error);
  }
  EXPECT_TRUE(BASS_Mixer_ChannelRemove(source));
  EXPECT_FALSE(BASS_Mixer_ChannelRemove(source));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_TRUE(BASS_Mixer_StreamAddChannel(other, source, 0));
  ASSERT_TRUE(BASS_StreamFree(other));
  EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));  // a freed mixer lets its sources go

  EXPECT_EQ(BASS_Mixer_StreamCreate(48000, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
  EXPECT_EQ(BASS_Mixer_StreamCreate(48000, 2, BASS_SAMPLE_8BITS | BASS_SAMPLE_FLOAT), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
}

TEST_F(MixerTest, ReadsWhileOtherThreadsPutSeekAndFree) {
  HSTREAM mixer = Mixer();
  HSTREAM source = PushWith(44100, 2, 0, {});
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<uint8_t> piece = Sine({1000, 1000}, 44100, 0, 441);
    while (!done) {
      if (BASS_StreamPutData(source, piece.data(), DWORD(piece.size())) == kFail &&
          BASS_ErrorGetCode() == BASS_ERROR_HANDLE) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<long> frames_read{0};
  std::thread reader([&] {
    std::vector<float> out(2048);
    while (!done) {
      DWORD got = BASS_ChannelGetData(mixer, out.data(), 8192);
      ASSERT_NE(got, kFail);
      frames_read += got / 8;
    }
  });
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    BASS_ChannelSetPosition(source, 0, BASS_POS_BYTE);
  }
  ASSERT_TRUE(BASS_StreamFree(source));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  done = true;
  writer.join();
  reader.join();
  EXPECT_GT(frames_read.load(), 0);
  EXPECT_EQ(BASS_ChannelGetData(mixer, std::vector<float>(4).data(), 16), 0u);  // no source left
}

}  // namespace

namespace {

// A paused source gives its mixer nothing and keeps what it holds; a mixer whose sources are all
// paused stalls. Only sources in a mixer have mixer flags.
TEST_F(BassTest, PausedSourceKeepsItsDataWhileTheMixerStalls) {
  HSTREAM push = PushWith(48000, 2, 0, Sine({440, 440}, 48000, 0, 4800));
  HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, push, BASS_MIXER_CHAN_PAUSE));
  EXPECT_EQ(BASS_Mixer_ChannelFlags(push, 0, 0) & BASS_MIXER_CHAN_PAUSE, BASS_MIXER_CHAN_PAUSE);
  std::vector<float> buffer(2 * 4800);
  EXPECT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 100 * 8), 0u);
  EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STALLED);
  EXPECT_EQ(BASS_ChannelGetData(push, nullptr, BASS_DATA_AVAILABLE), 4800u * 4);

  EXPECT_EQ(BASS_Mixer_ChannelFlags(push, 0, BASS_MIXER_CHAN_PAUSE) & BASS_MIXER_CHAN_PAUSE, 0u);
  EXPECT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 100 * 8), 100u * 8);

  HSTREAM alone = PushWith(48000, 2, 0, {});
  EXPECT_EQ(BASS_Mixer_ChannelFlags(alone, BASS_MIXER_CHAN_PAUSE, BASS_MIXER_CHAN_PAUSE), kFail);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_EQ(BASS_Mixer_ChannelFlags(0x7FFFFFFF, 0, 0), kFail);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// Seconds between what was read of `channel` (`read` bytes) and its position.
double LagSeconds(DWORD channel, QWORD read, double bytes_per_second) {
  const QWORD position = BASS_ChannelGetPosition(channel, BASS_POS_BYTE);
  EXPECT_NE(position, ~QWORD{0}) << BASS_ErrorGetCode();
  return (double(read) - double(position)) / bytes_per_second;
}

// A channel's position is the position being heard: what was read, less what its readers hold. A
// source read through a mixer for an output holding 100 ms lags that much (and what the resampler
// holds); the mixer lags 100 ms. Read by the host itself, the mixer reports what was read.
TEST_F(BassTest, PositionsOfChannelsReadForAnOutputLagByWhatItHolds) {
  for (DWORD rate : {48000u, 44100u}) {
    SCOPED_TRACE(rate);
    const double push_rate = rate * 4.0;
    HSTREAM push = PushWith(rate, 2, 0, Sine({440, 440}, int(rate), 0, long(rate)));
    HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, push, 0));
    auto output = std::make_shared<bass_internal::PlaybackDelay>();
    std::vector<float> buffer(2 * 24000);
    {
      bass_internal::ReadingFor reading(*output);
      ASSERT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 24000 * 8), 24000u * 8);
    }
    const auto noted = std::chrono::steady_clock::now();
    output->Note(0.1, noted);
    const QWORD push_read = QWORD(rate) * 4 - BASS_ChannelGetData(push, nullptr, BASS_DATA_AVAILABLE);
    // What the output holds plays on from the note: a busy machine may take a few ms to ask.
    const auto held_now = [&] { return 0.1 - std::chrono::duration<double>(std::chrono::steady_clock::now() - noted).count(); };
    const double mixer_lag = LagSeconds(mixer, 24000 * 8, 48000 * 8.0);
    EXPECT_LE(mixer_lag, 0.1 + 0.002);
    EXPECT_GE(mixer_lag, held_now() - 0.002);
    const double push_lag = LagSeconds(push, push_read, push_rate);
    EXPECT_LE(push_lag, 0.1 + 0.003);
    EXPECT_GE(push_lag, held_now() - 0.003);
    // What the output holds plays out: the lag shrinks with time, down to nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const double held_before = std::max(held_now(), 0.0);
    const double played_out_lag = LagSeconds(mixer, 24000 * 8, 48000 * 8.0);
    EXPECT_LE(played_out_lag, held_before + 0.002);
    EXPECT_GE(played_out_lag, std::max(held_now(), 0.0) - 0.002);

    ASSERT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 4800 * 8), 4800u * 8);
    EXPECT_EQ(BASS_ChannelGetPosition(mixer, BASS_POS_BYTE), QWORD(28800) * 8);
    const QWORD push_read_now = QWORD(rate) * 4 - BASS_ChannelGetData(push, nullptr, BASS_DATA_AVAILABLE);
    EXPECT_NEAR(LagSeconds(push, push_read_now, push_rate), 0, 0.002);
    BASS_StreamFree(mixer);
    BASS_StreamFree(push);
  }
}

// An output that stops and keeps what it holds (a corked stream) leaves that unheard until it
// starts again: positions stand still with the sound while a host holds its output.
TEST(PlaybackDelayTest, WhatAHeldOutputHoldsStaysUnheardUntilItResumes) {
  using std::chrono::milliseconds;
  bass_internal::PlaybackDelay delay;
  const auto noted = std::chrono::steady_clock::now();
  delay.Note(0.1, noted);
  delay.Hold(noted + milliseconds(30));
  EXPECT_NEAR(delay.UnheardSeconds(noted + milliseconds(3000)), 0.07, 1e-9);
  delay.Resume(noted + milliseconds(3000));
  EXPECT_NEAR(delay.UnheardSeconds(noted + milliseconds(3050)), 0.02, 1e-9);
  EXPECT_EQ(delay.UnheardSeconds(noted + milliseconds(4000)), 0);
}

}  // namespace

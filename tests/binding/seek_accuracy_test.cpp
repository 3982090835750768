// Seeks on every common container and codec, as a host makes them: the add-on loaded by the host
// library, the file opened with BASS_StreamCreateFile, the position set with
// BASS_ChannelSetPosition, the audio read with BASS_ChannelGetData. After the seek the audio must be
// what the ffmpeg command line decodes continuously from the start, resampled to 48 kHz stereo, from
// the target on: no sample early or late, nothing missing at the start, nothing left of the old
// position. One row per format; the fixtures are made with the ffmpeg command line, some of them
// then cut or written through a pipe as recordings come. Every row also reads the whole file: the
// length reported is the length of the audio delivered, and that audio is the command line's decode
// placed on the file's clock (a late start and holes filled with silence).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "vidgraph.h"
#include "fixtures.h"
#include "host_reading.h"
#include "tone_analysis.h"

namespace {

constexpr int kRate = 48000;
constexpr double kTarget = 1.5;           // seconds
constexpr double kNearStart = 0.05;
constexpr long kHead = kRate / 20;        // the first 50 ms after the seek
constexpr long kCompared = kRate * 3 / 10;  // 300 ms compared in all
constexpr long kSearch = kRate / 5;       // lags searched: +-200 ms
// A rate converter restarts without history after a seek: its first outputs (half its filter, 16
// input samples) differ from those of the continuous conversion, by more than its rounding.
constexpr long kConverterStart = 48;

// Two chirps: unlike a steady tone a chirp matches itself at one lag only.
constexpr const char* kStereoChirp =
    "-f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*(900-150*t)*t)':s=RATE:d=4\"";
constexpr const char* kMonoChirp = "-f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*(200+300*t)*t)':s=RATE:d=4\"";
// The same chirp on all six channels, so that any standard downmix keeps its shape.
constexpr const char* kSurroundChirp =
    "-f lavfi -i \"aevalsrc=exprs='0.3*sin(2*PI*(200+300*t)*t)':c=5.1:s=RATE:d=4\"";

struct Format;
// Makes a fixture that the plain command line cannot: the path, or "" on failure.
using FixtureMaker = std::string (*)(const Format&);

struct Format {
  const char* name;   // also the fixture's name; its extension picks the container
  const char* audio;  // one of the chirps above
  int rate;           // the audio's own rate
  const char* options;
  bool picture;
  // Up- and downmixes may scale: the level is matched before comparing.
  bool scaled = false;
  FixtureMaker make = nullptr;  // null: picture, audio and options on one command line
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

// The row's chirp at its rate, lasting `seconds`.
std::string Chirp(const Format& format, int seconds) {
  std::string audio = format.audio;
  audio.replace(audio.find("RATE"), 4, std::to_string(format.rate));
  audio.replace(audio.find("d=4"), 3, "d=" + std::to_string(seconds));
  return audio;
}

std::string Picture(int seconds) {
  return "-f lavfi -i testsrc2=size=160x120:rate=25:duration=" + std::to_string(seconds) + " ";
}

constexpr const char* kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

// A recording whose sound starts 2 s after its picture.
std::string MakeLateAudio(const Format& format) {
  return vgtest::MakeMedia(format.name, Picture(6) + "-itsoffset 2 " + Chirp(format, 4) + " " + format.options);
}

// A fragmented MP4 with B-frames whose audio jumps 58.7 ms ahead after 1 s: one AAC frame lasts
// 80 ms in its timeline.
std::string MakeAudioHole(const Format& format) {
  return vgtest::MakeMedia(format.name, Picture(4) + Chirp(format, 4) +
                                            " -af \"asetpts='if(gte(T,1),PTS+0.0587/TB,PTS)'\" " + format.options +
                                            " -movflags frag_keyframe+empty_moov+default_base_moof -shortest");
}

// A WebM as browser recorders and live encoders write it: through a pipe, so without a duration
// in its header and without cues.
std::string MakeLiveWebm(const Format& format) {
  return vgtest::MakeFile(format.name, kFfmpeg + Picture(5) + Chirp(format, 5) + " " + format.options +
                                           " -shortest -f webm - > \"$out\"");
}

// The first `numerator`/`denominator` of an 8-second file's bytes, as a recording cut short leaves
// it: its header still states the whole length (an MP3's Xing frame count) or, in an MPEG-TS, the
// cut falls in the middle of a group of pictures.
template <int numerator, int denominator>
std::string MakeCutShort(const Format& format) {
  std::ostringstream script;
  script << kFfmpeg << (format.picture ? Picture(8) : "") << Chirp(format, 8) << " " << format.options
         << " -shortest -f " << (format.name[std::string(format.name).size() - 1] == '3' ? "mp3" : "mpegts")
         << " \"$out.whole\" && head -c $(( $(stat -c %s \"$out.whole\") * " << numerator << " / " << denominator
         << " )) \"$out.whole\" > \"$out\"; status=$?; rm -f \"$out.whole\"; exit $status";
  return vgtest::MakeFile(format.name, script.str());
}

const Format kFormats[] = {
    {"seek-mp3.mp3", kStereoChirp, 48000, "-c:a libmp3lame -b:a 192k", false},
    {"seek-mp3.flv", kStereoChirp, 44100, "-c:v flv1 -c:a libmp3lame -b:a 128k", true},
    {"seek-mp3.avi", kStereoChirp, 48000, "-c:v mpeg4 -c:a libmp3lame -b:a 192k", true},
    {"seek-opus.webm", kStereoChirp, 48000, "-c:v libvpx -deadline realtime -c:a libopus -b:a 128k", true},
    {"seek-opus.mkv", kStereoChirp, 48000, "-c:a libopus -b:a 128k", false},
    {"seek-vorbis.mkv", kStereoChirp, 48000, "-c:a libvorbis -q:a 6", false},
    {"seek-vorbis-mono.webm", kMonoChirp, 44100, "-c:a libvorbis -q:a 6", false, true},
    {"seek-pcm16.avi", kStereoChirp, 48000, "-c:v mpeg4 -c:a pcm_s16le", true},
    {"seek-pcm16-mono.avi", kMonoChirp, 44100, "-c:v mpeg4 -c:a pcm_s16le", true, true},
    {"seek-wmav2.asf", kStereoChirp, 44100, "-c:a wmav2 -b:a 192k", false},
    {"seek-flac24.flac", kStereoChirp, 96000, "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24", false},
    {"seek-aac.mp4", kStereoChirp, 48000, "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k", true},
    {"seek-aac.ts", kStereoChirp, 48000, "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k", true},
    {"seek-mp2.mpg", kStereoChirp, 48000, "-c:v mpeg2video -c:a mp2 -b:a 224k", true},
    {"seek-vorbis.ogv", kStereoChirp, 48000, "-c:v libtheora -c:a libvorbis -q:a 6", true},
    {"seek-ac3-51.mkv", kSurroundChirp, 48000, "-c:a ac3 -b:a 448k", false, true},
    {"seek-eac3.mp4", kStereoChirp, 48000, "-c:a eac3 -b:a 256k", false},
    {"seek-late-audio.mkv", kStereoChirp, 48000, "-c:v libx264 -pix_fmt yuv420p -c:a libvorbis -q:a 6", true, false,
     &MakeLateAudio},
    {"seek-audio-hole.mp4", kStereoChirp, 48000, "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k", true, false,
     &MakeAudioHole},
    {"seek-live.webm", kStereoChirp, 48000, "-c:v libvpx -deadline realtime -c:a libopus -b:a 128k", true, false,
     &MakeLiveWebm},
    {"seek-stale-xing.mp3", kStereoChirp, 44100, "-c:a libmp3lame -q:a 2", false, false, &MakeCutShort<11, 20>},
    {"seek-cut-gop.ts", kStereoChirp, 48000, "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k", true, false,
     &MakeCutShort<3, 5>},
};

std::string MakeFixture(const Format& format) {
  if (format.make) return format.make(format);
  return vgtest::MakeMedia(format.name,
                           (format.picture ? Picture(4) : "") + Chirp(format, 4) + " " + format.options + " -shortest");
}

class SeekAccuracy : public ::testing::TestWithParam<Format> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
    plugin_ = BASS_PluginLoad((vgtest::BinDir() + "/libvidgraph.so").c_str(), 0);
    ASSERT_NE(plugin_, 0u) << BASS_ErrorGetCode();
  }
  static void TearDownTestSuite() {
    BASS_PluginFree(plugin_);
    BASS_Free();
  }

  // Reads `frames` stereo float frames as the running graph delivers them; fewer when it ends.
  static std::vector<float> Read(HSTREAM stream, long frames) {
    return bindingtest::ReadFloatStereo(stream, size_t(frames), std::chrono::seconds(20));
  }

  static HPLUGIN plugin_;
};
HPLUGIN SeekAccuracy::plugin_ = 0;

// Scales `want` to the level that best matches `got`, as a downmix of other coefficients would give.
void MatchLevel(const std::vector<float>& got, std::vector<float>* want) {
  double cross = 0, power = 0;
  for (size_t i = 0; i < got.size() && i < want->size(); ++i) cross += got[i] * (*want)[i], power += (*want)[i] * (*want)[i];
  const float gain = power > 0 ? float(cross / power) : 1.0f;
  for (float& sample : *want) sample *= gain;
}

// What `got` (one channel, read from `from` seconds on) is against the reference decode.
struct Match {
  long lag = 0;
  double head_difference = 0;  // over the first 50 ms, at lag 0
  double rest_difference = 0;  // over the rest, at lag 0
};

Match Compare(std::vector<float> got, const std::vector<float>& reference, double from, const Format& format) {
  Match match;
  const long offset = std::lround(from * kRate);
  std::vector<float> want(reference.begin() + std::min<long>(offset, long(reference.size())), reference.end());
  got.resize(std::min(got.size(), size_t(kCompared)));
  // Silence (audio that starts late) aligns at any lag: there the samples alone must agree.
  want.resize(std::min(want.size(), got.size() + size_t(kSearch)));
  if (vgtest::Rms(want) > 1e-3) match.lag = vgtest::BestLag(got, want, kSearch);
  if (format.scaled) MatchLevel(got, &want);
  want.resize(std::min(want.size(), got.size()));
  const long head_from = from > 0 && format.rate != kRate ? kConverterStart : 0;
  std::vector<float> head_got(got.begin() + head_from, got.begin() + std::min<long>(kHead, long(got.size())));
  std::vector<float> rest_got(got.begin() + std::min<long>(kHead, long(got.size())), got.end());
  std::vector<float> rest_want(want.begin() + std::min<long>(kHead, long(want.size())), want.end());
  match.head_difference = vgtest::MaxDifference(head_got, want, head_from);
  match.rest_difference = vgtest::MaxDifference(rest_got, rest_want, 0);
  return match;
}

TEST_P(SeekAccuracy, AudioAfterASeekIsTheContinuousDecodeFromTheTarget) {
  const Format& format = GetParam();
  const std::string path = MakeFixture(format);
  ASSERT_FALSE(path.empty());
  const std::vector<float> reference = vgtest::Channel(vgtest::DecodeAudioF32(path, kRate, 2), 2, 0);
  ASSERT_GT(reference.size(), size_t(kRate * 3));

  HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);

  struct Step {
    const char* what;
    double from;
  };
  // The last seek lands closer to the start than a decoder's pre-roll: the codec's initial padding
  // is cut there as it is at the start.
  for (const Step& step : {Step{"from the start", 0.0}, Step{"after the seek", kTarget}, Step{"near the start", kNearStart}}) {
    SCOPED_TRACE(step.what);
    if (step.from > 0) {
      ASSERT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, step.from), BASS_POS_BYTE));
    }
    std::vector<float> got = vgtest::Channel(Read(stream, kCompared), 2, 0);
    ASSERT_EQ(got.size(), size_t(kCompared));
    Match match = Compare(got, reference, step.from, format);
    std::printf("%-24s %-15s lag %5ld  first 50 ms %.5f  later %.5f\n", format.name, step.what, match.lag,
                match.head_difference, match.rest_difference);
    EXPECT_LE(std::abs(match.lag), 1) << "the audio is " << match.lag << " samples away from the target";
    // The sample rate converter rounds; a lost or repeated sample, a gap or old audio is far more.
    EXPECT_LT(match.head_difference, 0.002);
    EXPECT_LT(match.rest_difference, 0.002);
  }
  EXPECT_TRUE(BASS_StreamFree(stream));
}

// Signal-to-noise ratio of `got` against `want` over their overlap, in dB.
double SnrDb(const std::vector<float>& got, const std::vector<float>& want) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    signal += double(want[i]) * want[i];
    noise += double(got[i] - want[i]) * (got[i] - want[i]);
  }
  return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

// The lag of `got` against `want` over half a second from the middle of the file, where every
// fixture has sound, searched +-50 ms: it names an offset of the whole decode, which the SNR over the
// whole file then confirms. Searching the whole file would cost seconds a row (far more under the
// sanitizers) and catch nothing more.
long LagInTheMiddle(const std::vector<float>& got, const std::vector<float>& want) {
  constexpr long kWindow = kRate / 2;
  constexpr long kLags = kRate / 20;
  const long from = std::max(0L, long(std::min(got.size(), want.size())) / 2 - kWindow / 2);
  const auto window = [from](const std::vector<float>& all) {
    const long begin = std::min(from, long(all.size()));
    const long end = std::min(from + kWindow, long(all.size()));
    return std::vector<float>(all.begin() + begin, all.begin() + end);
  };
  return vgtest::BestLag(window(got), window(want), kLags);
}

TEST_P(SeekAccuracy, ReadingToTheEndGivesTheReportedLengthOfTheDecodeOnTheFilesClock) {
  const Format& format = GetParam();
  const std::string path = MakeFixture(format);
  ASSERT_FALSE(path.empty());
  const std::vector<float> reference = vgtest::Channel(vgtest::DecodeAudioF32(path, kRate, 2), 2, 0);
  ASSERT_GT(reference.size(), size_t(kRate * 3));
  // One codec frame of the longest kind in the table (2048 samples), at the output rate, and the
  // millisecond to which some containers round their stamps.
  const long one_frame = 2048L * kRate / format.rate + kRate / 1000;

  HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  const long length = long(BASS_ChannelGetLength(stream, BASS_POS_BYTE) / (2 * sizeof(float)));
  EXPECT_NEAR(length, long(reference.size()), one_frame) << "length reported against the full decode";
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);

  std::vector<float> got = vgtest::Channel(Read(stream, long(reference.size()) + 4 * one_frame), 2, 0);
  float sample[2];
  EXPECT_EQ(BASS_ChannelGetData(stream, sample, sizeof sample), 0xFFFFFFFFu) << "the stream did not end";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
  EXPECT_NEAR(long(got.size()), length, one_frame) << "audio delivered against the length reported";

  std::vector<float> want = reference;
  if (format.scaled) MatchLevel(got, &want);
  const long lag = LagInTheMiddle(got, want);
  const double snr = SnrDb(got, want);
  std::printf("%-24s whole file: %ld of %zu samples, length %ld, lag %ld, SNR %.1f dB\n", format.name,
              long(got.size()), reference.size(), length, lag, snr);
  EXPECT_LE(std::abs(lag), 1);
  EXPECT_GE(snr, 40.0);
  EXPECT_TRUE(BASS_StreamFree(stream));
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekAccuracy, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& row) {
                           std::string label = row.param.name;
                           for (char& c : label)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return label;
                         });

}  // namespace

// The media files the source tests and benchmarks play, made with the ffmpeg command line, and
// reference decodes of them by the same command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vgtest {

struct ExpectedAudio {
  int rate;
  int channels;
  int bits;  // of the decoded samples: 8, 16 or 32
  bool is_float;
};

struct ExpectedVideo {
  int width;
  int height;
};

struct SourceFixture {
  std::string file;
  std::string ffmpeg_arguments;
  std::vector<ExpectedVideo> video;  // in stream order
  std::vector<ExpectedAudio> audio;  // in stream order
};

inline void PrintTo(const SourceFixture& fixture, std::ostream* out) { *out << fixture.file; }

// mp4 (H.264 + AAC), mkv (VP9 + Opus + 5.1 AC-3), avi (MPEG-4 + MP3 + 8-bit PCM 22050 Hz mono),
// mov (H.264 + 16-bit PCM), flv (FLV1 + MP3), audio only (Vorbis), video only (H.264), Ogg
// (Theora + Vorbis), WebM (VP8 + Opus), MPEG-TS (H.264 + AAC) and MPEG-PS (H.264 + AC-3), whose
// demuxers seek by time stamp, a plain MP3 (no index: seeks read packets), a Matroska file whose
// sound starts a second after its picture and a fragmented MP4 with a hole in its audio timeline.
// Three seconds each, key frames every second.
const std::vector<SourceFixture>& SourceFixtures();

// Path of the fixture, made on first use.
std::string MakeSourceFixture(const SourceFixture& fixture);

// A raw MP3 stream whose sample rate and channel count change after its first second.
std::string MakeFormatChangeFixture();

// The command line's decode of audio stream `audio_index`, at its own rate and channel count, as
// interleaved float, on the file's clock (kFileClockFilter).
std::vector<float> ReferenceAudio(const std::string& path, int audio_index);

}  // namespace vgtest

/*
 * Makes the media files that the source engine tests play, and the reference sound they compare
 * with, by running command-line tools. A table pairs each file's ffmpeg arguments with the stream
 * formats expected of it, so one entry drives both the encoding and the checks. The path of a made
 * file goes to the engine and to a separate ffmpeg decode, whose floats must match the engine's.
 * One more file, joined from two encodes, covers a format change in mid-stream.
 */
#include "source_fixtures.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "fixtures.h"

namespace vgtest {
namespace {

// The trailing space keeps these options apart from the text appended to them.
const char* kPicture30 = "-f lavfi -i testsrc2=size=320x240:rate=30 ";
const char* kPicture25 = "-f lavfi -i testsrc2=size=320x240:rate=25 ";

}  // namespace

// Tests also pick entries by position: 0 must stay the MP4 with video, then 44100 Hz stereo sound,
// and 1 the MKV with one video and two audio streams. File names must still differ once
// punctuation becomes '_', as they name the parameterized tests.
const std::vector<SourceFixture>& SourceFixtures() {
  // Audio is listed in stream order as {rate, channels, bits, is_float}. Keep pictures at 3 s and
  // 25 or 30 per second: the tests accept 74 to 91 of them (3 * 25 = 75, 3 * 30 = 90) and seek to
  // 1.5 s, midway between key frames a second apart.
  static const std::vector<SourceFixture> fixtures = {
      {"src_h264_aac.mp4",
       std::string(kPicture30) +
           "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -preset ultrafast -g 30 "
           "-pix_fmt yuv420p -c:a aac -ac 2",
       {{320, 240}},
       {{44100, 2, 32, true}}},
      {"src_vp9_opus_ac3.mkv",
       std::string(kPicture25) +
           "-f lavfi -i sine=frequency=440:sample_rate=48000 "
           "-f lavfi -i aevalsrc=0.3*sin(300*2*PI*t)|0.3*sin(400*2*PI*t)|0.3*sin(500*2*PI*t)|"
           "0.3*sin(60*2*PI*t)|0.3*sin(600*2*PI*t)|0.3*sin(700*2*PI*t):s=48000:c=5.1 "
           "-t 3 -map 0:v -map 1:a -map 2:a -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 "
           "-c:a:0 libopus -c:a:1 ac3",
       {{320, 240}},
       {{48000, 1, 32, true}, {48000, 6, 32, true}}},
      {"src_mpeg4_mp3_u8.avi",
       std::string(kPicture25) +
           "-f lavfi -i sine=frequency=440:sample_rate=44100 -f lavfi -i sine=frequency=330:sample_rate=22050 "
           "-t 3 -map 0:v -map 1:a -map 2:a -c:v mpeg4 -g 25 -c:a:0 libmp3lame -c:a:1 pcm_u8",
       {{320, 240}},
       {{44100, 1, 32, true}, {22050, 1, 8, false}}},
      {"src_h264_s16.mov",
       std::string(kPicture30) +
           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -preset ultrafast -g 30 "
           "-pix_fmt yuv420p -c:a pcm_s16le -ac 2",
       {{320, 240}},
       {{48000, 2, 16, false}}},
      {"src_flv1_mp3.flv",
       std::string(kPicture25) +
           "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v flv1 -g 25 -c:a libmp3lame",
       {{320, 240}},
       {{44100, 1, 32, true}}},
      {"src_audio_only.ogg", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -ac 2 -c:a libvorbis",
       {},
       {{44100, 2, 32, true}}},
      {"src_video_only.mp4",
       std::string(kPicture30) + "-t 3 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p",
       {{320, 240}},
       {}},
      {"src_theora_vorbis.ogv",
       std::string(kPicture25) +
           "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libtheora -g 25 -c:a libvorbis -ac 2",
       {{320, 240}},
       {{44100, 2, 32, true}}},
      {"src_vp8_opus.webm",
       std::string(kPicture25) +
           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:v libvpx -deadline realtime -g 25 "
           "-c:a libopus -ac 2",
       {{320, 240}},
       {{48000, 2, 32, true}}},
      // Neither container has an index: the demuxer seeks by time stamp and may land between key frames.
      {"src_h264_aac.ts",
       std::string(kPicture30) +
           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -preset veryfast -g 30 "
           "-pix_fmt yuv420p -c:a aac -ac 2",
       {{320, 240}},
       {{48000, 2, 32, true}}},
      {"src_h264_ac3.mpg",
       std::string(kPicture25) +
           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -preset veryfast -g 25 "
           "-pix_fmt yuv420p -c:a ac3 -ac 2",
       {{320, 240}},
       {{48000, 2, 32, true}}},
      {"src_audio_only.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -ac 2 -c:a libmp3lame",
       {},
       {{44100, 2, 32, true}}},
      // Sound that starts a second after the picture: it starts with silence.
      {"src_late_audio.mkv",
       std::string(kPicture25) +
           "-itsoffset 1 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:v libvpx -deadline realtime "
           "-g 25 -c:a libvorbis -ac 2",
       {{320, 240}},
       {{48000, 2, 32, true}}},
      // A fragmented MP4 whose audio timeline jumps 58.7 ms ahead after a second: the hole is silence.
      {"src_audio_hole.mp4",
       std::string(kPicture30) +
           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -af asetpts='if(gte(T,1),PTS+0.0587/TB,PTS)' "
           "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -ac 2 "
           "-movflags frag_keyframe+empty_moov+default_base_moof",
       {{320, 240}},
       {{48000, 2, 32, true}}},
  };
  return fixtures;
}

// Arguments are split at every space, so no single one may contain a space.
std::string MakeSourceFixture(const SourceFixture& fixture) {
  // lavfi graphs carry '|' and ';': quote the graph arguments for the shell.
  std::string arguments;
  size_t at = 0;
  while (at < fixture.ffmpeg_arguments.size()) {
    size_t end = fixture.ffmpeg_arguments.find(' ', at);
    if (end == std::string::npos) end = fixture.ffmpeg_arguments.size();
    std::string word = fixture.ffmpeg_arguments.substr(at, end - at);
    // Other characters special to the shell would pass unquoted. The single quotes inside the
    // asetpts word are for ffmpeg, which would otherwise split the graph at its commas.
    arguments += (word.find_first_of("|;()*") != std::string::npos ? Quote(word) : word) + " ";
    // After the last word this is size + 1, which ends the loop.
    at = end + 1;
  }
  return MakeMedia(fixture.file, arguments);
}

// Each MP3 frame header carries its own rate and channel mode, so the joined bytes read as one
// stream going from 44100 Hz mono to 22050 Hz stereo. Leaving out the Xing frame and ID3v2 tag
// lets the second part begin directly with sound.
std::string MakeFormatChangeFixture() {
  std::string first = MakeMedia("src_change_part1.mp3",
                                "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 1 -write_xing 0 -id3v2_version 0");
  std::string second = MakeMedia("src_change_part2.mp3",
                                 "-f lavfi -i sine=frequency=660:sample_rate=22050 -t 1 -ac 2 -write_xing 0 -id3v2_version 0");
  std::filesystem::path joined = std::filesystem::path(FixtureDir()) / "src_format_change.mp3";
  // An existing file is reused: delete it after changing the arguments above.
  if (!std::filesystem::exists(joined)) {
    // Renaming only when cat has ended keeps an interrupted run from leaving a partial file that
    // the check above would accept.
    std::filesystem::path temporary = joined;
    temporary += ".part";
    RunCommand("cat " + Quote(first) + " " + Quote(second) + " > " + Quote(temporary));
    std::filesystem::rename(temporary, joined);
  }
  return joined;
}

// The index counts audio streams only, so 0 is the first one even when video precedes it. The
// result is empty if the pipe fails to open or nothing is decoded.
std::vector<float> ReferenceAudio(const std::string& path, int audio_index) {
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) + " -map 0:a:" +
                        std::to_string(audio_index) + " -af " + kFileClockFilter + " -f f32le -acodec pcm_f32le - 2>/dev/null";
  // pclose also waits for ffmpeg to exit; unique_ptr skips it on null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<float> samples;
  if (!pipe) return samples;
  // A chunk may end inside a sample frame (16384 is not a multiple of 6 channels), which is
  // harmless because chunks are appended in order.
  float chunk[16384];
  size_t got;
  while ((got = fread(chunk, sizeof(float), 16384, pipe.get())) > 0) samples.insert(samples.end(), chunk, chunk + got);
  return samples;
}

}  // namespace vgtest

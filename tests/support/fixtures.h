// Fixture media and commands for tests.
// Fixture files are made with the ffmpeg command line the first time a test asks for them and kept
// in the build tree (VG_FIXTURE_DIR), so binaries never enter the repository. Callable from any
// test thread; two processes asking for the same fixture at once each write a temporary file and
// rename it into place, so neither sees a half-written file.
#pragma once

#include <string>
#include <vector>

namespace vgtest {

// Runs a shell command; returns its exit status (-1 when it could not run). Output goes to *output
// when given, else to the test log.
int RunCommand(const std::string& command, std::string* output = nullptr);

// `text` as one word of a shell command.
std::string Quote(const std::string& text);

// Folder of the built libraries and programs (build/bin).
std::string BinDir();

// Folder where fixtures are kept; created on first use.
std::string FixtureDir();

// Returns the path of fixture `file_name` (its extension picks the container), making it with
// `ffmpeg -y <ffmpeg_inputs_and_options> <path>` when it does not exist yet. Fails the calling test
// (ADD_FAILURE) and returns "" when ffmpeg fails.
std::string MakeMedia(const std::string& file_name, const std::string& ffmpeg_inputs_and_options);

// Returns the path of fixture `file_name`, making it with the shell `script` when it does not exist
// yet: the script writes the file to "$out" (for media that the ffmpeg command line writes through
// a pipe, or that is cut or patched afterwards). Fails the calling test and returns "" when the
// script fails.
std::string MakeFile(const std::string& file_name, const std::string& script);

// Duration of a media file in seconds as ffprobe reports it; -1 when ffprobe fails.
double ProbeDurationSeconds(const std::string& path);

// The ffmpeg command line's audio filter that puts decoded audio on the file's clock: from the file's
// time 0, with a late start and every hole in the timeline of 20 ms or more filled with silence,
// and overlaps dropped.
inline constexpr const char* kFileClockFilter = "aresample=async=1:min_hard_comp=0.02:first_pts=0";

// Decodes the first audio stream of `path` with the ffmpeg command line to interleaved float
// samples at `rate` Hz with `channels` channels, on the file's clock (kFileClockFilter). Empty on
// failure.
std::vector<float> DecodeAudioF32(const std::string& path, int rate, int channels);

}  // namespace vgtest

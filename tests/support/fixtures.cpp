/*
 * Builds media fixtures with shell commands and reads them back through ffprobe and ffmpeg.
 * MakeMedia wraps its options in an ffmpeg script for MakeFile, which returns an existing file at
 * once and otherwise has RunCommand write a temporary one, then renames it. Paths go through Quote
 * before they reach the shell.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace vgtest {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset.
  return value && *value ? value : fallback;
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
    // and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

int RunCommand(const std::string& command, std::string* output) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return -1;
  std::string text;
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) text.append(chunk.data(), got);
  // release() gives up ownership first, so the deleter does not close the stream again; this
  // explicit call is what yields the status.
  int status = pclose(pipe.release());
  if (output) *output = text;
  // A shell ended by a signal has no exit code and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BinDir() { return EnvOr("VG_BIN_DIR", "build/bin"); }

std::string FixtureDir() {
  std::string dir = EnvOr("VG_FIXTURE_DIR", std::filesystem::temp_directory_path() / "vg-fixtures");
  std::filesystem::create_directories(dir);
  return dir;
}

std::string MakeFile(const std::string& file_name, const std::string& script) {
  std::filesystem::path path = std::filesystem::path(FixtureDir()) / file_name;
  if (std::filesystem::exists(path)) return path;
  std::filesystem::path temporary = path;
  // The extension stays last because ffmpeg picks the container from it, and the folder stays the
  // same so that the rename needs no copy.
  temporary.replace_filename(".tmp-" + std::to_string(getpid()) + "-" + file_name);
  std::string log;
  int status = RunCommand("out=" + Quote(temporary) + "; " + script, &log);
  if (status != 0 || !std::filesystem::exists(temporary)) {
    ADD_FAILURE() << "could not make " << file_name << ": " << log;
    std::filesystem::remove(temporary);
    return "";
  }
  std::filesystem::rename(temporary, path);
  return path;
}

std::string MakeMedia(const std::string& file_name, const std::string& ffmpeg_inputs_and_options) {
  return MakeFile(file_name, "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpeg_inputs_and_options + " \"$out\"");
}

double ProbeDurationSeconds(const std::string& path) {
  std::string text;
  if (RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(path), &text) != 0)
    return -1;
  return std::atof(text.c_str());
}

std::vector<float> DecodeAudioF32(const std::string& path, int rate, int channels) {
  std::string raw;
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + Quote(path) +
                        " -map 0:a:0 -af " + kFileClockFilter + " -f f32le -acodec pcm_f32le -ar " + std::to_string(rate) + " -ac " +
                        std::to_string(channels) + " - 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::array<char, 65536> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) raw.append(chunk.data(), got);
  // The division rounds down, so the bytes of an incomplete last sample are dropped: 10 bytes give
  // 2 floats.
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace vgtest

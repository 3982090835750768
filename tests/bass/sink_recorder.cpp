/*
 * Captures what a test plays by running parec on the sink's monitor as a child process whose
 * standard output goes to a scratch file. The constructor starts the child, and Stop blocks until
 * it has exited before reading the file back as floats. The destructor goes through Stop too, so
 * the child is reaped before its file is removed. The sink's format is looked up separately, in
 * the list that pactl prints.
 */
#include "sink_recorder.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.h"

extern char** environ;

namespace basstest {

std::string TestSink() {
  const char* sink = std::getenv("PULSE_SINK");
  return sink && *sink ? sink : "";
}

// Writes the outputs only once a line carries the name; false also when pactl fails or either
// number parses to zero.
bool SinkFormat(const std::string& sink, int* rate, int* channels) {
  std::string listing;
  if (vgtest::RunCommand("pactl list short sinks", &listing) != 0) return false;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, name, driver, format, chans, hz;
    fields >> index >> name >> driver >> format >> chans >> hz;
    if (name != sink) continue;
    *channels = std::atoi(chans.c_str());  // "2ch"
    *rate = std::atoi(hz.c_str());         // "48000Hz"
    return *rate > 0 && *channels > 0;
  }
  return false;
}

SinkRecorder::SinkRecorder(int rate, int channels, double seconds) {
  // One path per process, so only one recorder may be alive in it at a time.
  path_ = vgtest::FixtureDir() + "/record-" + std::to_string(getpid()) + ".f32";
  std::string device = "--device=" + TestSink() + ".monitor";
  std::string format = "--format=float32le";
  std::string rate_arg = "--rate=" + std::to_string(rate);
  std::string channels_arg = "--channels=" + std::to_string(channels);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // timeout ends parec after the given time, so the recording needs no signal from here. The
  // recorder runs at a real-time priority where that is allowed, so that a busy machine does not
  // starve the measuring instrument (chrt falls back to running it as it is otherwise).
  std::string duration = std::to_string(seconds);
  // The "sh" after the script becomes $0, so "$@" starts at timeout.
  const char* argv[] = {"sh", "-c", "chrt -f 5 true 2>/dev/null && exec chrt -f 5 \"$@\" || exec \"$@\"", "sh",
                        "timeout", duration.c_str(), "parec", device.c_str(), format.c_str(), rate_arg.c_str(), channels_arg.c_str(),
                        "--raw", "--latency-msec=10", nullptr};
  if (posix_spawnp(&pid_, "sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

SinkRecorder::~SinkRecorder() {
  Stop();
  std::filesystem::remove(path_);
}

std::vector<float> SinkRecorder::Stop() {
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::ifstream in(path_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops an incomplete last sample: 4098 bytes give 1024 floats.
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

}  // namespace basstest

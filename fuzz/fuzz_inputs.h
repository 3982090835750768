// What the fuzz targets do with one input, shared with the test that replays the inputs kept in
// fuzz/regressions. Each function takes the bytes as the contents of a media file and runs them
// through one path with bounded reads and a bounded wall time, so one input can neither hang the
// fuzzer nor make it wait for a graph that plays in real time.
//
// Threads: one input at a time, from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vgfuzz {

// A memory-backed file holding `size` bytes, removed again when this goes; path() opens it by name.
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// FFmpeg's complaints about damaged input would drown the fuzzer's own report.
void QuietFfmpeg();

// The file source alone: load, run every stream into sinks that take a bounded number of samples
// and write pictures in each layout, seek to the middle, run again, stop.
void FeedSource(const uint8_t* data, size_t size);

// The host's path: the host library opens the input as a decoding stream through the add-on, runs
// the graph, reads a little, seeks, reads again and frees the stream. SetUpHost loads the add-on
// (`addon_path`) into a host library started on the no-sound device; false when that fails.
bool SetUpHost(const std::string& addon_path);
void FeedHost(const uint8_t* data, size_t size);

}  // namespace vgfuzz

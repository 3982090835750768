// Records the test sink's monitor ("$PULSE_SINK.monitor") with parec for a given time while a test
// plays into the sink, and hands back the recording as interleaved floats. The parec process is
// started in the constructor and ends by itself after that time; Stop waits for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace basstest {

class SinkRecorder {
 public:
  SinkRecorder(int rate, int channels, double seconds);
  ~SinkRecorder();
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  bool running() const { return pid_ > 0; }
  // Waits for the recording to end and returns it.
  std::vector<float> Stop();

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// The sink the tests play into ($PULSE_SINK), and its rate and channel count as the server reports.
std::string TestSink();
bool SinkFormat(const std::string& sink, int* rate, int* channels);

}  // namespace basstest

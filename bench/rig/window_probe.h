// Windows that players under test paint into, and a thread that reads their pixels back through
// MIT-SHM as fast as a person's eye would need, noting on the monotonic clock each change of what
// they show: flash or not, and the frame number that the clip's code strip carries.
//
// Threads: the thread that opens the probe calls everything; between Start and Stop the polling
// thread alone uses the X connection (Clear and window ids may not be used meanwhile).
#pragma once

#include <xcb/xcb.h>
#include <xcb/shm.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rig {

// What a window showed from `ns` on, until the next sighting of the same window.
struct Sighting {
  int64_t ns = 0;
  int frame = -1;      // frame number from the code strip; -1 while the strip is all black
  bool flash = false;  // the picture's middle is white
};

class WindowProbe {
 public:
  // Connects to $DISPLAY and maps `count` black windows of width x height side by side (they never
  // overlap, so every pixel read is what was painted). Null with *error set on failure.
  static std::unique_ptr<WindowProbe> Open(int count, int width, int height, std::string* error);
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;

  int count() const { return int(windows_.size()); }
  uint32_t window(int index) const { return windows_[index]; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Paints every window black again and waits until the server has done it.
  void Clear();
  // Starts polling; Stop ends it and returns each window's sightings in time order.
  void Start();
  std::vector<std::vector<Sighting>> Stop();

 private:
  WindowProbe(xcb_connection_t* connection, int width, int height);
  bool MapWindows(int count, std::string* error);
  bool AttachSharedMemory(std::string* error);
  void Poll();
  // Requests the two rows of every window (the middle row for the flash, the code strip's row) into
  // shared memory; then reads what each shows.
  bool ReadAll(std::vector<Sighting>* now);
  Sighting Decode(const uint32_t* middle_row, const uint32_t* code_row) const;

  xcb_connection_t* const connection_;
  const int width_;
  const int height_;
  std::vector<uint32_t> windows_;
  xcb_shm_seg_t segment_ = 0;
  int shm_id_ = -1;
  uint32_t* pixels_ = nullptr;  // two rows per window

  std::thread poller_;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<Sighting>> sightings_;  // written by the polling thread until it is joined
};

}  // namespace rig

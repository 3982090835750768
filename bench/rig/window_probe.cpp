/*
 * Maps windows for players to paint into, then samples two pixel rows of each from a polling
 * thread and keeps a sighting whenever the decoded frame number or flash changes. Open creates the
 * windows before the shared memory, because the segment's size follows from their number. Start
 * launches Poll, which goes through ReadAll and Decode on each round; Stop joins that thread and
 * hands over what it gathered, so it needs a Start before it.
 */
#include "window_probe.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "clip.h"
#include "mono_clock.h"

namespace rig {
namespace {

// A millisecond between reads: a 30 fps picture is seen within a thirtieth of its time, and the
// rig leaves the machine's cores to the players it measures.
constexpr auto kPollInterval = std::chrono::microseconds(1000);

// Plain mean of the three colour bytes, 0 to 255; the top byte of the pixel is ignored.
int Luma(uint32_t pixel) { return (((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff)) / 3; }

// The server handles a connection's requests in order, so once this reply is back, those sent
// earlier have been processed. The reply itself is of no interest.
void Sync(xcb_connection_t* connection) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

WindowProbe::WindowProbe(xcb_connection_t* connection, int width, int height)
    : connection_(connection), width_(width), height_(height) {}

std::unique_ptr<WindowProbe> WindowProbe::Open(int count, int width, int height, std::string* error) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even when it fails, and that object still has to be
  // disconnected.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    *error = "no X display reachable (DISPLAY)";
    return nullptr;
  }
  std::unique_ptr<WindowProbe> probe(new WindowProbe(connection, width, height));
  // On failure the destructor cleans up whatever was made so far, which is why it checks the
  // poller, segment and mapping first.
  if (!probe->MapWindows(count, error) || !probe->AttachSharedMemory(error)) return nullptr;
  return probe;
}

WindowProbe::~WindowProbe() {
  if (poller_.joinable()) Stop();
  if (segment_) xcb_shm_detach(connection_, segment_);
  for (uint32_t window : windows_) xcb_destroy_window(connection_, window);
  // Waits until the server has let go of the segment and the windows before the local mapping and
  // the connection are dropped.
  Sync(connection_);
  if (pixels_) shmdt(pixels_);
  xcb_disconnect(connection_);
}

bool WindowProbe::MapWindows(int count, std::string* error) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const int columns = std::max(1, screen->width_in_pixels / width_);
  // Rows are rounded up: four windows 640 wide on a 1920 wide screen make 3 columns and (4 + 2) /
  // 3 = 2 rows.
  if ((count + columns - 1) / columns * height_ > screen->height_in_pixels) {
    *error = "the screen is too small for the windows";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t window = xcb_generate_id(connection_);
    // In the order of the mask bits, as X requires: the background pixel, then override-redirect,
    // which keeps a window manager from moving or framing the windows.
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(i % columns * width_),
                      int16_t(i / columns * height_), uint16_t(width_), uint16_t(height_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    windows_.push_back(window);
  }
  Sync(connection_);
  return true;
}

bool WindowProbe::AttachSharedMemory(std::string* error) {
  // Two rows of 4-byte pixels per window: two windows 640 wide need 10240 bytes.
  const size_t bytes = windows_.size() * 2 * width_ * sizeof(uint32_t);
  shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_id_ < 0) {
    *error = "no shared memory segment";
    return false;
  }
  void* address = shmat(shm_id_, nullptr, 0);
  // Marked for removal at once: it goes away with its last user, whatever way the rig ends.
  shmctl(shm_id_, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) {
    *error = "shared memory could not be mapped";
    return false;
  }
  pixels_ = static_cast<uint32_t*>(address);
  segment_ = xcb_generate_id(connection_);
  xcb_generic_error_t* x_error =
      xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, uint32_t(shm_id_), 0));
  if (x_error) {
    free(x_error);
    // Zero tells the destructor that there is nothing to detach.
    segment_ = 0;
    *error = "the X server refused MIT-SHM";
    return false;
  }
  return true;
}

void WindowProbe::Clear() {
  // A width and height of 0 reach to the window's far edges, and the area is filled with the black
  // background.
  for (uint32_t window : windows_) xcb_clear_area(connection_, 0, window, 0, 0, 0, 0);
  Sync(connection_);
}

void WindowProbe::Start() {
  stop_ = false;
  // Sized before the thread starts, since Poll indexes it by window.
  sightings_.assign(windows_.size(), {});
  poller_ = std::thread([this] { Poll(); });
}

std::vector<std::vector<Sighting>> WindowProbe::Stop() {
  stop_ = true;
  poller_.join();
  return std::move(sightings_);
}

// A change seen by one read happened between the previous read and this one: it is dated midway.
void WindowProbe::Poll() {
  // Starts as frame -1 without a flash, so a window that is still black yields no sighting until
  // something is painted.
  std::vector<Sighting> shown(windows_.size());
  int64_t previous_ns = MonotonicNs();
  while (!stop_) {
    const int64_t read_ns = MonotonicNs();
    std::vector<Sighting> now;
    // A failed read, such as a lost connection, ends the polling; Stop still returns the sightings
    // made until then.
    if (!ReadAll(&now)) break;
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i].frame == shown[i].frame && now[i].flash == shown[i].flash) continue;
      // Reads begun at 10.0 and 11.2 ms date the change at 10.6 ms.
      now[i].ns = (previous_ns + read_ns) / 2;
      sightings_[i].push_back(now[i]);
      shown[i] = now[i];
    }
    previous_ns = read_ns;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool WindowProbe::ReadAll(std::vector<Sighting>* now) {
  const int rows[] = {height_ / 3, height_ * 15 / 16};  // the middle of the flash; the code strip
  // All requests go out before the first reply is awaited, so the windows are read close together
  // and the waits do not add up.
  std::vector<xcb_shm_get_image_cookie_t> cookies;
  for (size_t i = 0; i < windows_.size(); ++i) {
    for (int r = 0; r < 2; ++r) {
      // Byte offset of the row: at a width of 640, the code row of window 1 starts at (1 * 2 + 1)
      // * 640 * 4 = 7680. ReadAll's decoding loop below must use the same layout.
      const uint32_t offset = uint32_t((i * 2 + r) * width_ * sizeof(uint32_t));
      cookies.push_back(xcb_shm_get_image(connection_, windows_[i], 0, int16_t(rows[r]), uint16_t(width_), 1, ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, offset));
    }
  }
  bool all_read = true;
  // Goes on after a failure so that every reply is collected and freed. The pixels are valid only
  // once the replies are in.
  for (xcb_shm_get_image_cookie_t cookie : cookies) {
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection_, cookie, nullptr);
    all_read = all_read && reply != nullptr;
    free(reply);
  }
  if (!all_read) return false;
  for (size_t i = 0; i < windows_.size(); ++i) {
    now->push_back(Decode(pixels_ + i * 2 * width_, pixels_ + (i * 2 + 1) * width_));
  }
  return true;
}

Sighting WindowProbe::Decode(const uint32_t* middle_row, const uint32_t* code_row) const {
  Sighting seen;
  int luma_sum = 0, count = 0;
  // Every fourth pixel of the middle quarter: at a width of 640, x runs from 240 to 396, 40
  // samples in all.
  for (int x = width_ * 3 / 8; x < width_ * 5 / 8; x += 4, ++count) luma_sum += Luma(middle_row[x]);
  seen.flash = luma_sum > 128 * count;
  int code = 0;
  for (int bit = 0; bit < kCodeBits; ++bit) {
    // The centre of the bit's cell, farthest from blurred edges. Bit 0 is the leftmost and the
    // lowest.
    const int x = (2 * bit + 1) * width_ / (2 * kCodeBits);
    if (Luma(code_row[x]) > 128) code |= 1 << bit;
  }
  // The strip carries the frame number plus one, so that frame 0 (code 1) differs from an
  // all-black strip (code 0, giving -1).
  seen.frame = code - 1;
  return seen;
}

}  // namespace rig

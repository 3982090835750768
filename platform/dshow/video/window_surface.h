// WindowSurface: a renderer's own connection to the X server and the window it paints into.
//
// Owns the XCB connection, a graphics context on the window, and the image buffer: a MIT-SHM segment
// shared with the server when the server offers the extension (and can attach the segment), else
// ordinary memory sent with PutImage. Every request that can fail is checked on its own (XCB
// per-request errors), so a window that is destroyed, or a handle that names no window, detaches the
// surface and ends nothing but the painting.
// Threads: one thread only (the renderer's painter thread), from construction to destruction.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_scaler.h"
#include "win32.h"

struct xcb_connection_t;

namespace dshow::video {

class WindowSurface {
 public:
  // Connects to $DISPLAY; connected() tells whether a server was reachable.
  WindowSurface();
  ~WindowSurface();
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;

  bool connected() const;
  // The connection's socket, readable when events arrive; -1 without a connection.
  int FileDescriptor() const;
  bool uses_shared_memory() const { return segment_ != 0; }

  // Starts painting into `window`: watches it for exposure, size changes and destruction. False, and
  // detached, when the handle names no window or the window's pixels are not 24-bit true colour.
  bool Attach(HWND window);
  void Detach();
  bool attached() const { return window_ != 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  PixelOrder pixel_order() const { return pixel_order_; }

  // Memory for an image of width x height pixels, rows `*stride` bytes apart, valid until the next
  // call; null when none can be had.
  uint8_t* ImageBuffer(int width, int height, int* stride);
  // Paints the image buffer (width x height) at (x, y) and fills `bars` with `rgb` (0x00RRGGBB), then
  // waits until the server has done it. False, and detached, when the window is gone.
  bool Paint(int x, int y, int width, int height, const std::vector<RECT>& bars, uint32_t rgb);
  // Fills `areas` with `rgb` and waits until the server has done it. False, and detached, when the
  // window is gone.
  bool Fill(const std::vector<RECT>& areas, uint32_t rgb);

  // What the events that came in since the last call ask for.
  struct Events {
    bool exposed = false;    // part of the window needs painting again
    bool resized = false;    // width() and height() changed
    bool destroyed = false;  // the window is gone; the surface has detached
    bool Any() const { return exposed || resized || destroyed; }
  };
  Events TakeEvents();

 private:
  bool ReadWindowFormat(HWND window);
  void ReleaseSegment();
  bool AllocateSegment(size_t bytes);
  void SendImage(int x, int y, int width, int height, std::vector<uint32_t>* cookies);
  void SendFill(const std::vector<RECT>& areas, uint32_t rgb, std::vector<uint32_t>* cookies);
  // Waits for the outcome of the requests sent; detaches when one failed.
  bool AwaitOutcomes(const std::vector<uint32_t>& cookies);

  xcb_connection_t* connection_ = nullptr;
  bool server_has_shm_ = false;
  HWND window_ = 0;
  uint32_t gc_ = 0;
  uint8_t depth_ = 0;
  int width_ = 0;
  int height_ = 0;
  PixelOrder pixel_order_ = PixelOrder::kBgrx;

  // The image buffer: a shared segment (segment_ != 0) or heap memory.
  uint32_t segment_ = 0;
  uint8_t* shared_ = nullptr;
  size_t shared_bytes_ = 0;
  std::vector<uint8_t> heap_;
  int image_width_ = 0;
};

}  // namespace dshow::video

/*
 * Paints images and plain fills into an X window over a connection of its own. The caller attaches
 * a window, gets memory from ImageBuffer, writes the pixels, then calls Paint, which sends the
 * requests, collects their sequence numbers and waits for their outcomes. A shared segment carries
 * the image where the server can attach it, and heap memory with PutImage otherwise; segment_
 * tells which is in use. A nonzero window_ means attached, and a failed request or a destroyed
 * window clears it. TakeEvents keeps the size current between paints.
 */
#include "window_surface.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace dshow::video {
namespace {

// XCB allocates replies, errors and events with malloc, so they must be released with free, not
// delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for the outcome of a checked request; true when the server accepted it.
bool Succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  // A null result means the request raised no error. The check makes a round trip to the server if
  // the outcome is not known yet.
  Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
  return !error;
}

// The visual returned points into the connection's setup data: it is not freed, and lasts as long
// as the connection.
const xcb_visualtype_t* FindVisual(const xcb_setup_t* setup, xcb_visualid_t id) {
  for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
    for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth)) {
      for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
        if (visual.data->visual_id == id) return visual.data;
      }
    }
  }
  return nullptr;
}

// Depth and storage size differ: pixels of depth 24 are commonly stored in 32 bits. An unlisted
// depth gives 0, which the caller refuses.
int BitsPerPixel(const xcb_setup_t* setup, uint8_t depth) {
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format)) {
    if (format.data->depth == depth) return format.data->bits_per_pixel;
  }
  return 0;
}

}  // namespace

WindowSurface::WindowSurface() {
  connection_ = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even on failure, so the connection is tested for an error rather
  // than for null, and the destructor disconnects it either way.
  if (xcb_connection_has_error(connection_)) return;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
  if (shm && shm->present) {
    // The reply is awaited to see that the extension answers. This says nothing yet about whether
    // the server can attach our memory; the first AllocateSegment finds that out.
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    server_has_shm_ = version != nullptr;
  }
  // A 0x00RRGGBB word lies in memory as B, G, R, X when the least significant byte comes first,
  // and as X, R, G, B otherwise. The scaler's output must match the server's order, not this
  // machine's.
  pixel_order_ = xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? PixelOrder::kBgrx
                                                                                          : PixelOrder::kXrgb;
}

WindowSurface::~WindowSurface() {
  // Detach and ReleaseSegment still send requests, so the connection is closed last.
  Detach();
  ReleaseSegment();
  xcb_disconnect(connection_);
}

bool WindowSurface::connected() const { return !xcb_connection_has_error(connection_); }

int WindowSurface::FileDescriptor() const { return connected() ? xcb_get_file_descriptor(connection_) : -1; }

bool WindowSurface::Attach(HWND window) {
  // The old window is let go first and window_ is set only at the end, so any failure in between
  // leaves the surface detached.
  Detach();
  if (!connected() || window == 0) return false;
  const uint32_t events[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  if (!Succeeded(connection_, xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, events)))
    return false;
  if (!ReadWindowFormat(window)) return false;
  gc_ = xcb_generate_id(connection_);
  const uint32_t gc_values[] = {0};  // no GraphicsExpose events for our own drawing
  if (!Succeeded(connection_, xcb_create_gc_checked(connection_, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, gc_values))) {
    // The id names no context on the server, and left in place it would be freed by the next
    // Detach.
    gc_ = 0;
    return false;
  }
  window_ = window;
  return true;
}

bool WindowSurface::ReadWindowFormat(HWND window) {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  if (!geometry || !attributes) return false;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const xcb_visualtype_t* visual = FindVisual(setup, attributes->visual);
  // The scaler writes 0x00RRGGBB words: the window must take exactly those.
  const bool true_colour = visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           visual->red_mask == 0xFF0000 && visual->green_mask == 0x00FF00 &&
                           visual->blue_mask == 0x0000FF;
  // The stored size must be 32 bits because rows are sent at four bytes a pixel. A window of depth
  // 32 with an alpha channel passes too if its colour masks match.
  if (!true_colour || BitsPerPixel(setup, geometry->depth) != 32) return false;
  depth_ = geometry->depth;
  width_ = geometry->width;
  height_ = geometry->height;
  return true;
}

void WindowSurface::Detach() {
  if (window_ != 0 && connected()) {
    // The window may already be gone; then there is nothing to undo and the error is dropped.
    const uint32_t no_events[] = {0};
    xcb_discard_reply(connection_,
                      xcb_change_window_attributes_checked(connection_, window_, XCB_CW_EVENT_MASK, no_events).sequence);
  }
  if (gc_ != 0 && connected()) xcb_free_gc(connection_, gc_);
  // No reply is awaited here, so without the flush the requests could sit in XCB's output buffer.
  if (connected()) xcb_flush(connection_);
  window_ = 0;
  gc_ = 0;
  width_ = height_ = 0;
}

bool WindowSurface::AllocateSegment(size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  // The checked attach waits for the server's answer, so the server has the segment mapped before
  // it is marked for removal below. Marking it earlier could destroy it before the server got hold
  // of it. The server needs read access only, as it just copies pixels out.
  const bool attached =
      address != reinterpret_cast<void*>(-1) &&
      Succeeded(connection_, xcb_shm_attach_checked(connection_, segment, uint32_t(id), /*read_only=*/1));
  // Marked for removal at once: the segment lives while the server and this process have it mapped,
  // and no leftover survives a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    if (address != reinterpret_cast<void*>(-1)) shmdt(address);
    return false;
  }
  segment_ = segment;
  shared_ = static_cast<uint8_t*>(address);
  shared_bytes_ = bytes;
  return true;
}

void WindowSurface::ReleaseSegment() {
  // A zero segment_ means nothing is mapped, so a repeated release does nothing.
  if (segment_ == 0) return;
  if (connected()) {
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
  }
  // This unmaps our side even when the connection is lost. The segment was marked for removal on
  // creation, so the kernel frees it once the server has let go as well.
  shmdt(shared_);
  segment_ = 0;
  shared_ = nullptr;
  shared_bytes_ = 0;
}

uint8_t* WindowSurface::ImageBuffer(int width, int height, int* stride) {
  if (width <= 0 || height <= 0) return nullptr;
  // Four bytes a pixel: 640 x 480 takes 1,228,800 bytes, and a new segment gets a quarter more,
  // 1,536,000, so somewhat larger images fit without a new one.
  const size_t bytes = size_t(width) * size_t(height) * 4;
  *stride = width * 4;
  // SendImage needs this width to find the rows in the shared segment.
  image_width_ = width;
  if (segment_ != 0 && bytes <= shared_bytes_) return shared_;
  if (server_has_shm_ && connected()) {
    // The old segment goes first. If no new one can be made, segment_ is then zero, which steers
    // SendImage to the heap buffer.
    ReleaseSegment();
    // Room to grow a little, so that a window dragged larger does not remap the segment each step.
    if (AllocateSegment(bytes + bytes / 4)) return shared_;
    server_has_shm_ = false;  // a server that cannot attach our segments (another host) never will
  }
  heap_.resize(bytes);
  return heap_.data();
}

void WindowSurface::SendImage(int x, int y, int width, int height, std::vector<uint32_t>* cookies) {
  if (segment_ != 0) {
    // The whole image goes in one small request, since the server reads the pixels from the
    // segment. No completion event is asked for; the checked outcome shows when the buffer may be
    // written again.
    cookies->push_back(xcb_shm_put_image_checked(connection_, window_, gc_, uint16_t(image_width_), uint16_t(height),
                                                 0, 0, uint16_t(width), uint16_t(height), int16_t(x), int16_t(y),
                                                 depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0)
                           .sequence);
    return;
  }
  // A plain PutImage must fit the server's largest request: send the image in bands of rows.
  const size_t row_bytes = size_t(width) * 4;
  // The limit is given in units of four bytes, and 64 bytes are kept back for the request header.
  // With a limit of 65,535 units, 262,076 bytes remain: 102 rows at a width of 640, so 480 rows go
  // out as four bands of 102 and one of 72.
  const size_t max_bytes = size_t(xcb_get_maximum_request_length(connection_)) * 4 - 64;
  // At least one row a band keeps the loop advancing. The width must be positive, and the one last
  // given to ImageBuffer, because rows are stepped by width x 4 bytes.
  const int band = int(std::max<size_t>(1, max_bytes / row_bytes));
  for (int row = 0; row < height; row += band) {
    const int rows = std::min(band, height - row);
    cookies->push_back(xcb_put_image_checked(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(width),
                                             uint16_t(rows), int16_t(x), int16_t(y + row), 0, depth_,
                                             uint32_t(row_bytes * rows), heap_.data() + row_bytes * row)
                           .sequence);
  }
}

void WindowSurface::SendFill(const std::vector<RECT>& areas, uint32_t rgb, std::vector<uint32_t>* cookies) {
  if (areas.empty()) return;
  const uint32_t foreground[] = {0xFF000000 | rgb};  // opaque in a window with an alpha channel
  xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, foreground);
  std::vector<xcb_rectangle_t> rectangles;
  for (const RECT& area : areas) {
    // RECT holds exclusive right and bottom edges, X a size: left 10 and right 30 become x 10 and
    // width 20.
    rectangles.push_back({int16_t(area.left), int16_t(area.top), uint16_t(area.right - area.left),
                          uint16_t(area.bottom - area.top)});
  }
  cookies->push_back(
      xcb_poly_fill_rectangle_checked(connection_, window_, gc_, uint32_t(rectangles.size()), rectangles.data())
          .sequence);
}

bool WindowSurface::AwaitOutcomes(const std::vector<uint32_t>& cookies) {
  // Checking the last request first waits for the server once; it has then finished with the shared
  // image, and the earlier outcomes are known without further round trips.
  bool ok = true;
  for (auto it = cookies.rbegin(); it != cookies.rend(); ++it) {
    // The check stands before "&& ok" so that it still runs after a failure; the other way round,
    // the remaining outcomes would not be collected.
    ok = Succeeded(connection_, xcb_void_cookie_t{*it}) && ok;
  }
  if (!ok) Detach();
  return ok;
}

bool WindowSurface::Paint(int x, int y, int width, int height, const std::vector<RECT>& bars, uint32_t rgb) {
  if (!attached() || !connected()) return false;
  std::vector<uint32_t> cookies;
  // Bars and image are all sent before anything is awaited, so a paint does not cost one wait per
  // request.
  SendFill(bars, rgb, &cookies);
  SendImage(x, y, width, height, &cookies);
  return AwaitOutcomes(cookies);
}

bool WindowSurface::Fill(const std::vector<RECT>& areas, uint32_t rgb) {
  if (!attached() || !connected()) return false;
  std::vector<uint32_t> cookies;
  SendFill(areas, rgb, &cookies);
  return AwaitOutcomes(cookies);
}

WindowSurface::Events WindowSurface::TakeEvents() {
  Events events;
  if (!connected()) return events;
  // Polling does not block: the loop ends when no event is waiting, and each event is freed before
  // the next is taken.
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
    // The top bit marks events that another client sent with SendEvent; clearing it lets them
    // match the same cases.
    switch (event->response_type & ~0x80) {
      case XCB_EXPOSE: {
        auto* expose = reinterpret_cast<xcb_expose_event_t*>(event.get());
        // Events of a window attached earlier may still be queued, so each is compared with the
        // current one.
        if (expose->window == window_ && window_ != 0) events.exposed = true;
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
        // This event also reports moves and restacking, so it counts as a resize only when the
        // size differs from the one on record.
        if (configure->window == window_ && window_ != 0 &&
            (configure->width != width_ || configure->height != height_)) {
          width_ = configure->width;
          height_ = configure->height;
          events.resized = true;
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        auto* destroy = reinterpret_cast<xcb_destroy_notify_event_t*>(event.get());
        if (destroy->window == window_ && window_ != 0) {
          window_ = 0;  // nothing of it is left to undo on the server
          // A graphics context outlives the window it was made for, so it is freed on its own.
          if (gc_ != 0) xcb_free_gc(connection_, gc_);
          gc_ = 0;
          width_ = height_ = 0;
          events.destroyed = true;
        }
        break;
      }
      default:
        break;  // errors of requests whose outcome was not awaited, and events not asked for
    }
  }
  return events;
}

}  // namespace dshow::video

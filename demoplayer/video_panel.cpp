#include "video_panel.h"

#include <algorithm>

#include "x11_sync.h"

namespace {

bool FloatCarriesExactly(uint32_t id) {
  // X resource ids stay below 2^29, so the round trip through float stays in range.
  return static_cast<uint32_t>(static_cast<float>(id)) == id;
}

}  // namespace

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NativeWindow);
  // Painted by someone else: Qt draws nothing into it and clears nothing before it.
  setAttribute(Qt::WA_PaintOnScreen);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::NoFocus);
}

quint32 TVideoPanel::WindowHandle() {
  if (video_window_ == 0) CreateVideoWindow();
  return video_window_ != 0 ? video_window_ : static_cast<quint32>(winId());
}

void TVideoPanel::CreateVideoWindow() {
  xcb_connection_t* connection = QtXConnection();
  if (!connection) return;
  const auto parent = static_cast<xcb_window_t>(winId());
  // Ids come from the connection's own range one after another; the ones passed over stay unused.
  uint32_t id = xcb_generate_id(connection);
  while (id != UINT32_MAX && !FloatCarriesExactly(id)) id = xcb_generate_id(connection);
  if (id == UINT32_MAX) return;
  // A black background: what covered the window never stays in it.
  const uint32_t values[] = {xcb_setup_roots_iterator(xcb_get_setup(connection)).data->black_pixel};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, parent, 0, 0, std::max(1, width()),
                    std::max(1, height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL, values);
  xcb_map_window(connection, id);
  xcb_flush(connection);
  video_window_ = id;
}

void TVideoPanel::FitVideoWindow() {
  xcb_connection_t* connection = QtXConnection();
  if (video_window_ == 0 || !connection) return;
  // An X window cannot be 0 pixels wide or high.
  const uint32_t size[] = {static_cast<uint32_t>(std::max(1, width())),
                           static_cast<uint32_t>(std::max(1, height()))};
  xcb_configure_window(connection, video_window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  xcb_flush(connection);
}

void TVideoPanel::resizeEvent(QResizeEvent*) {
  FitVideoWindow();
  emit Resized();
}

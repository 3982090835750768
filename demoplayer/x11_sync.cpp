#include "x11_sync.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>

xcb_connection_t* QtXConnection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

void SyncWithXServer() {
  xcb_connection_t* connection = QtXConnection();
  if (!connection) return;
  // Any request with a reply does: the server answers only after it has handled everything before it.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

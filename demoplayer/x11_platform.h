// The demo's video window is an X window that the add-on paints into, so the demo runs on Qt's X11
// (xcb) platform. On a Wayland session Qt would pick its Wayland platform where that is installed,
// and the video window would then have no X parent and stay empty; so the demo asks for xcb itself
// whenever an X display is reachable (XWayland on a Wayland desktop), unless the user names a
// platform (QT_QPA_PLATFORM or -platform).
// Called from main, before and after the application object exists; main thread only.
#pragma once

#include <QString>
#include <vector>

// The arguments to start Qt with: `argv` with "-platform xcb" added after the program's name when an
// X display is reachable and the user names no platform. The pointers stay those of `argv` and of
// static strings.
std::vector<char*> ArgumentsChoosingX11(int argc, char** argv);

// What to tell the user when Qt runs on `platform_name` and so cannot show the video; empty on xcb.
QString VideoPlatformProblem(const QString& platform_name, bool x_display_reachable);

// Whether an X server answers at $DISPLAY.
bool XDisplayReachable();

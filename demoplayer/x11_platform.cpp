/*
 * Steers Qt to its X11 platform before it starts, and words the message for a user whose Qt ended
 * up on another. UserNamesPlatform and XDisplayReachable together decide whether
 * ArgumentsChoosingX11 adds the option. VideoPlatformProblem takes the display's state as an
 * argument and does no probing itself.
 */
#include "x11_platform.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// An empty QT_QPA_PLATFORM counts as not set. The compared lengths 10 and 11 include the equals
// sign.
bool UserNamesPlatform(int argc, char** argv) {
  const char* variable = std::getenv("QT_QPA_PLATFORM");
  if (variable && *variable) return true;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-platform") == 0 || std::strcmp(argument, "--platform") == 0 ||
        std::strncmp(argument, "-platform=", 10) == 0 || std::strncmp(argument, "--platform=", 11) == 0)
      return true;
  }
  return false;
}

}  // namespace

bool XDisplayReachable() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  // xcb_connect returns an object even when it fails, and that too must be released here.
  xcb_disconnect(connection);
  return reachable;
}

std::vector<char*> ArgumentsChoosingX11(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  // The display is tried last, so no connection is opened when the user has chosen.
  if (argc > 0 && !UserNamesPlatform(argc, argv) && XDisplayReachable()) {
    static char option[] = "-platform";
    static char xcb[] = "xcb";
    arguments.insert(arguments.begin() + 1, {option, xcb});
  }
  arguments.push_back(nullptr);  // argv[argc] is null, as Qt may expect
  return arguments;
}

QString VideoPlatformProblem(const QString& platform_name, bool x_display_reachable) {
  if (platform_name == u"xcb") return QString();
  if (!x_display_reachable)
    return QStringLiteral("No X display is reachable: the video is shown in an X window only, so it "
                          "cannot be shown here. Start the demo on an X11 session or on a Wayland "
                          "session with XWayland.");
  return QStringLiteral("The video is shown in an X window only, and Qt runs on its \"%1\" platform "
                        "here. Start the demo without naming a platform, or with -platform xcb.")
      .arg(platform_name);
}

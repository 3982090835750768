// Keeps one connection to the test X server open, so that the server stays up between windows.
//
// An X server started without -noreset resets itself whenever its last client leaves, and refuses
// connections while it does; tests that open and close windows one after another would then meet a
// server that is not there. Holding a connection from start to end keeps the server up, and the
// first connection waits out a reset that another program's exit may have started.
#pragma once

struct xcb_connection_t;

namespace vgtest {

class XServerHold {
 public:
  // Connects, retrying for up to two seconds; held() is false when no display is reachable.
  XServerHold();
  ~XServerHold();
  XServerHold(const XServerHold&) = delete;
  XServerHold& operator=(const XServerHold&) = delete;
  bool held() const { return connection_ != nullptr; }

 private:
  xcb_connection_t* connection_ = nullptr;
};

// Holds the server for the whole test program, as a GoogleTest environment; call it from a static
// initializer, or from main before RUN_ALL_TESTS.
void HoldTestXServer();

}  // namespace vgtest

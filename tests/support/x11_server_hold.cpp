#include "x11_server_hold.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vgtest {
namespace {

class ServerHold : public testing::Environment {
 public:
  void SetUp() override {
    // A reset takes a fraction of a second; two seconds of retries cover it with room to spare.
    for (int attempt = 0; attempt < 40; ++attempt) {
      connection_ = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(connection_)) {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return;
      }
      xcb_disconnect(connection_);
      connection_ = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void TearDown() override {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace

void HoldTestXServer() { testing::AddGlobalTestEnvironment(new ServerHold); }

}  // namespace vgtest

#include "x11_server_hold.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vgtest {

XServerHold::XServerHold() {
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

XServerHold::~XServerHold() {
  if (connection_) xcb_disconnect(connection_);
}

namespace {

class ServerHoldEnvironment : public testing::Environment {
 public:
  void SetUp() override { hold_ = std::make_unique<XServerHold>(); }
  void TearDown() override { hold_.reset(); }

 private:
  std::unique_ptr<XServerHold> hold_;
};

}  // namespace

void HoldTestXServer() { testing::AddGlobalTestEnvironment(new ServerHoldEnvironment); }

}  // namespace vgtest

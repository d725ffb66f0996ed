// Both servers when another program holds their address and port: each says
// which address and why, on standard error and to the user, and ends.

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <string>

#include "app/feed/local_server.h"
#include "app/phone/phone_server.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/http/listen_address.h"
#include "support/error_box.h"
#include "support/held_port.h"
#include "support/phone.h"
#include "support/qt_application.h"

namespace tarnwick {
namespace {

using testing::phone_address;
using testing::phone_token;

class PortTaken : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::qt_application();
    install_error_channel();
  }

  void SetUp() override {
    window = phone_server::build_window(phone_server::make_link(phone_address, phone_token));
    window->show();
  }

  void TearDown() override { delete window; }

  QWidget* window = nullptr;
};

TEST_F(PortTaken, EachServerReportsTheAddressAndTheReasonAndEnds) {
  struct Case {
    const char* server;
    std::string address;
    std::uint16_t port;  // 0: any free one
    // Runs the server's body, which returns once it has failed; what the user is told.
    std::function<std::string(std::uint16_t port)> start;
    std::string told;  // how that begins
  } cases[] = {
      {"the feed", feed_address, http_port,
       [this](std::uint16_t) {
         local_server::main();
         return testing::error_box_text(window);
       },
       "Tarnwick Error: The feed could not start on " + with_port(feed_address)},
      {"the phone endpoint", phone_address, 0,
       [this](std::uint16_t port) {
         phone_server::serve(phone_address, port, phone_token);
         return testing::error_box_text(window);
       },
       "Tarnwick Error: The phone cannot connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const testing::HeldPort holder(c.address, c.port);
    ASSERT_TRUE(holder.held());
    ::testing::internal::CaptureStderr();
    const std::string told = c.start(holder.port());
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(c.address + ":" + std::to_string(holder.port())), std::string::npos)
        << report;
    EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
    EXPECT_NE(told.find("Address already in use"), std::string::npos) << told;
    // The pairing link holds the token: neither says it.
    EXPECT_EQ(report.find(phone_token), std::string::npos) << report;
    EXPECT_EQ(told.find(phone_token), std::string::npos) << told;
  }
  EXPECT_TRUE(window->isVisible()) << "the pairing window stays";
}

}  // namespace
}  // namespace tarnwick

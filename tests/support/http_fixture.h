#pragma once
// A test of the HTTP layer against the test routes, served with tight limits
// on a thread of their own for the length of the test.

#include <gtest/gtest.h>

#include "support/http_routes.h"
#include "support/test_server.h"

namespace tarnwick::testing {

class HttpServer : public ::testing::Test {
 protected:
  ServerThread server{test_router(), small_limits()};
};

}  // namespace tarnwick::testing

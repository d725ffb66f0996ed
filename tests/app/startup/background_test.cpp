// The program's background threads: a body that returns ends its thread
// without a word; one that throws ends its thread alone, with a report.
#include "app/startup/background.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Tells `released` once it is destroyed: a thread that lets go of a body
// holding it has done all it does with the body, its report included.
class Release {
 public:
  explicit Release(std::promise<void>& released) : released_(&released) {}
  Release(Release&& other) noexcept : released_(std::exchange(other.released_, nullptr)) {}
  Release& operator=(Release&&) = delete;
  ~Release() {
    if (released_) released_->set_value();
  }

 private:
  std::promise<void>* released_;
};

// What `body`, run by start_background, leaves on standard error by the time
// its thread has let go of it.
std::string reported_by(std::function<void()> body) {
  std::promise<void> released;
  std::future<void> let_go = released.get_future();
  ::testing::internal::CaptureStderr();
  tarnwick::start_background("the test thread",
                             [body = std::move(body), release = Release(released)] { body(); });
  const bool ended = let_go.wait_for(10s) == std::future_status::ready;
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended) << "the thread never let go of its body";
  return reported;
}

TEST(StartBackground, ABodyThatReturnsEndsItsThreadWithoutAWord) {
  bool ran = false;
  EXPECT_EQ(reported_by([&ran] { ran = true; }), "");
  EXPECT_TRUE(ran);
}

TEST(StartBackground, ABodyThatThrowsEndsItsThreadAloneWithAReport) {
  EXPECT_EQ(reported_by([] { throw std::runtime_error("the port went away"); }),
            "tarnwick: the test thread stopped: the port went away\n");
  // The process lives on, and so do its other threads.
  bool ran = false;
  EXPECT_EQ(reported_by([&ran] { ran = true; }), "");
  EXPECT_TRUE(ran);
}

}  // namespace

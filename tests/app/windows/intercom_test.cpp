#include "app/windows/intercom.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "support/process_events_until.h"
#include "support/qt_application.h"

using tarnwick::Intercom;
using tarnwick::Location;
using tarnwick::MessageContent;

namespace {

struct Delivered {
  std::string purpose;
  MessageContent content;
  bool on_ui_thread;
};

class IntercomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tarnwick::testing::qt_application(); }

  // Delivers posted events until `count` messages arrived or a few seconds passed.
  void deliver(std::size_t count) {
    tarnwick::testing::process_events_until([&] { return delivered.size() >= count; },
                                            std::chrono::seconds(5));
    QCoreApplication::processEvents();  // and whatever else is still queued
  }

  QWidget window;
  std::vector<Delivered> delivered;
  Intercom intercom{
      &window, [this](const std::string& purpose, const MessageContent& content) {
        delivered.push_back({purpose, content, QThread::currentThread() == qApp->thread()});
      }};
};

TEST_F(IntercomTest, MessagesFromSeveralThreadsArriveOnTheUiThreadInQueueOrder) {
  constexpr int per_thread = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t)
    senders.emplace_back([this, t] {
      for (int i = 0; i < per_thread; ++i)
        intercom.put("Updated", std::to_string(t) + ":" + std::to_string(i));
    });
  for (auto& s : senders) s.join();
  deliver(3 * per_thread);

  ASSERT_EQ(delivered.size(), 3u * per_thread);
  std::vector<int> next(3, 0);
  for (const auto& d : delivered) {
    EXPECT_TRUE(d.on_ui_thread);
    const std::string& text = tarnwick::text_of(d.content);
    const int t = text[0] - '0';
    EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t])) << "out of order";
    ++next[t];
  }
}

TEST_F(IntercomTest, ClearThenPutDeliversOnlyTheNewMessage) {
  intercom.put("Connected", std::string("/dev/ttyUSB0"));
  intercom.put("LocationUpdate", Location{"1", "2", "2026-12-16 00:00:00 UTC"});
  intercom.clear();
  intercom.put("Disconnected", std::string("/dev/ttyUSB1"));
  deliver(1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].purpose, "Disconnected");
  EXPECT_EQ(tarnwick::text_of(delivered[0].content), "/dev/ttyUSB1");
}

TEST_F(IntercomTest, RecordsAndUnknownPurposesAreDeliveredAsTheyAre) {
  const Location fix{"-33.86885", "151.20930", "2026-12-16 12:00:00 UTC"};
  intercom.put("Whatever", std::string("x"));
  intercom.put("LocationUpdate", fix);
  deliver(2);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].purpose, "Whatever");
  EXPECT_EQ(std::get<Location>(delivered[1].content), fix);
}

TEST_F(IntercomTest, EventsOnOtherWindowsAreNotTaken) {
  QWidget other;
  Intercom second{&other, [this](const std::string& p, const MessageContent& c) {
                    delivered.push_back({"second:" + p, c, true});
                  }};
  second.put("Updated", std::string("b"));
  intercom.put("Updated", std::string("a"));
  deliver(2);
  // Each channel's message reaches its own window's handler, and only that.
  std::map<std::string, std::string> by_handler;
  for (const auto& d : delivered) by_handler[d.purpose] = tarnwick::text_of(d.content);
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(by_handler,
            (std::map<std::string, std::string>{{"second:Updated", "b"}, {"Updated", "a"}}));
}

// Whichever of a window and its channel is destroyed first, the other goes
// without touching what went: no message is delivered to the gone one, and
// neither frees the channel's notifier or event filter twice.
TEST(IntercomLifetime, TheWindowMayGoBeforeTheChannel) {
  tarnwick::testing::qt_application();
  int delivered = 0;
  auto window = std::make_unique<QWidget>();
  Intercom intercom(window.get(), [&](const std::string&, const MessageContent&) { ++delivered; });
  intercom.put("Updated", std::string("before"));
  QCoreApplication::processEvents();  // wakes the channel: its event is posted to the window
  const int before = delivered;
  window.reset();
  std::thread([&] { intercom.put("Updated", std::string("from a thread")); }).join();
  intercom.put("Updated", std::string("after"));
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, before) << "a message delivered after its window went";
}

TEST(IntercomLifetime, TheChannelMayGoBeforeTheWindow) {
  tarnwick::testing::qt_application();
  int delivered = 0;
  QWidget window;
  {
    Intercom intercom(&window, [&](const std::string&, const MessageContent&) { ++delivered; });
    intercom.put("Updated", std::string("a"));
    intercom.put("Updated", std::string("b"));
    QCoreApplication::processEvents();  // wakes the channel: its events are posted to the window
  }
  // The events posted for the channel reach a window without its filter.
  const int before = delivered;
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, before) << "a message delivered after its channel went";
  // The window takes a new channel as it took the first.
  std::vector<std::string> later;
  Intercom next(&window, [&](const std::string&, const MessageContent& content) {
    later.push_back(tarnwick::text_of(content));
  });
  next.put("Updated", std::string("c"));
  EXPECT_TRUE(tarnwick::testing::process_events_until([&] { return !later.empty(); }));
  EXPECT_EQ(later, std::vector<std::string>{"c"});
}

}  // namespace

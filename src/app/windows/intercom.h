#pragma once
// The channel from background threads to the UI thread of one window.

#include <QPointer>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class QEvent;
class QSocketNotifier;

namespace tarnwick {

// The record sent with "LocationUpdate".
struct Location {
  std::string lat;
  std::string lon;
  std::string time;  // "{date} {time} UTC"
  bool operator==(const Location&) const = default;
};

// Text for "Updated", "Connected", "Disconnected" and "Waiting" (what a
// worker that keeps trying a source waits for); a Location for "LocationUpdate".
using MessageContent = std::variant<std::string, Location>;

struct Message {
  std::string purpose;
  MessageContent content;
};

// Unbounded first-in-first-out queue with its own lock; never blocks a sender.
class MessageQueue {
 public:
  void push(Message message);
  std::optional<Message> try_pop();

 private:
  std::mutex lock_;
  std::deque<Message> messages_;
};

class Intercom {
 public:
  using Handler = std::function<void(const std::string& purpose, const MessageContent& content)>;

  // Runs on the UI thread. `window` is not owned. Either may go first: a
  // channel whose window is gone takes puts and delivers nothing.
  Intercom(QObject* window, Handler handler);
  ~Intercom();
  Intercom(const Intercom&) = delete;
  Intercom& operator=(const Intercom&) = delete;

  // Any thread: queues the message; one channel event is posted to the window
  // for it. Never blocks on the UI.
  void put(std::string purpose, MessageContent content);
  // UI thread: drops every queued message; events already posted find nothing.
  void clear();

 private:
  class EventFilter;
  void _event(QEvent* event);
  void _wake();

  QObject* window;
  MessageQueue queue;
  Handler handler;
  // The window owns the filter and the notifier, as its Qt children: they go
  // with it. The channel deletes them itself only while they are still there.
  QPointer<EventFilter> filter_;
  // Counts the puts not yet turned into channel events. A sending thread only
  // writes to it: it never calls into Qt, whose locks the thread checker cannot
  // see, and the UI thread posts the events on its behalf.
  int wake_fd_;
  QPointer<QSocketNotifier> notifier_;
};

// The text of a message's content, or "" for a Location.
const std::string& text_of(const MessageContent& content);

}  // namespace tarnwick

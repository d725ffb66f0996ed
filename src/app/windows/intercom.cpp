#include "app/windows/intercom.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tarnwick {
namespace {

QEvent::Type channel_event_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

// Lets a plain class receive the channel's event on the window it serves.
class Intercom::EventFilter : public QObject {
 public:
  EventFilter(QObject* window, Intercom* owner) : QObject(window), owner_(owner) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent() || event->type() != channel_event_type()) return false;
    owner_->_event(event);
    return true;
  }

 private:
  Intercom* owner_;
};

void MessageQueue::push(Message message) {
  std::lock_guard guard(lock_);
  messages_.push_back(std::move(message));
}

std::optional<Message> MessageQueue::try_pop() {
  std::lock_guard guard(lock_);
  if (messages_.empty()) return std::nullopt;
  Message front = std::move(messages_.front());
  messages_.pop_front();
  return front;
}

Intercom::Intercom(QObject* window, Handler handler)
    : window(window),
      handler(std::move(handler)),
      filter_(new EventFilter(window, this)),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  window->installEventFilter(filter_);
  notifier_ = new QSocketNotifier(wake_fd_, QSocketNotifier::Read, window);
  QObject::connect(notifier_, &QSocketNotifier::activated, [this] { _wake(); });
}

Intercom::~Intercom() {
  // Each is there exactly as long as the window is: the window deletes its
  // children, and the guarded pointers then read null.
  delete notifier_.data();
  if (filter_) {
    window->removeEventFilter(filter_);
    delete filter_.data();
  }
  ::close(wake_fd_);
}

void Intercom::put(std::string purpose, MessageContent content) {
  queue.push(Message{std::move(purpose), std::move(content)});
  const std::uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// UI thread: one channel event for every put since the last wake, each at the
// tail of the event queue, behind everything already queued there.
void Intercom::_wake() {
  std::uint64_t puts = 0;
  if (::read(wake_fd_, &puts, sizeof puts) != sizeof puts) return;
  for (std::uint64_t i = 0; i < puts; ++i)
    QCoreApplication::postEvent(window, new QEvent(channel_event_type()));
}

void Intercom::clear() {
  while (queue.try_pop()) {
  }
}

void Intercom::_event(QEvent*) {
  if (auto message = queue.try_pop()) handler(message->purpose, message->content);
}

const std::string& text_of(const MessageContent& content) {
  static const std::string none;
  const auto* text = std::get_if<std::string>(&content);
  return text ? *text : none;
}

}  // namespace tarnwick

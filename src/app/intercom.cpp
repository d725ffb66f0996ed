/*
 * Carries messages from other threads to a handler on the window's thread. put queues the message,
 * then posts a bare event to the window; the filter catches that event, and _event pops one
 * message for the handler. The event holds no data, so the message must be queued first.
 */
#include "app/intercom.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "lib/tsan.h"

namespace tarnwick {
namespace {

QEvent::Type channel_event_type() {
  // Registered once, as each registerEventType call returns a new number and the filter must
  // recognise what put posted.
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
    : window(window), handler(std::move(handler)), filter_(new EventFilter(window, this)) {
  window->installEventFilter(filter_);
}

Intercom::~Intercom() {
  window->removeEventFilter(filter_);
  // Deleted here rather than left to its parent window, since owner_ would dangle once this object
  // is gone.
  delete filter_;
}

void Intercom::put(std::string purpose, MessageContent content) {
  queue.push(Message{std::move(purpose), std::move(content)});
  auto* event = new QEvent(channel_event_type());
  TARNWICK_HANDOVER_RELEASE(event);
  // postEvent is thread-safe and keeps events of equal priority in order.
  QCoreApplication::postEvent(window, event);
}

void Intercom::clear() {
  while (queue.try_pop()) {
  }
}

void Intercom::_event(QEvent* event) {
  TARNWICK_HANDOVER_ACQUIRE(event);
  // clear leaves posted events pending, so an event can find the queue empty and then does
  // nothing.
  if (auto message = queue.try_pop()) handler(message->purpose, message->content);
}

const std::string& text_of(const MessageContent& content) {
  static const std::string none;
  const auto* text = std::get_if<std::string>(&content);
  return text ? *text : none;
}

}  // namespace tarnwick

/*
 * Keeps one count of picks for the process: next() raises it and wakes waiting workers, and the
 * other calls compare a worker's own number with it, all under one lock.
 */
#include "app/receiver/picks.h"

#include <condition_variable>
#include <mutex>

namespace tarnwick::picks {
namespace {

struct Registry {
  std::mutex lock;
  std::condition_variable picked;
  Pick last = 0;
};

Registry& registry() {
  static Registry* const instance = new Registry;  // workers use it until the process ends
  return *instance;
}

}  // namespace

Pick next() {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  r.picked.notify_all();
  return ++r.last;
}

bool is_last(Pick pick) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  return r.last == pick;
}

// `action` runs with the lock held, so next() waits for it to return; an `action` that calls into
// this namespace would deadlock.
bool if_last(Pick pick, const std::function<void()>& action) {
  Registry& r = registry();
  const std::lock_guard guard(r.lock);
  if (r.last != pick) return false;
  action();
  return true;
}

bool wait_for_next(Pick pick, std::chrono::milliseconds timeout) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  return r.picked.wait_for(guard, timeout, [&] { return r.last != pick; });
}

}  // namespace tarnwick::picks

/*
 * Turns three signals into an ordinary quit: one shared set is first blocked, then read through a
 * signalfd, which receives only signals that stay blocked.
 */
#include "app/startup/end_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace tarnwick {
namespace {

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void block_end_signals() {
  const sigset_t set = end_signals();
  // pthread_sigmask returns its error number and leaves errno alone.
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr))
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
}

void quit_on_end_signals() {
  const sigset_t set = end_signals();
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  // Lives, with its descriptor, as long as the application.
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [fd] {
    signalfd_siginfo info;
    // Empties the descriptor, or the notifier would fire again; being non-blocking, it fails the
    // read once nothing is pending, which ends the loop.
    while (read(fd, &info, sizeof info) == sizeof info) {
    }
    QCoreApplication::quit();
  });
}

}  // namespace tarnwick

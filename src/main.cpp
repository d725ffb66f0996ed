#include <cstdio>
#include <cstdlib>

#include "app/startup/run.h"

int main(int argc, char** argv) {
  const int status = tarnwick::run(argc, argv);
  // The feed, the phone endpoint and the reader workers may still be serving a
  // request or blocked on a port: end the process here, rather than run the
  // static destructors underneath them.
  std::fflush(nullptr);
  std::_Exit(status);
}

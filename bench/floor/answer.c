/* The floor of an HTTP server on this machine: one epoll loop, one recv and
 * one send per request, the answer built beforehand.
 *
 * Usage: floor-answer FILE ADDRESS:PORT...
 * Serves FILE's bytes to every GET on every address; a POST's body (small, in
 * one buffer) becomes the served bytes, as a phone's document becomes the feed's.
 *
 * Left out, on purpose: parsing (a request is whatever one recv returns;
 * "close" anywhere in it closes), paths, methods other than POST, Host checks,
 * refusals, pipelining, requests split across reads, time-outs, a connection
 * cap and error reports. What is left is the system calls every HTTP server
 * must make for a request, with nothing around them: accept4 (the first request
 * already in, thanks to TCP_DEFER_ACCEPT), recv, send (with MSG_MORE before the
 * FIN of a closing connection), and one epoll_wait shared by all ready
 * connections. A real program makes at least these calls per request and does
 * more besides, so none can beat it here by more than noise. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MAX_FD = 65536, MAX_LISTENERS = 8, BUFFER = 65536 };
static char *answer;
static size_t answer_size;
static const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
/* What the socket has not yet taken of each connection's answer. */
static struct { const char *rest; size_t left; int closing; } out[MAX_FD];
static char request[BUFFER];

static void build(const char *body, size_t size) {
  free(answer);
  answer = malloc(size + 256);
  answer_size = (size_t)sprintf(answer, "HTTP/1.1 200 OK\r\nContent-Type: "
                                "application/vnd.google-earth.kml+xml\r\nCache-Control: no-store\r\n"
                                "Content-Length: %zu\r\n\r\n", size);
  memcpy(answer + answer_size, body, size);
  answer_size += size;
}

static int listen_on(const char *where) {
  char host[64];
  int port, one = 1;
  if (sscanf(where, "%63[^:]:%d", host, &port) != 2) exit(2);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(port)};
  inet_pton(AF_INET, host, &address.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof one);
  if (bind(fd, (struct sockaddr *)&address, sizeof address) || listen(fd, 4096)) {
    perror(where);
    exit(1);
  }
  return fd;
}

static void watch(int epoll, int fd, int op, unsigned events) {
  struct epoll_event event = {.events = events, .data.fd = fd};
  epoll_ctl(epoll, op, fd, &event);
}

/* Sends what is left of fd's answer; 1 when the connection is done with. */
static int flush(int epoll, int fd) {
  ssize_t sent = send(fd, out[fd].rest, out[fd].left, MSG_NOSIGNAL | (out[fd].closing ? MSG_MORE : 0));
  if (sent < 0) return errno != EAGAIN;
  out[fd].rest += sent;
  out[fd].left -= (size_t)sent;
  if (out[fd].left) watch(epoll, fd, EPOLL_CTL_MOD, EPOLLOUT);
  return out[fd].left == 0 && out[fd].closing;
}

/* One request on fd, and its answer; 1 when the connection is done with. */
static int serve(int epoll, int fd) {
  ssize_t got = recv(fd, request, sizeof request - 1, 0);
  if (got < 0) return errno != EAGAIN;
  if (got == 0) return 1;
  request[got] = 0;
  out[fd].closing = strcasestr(request, "close") != NULL;
  char *body = strstr(request, "\r\n\r\n");
  if (strncmp(request, "POST", 4) == 0 && body) {
    build(body + 4, (size_t)(request + got - body - 4));
    out[fd].rest = ok, out[fd].left = sizeof ok - 1;
  } else {
    out[fd].rest = answer, out[fd].left = answer_size;
  }
  return flush(epoll, fd);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  FILE *file = fopen(argv[1], "rb");
  if (!file) return 1;
  static char body[64 << 20];
  build(body, fread(body, 1, sizeof body, file));
  fclose(file);
  int epoll = epoll_create1(0), listeners[MAX_LISTENERS], count = 0;
  for (int i = 2; i < argc && count < MAX_LISTENERS; i++) {
    listeners[count] = listen_on(argv[i]);
    watch(epoll, listeners[count++], EPOLL_CTL_ADD, EPOLLIN);
  }
  struct epoll_event events[256];
  for (;;) {
    int ready = epoll_wait(epoll, events, 256, -1);
    for (int i = 0; i < ready; i++) {
      int fd = events[i].data.fd, listener = 0;
      for (int l = 0; l < count; l++) listener |= fd == listeners[l];
      if (listener) {
        int client;
        while ((client = accept4(fd, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          if (client >= MAX_FD || serve(epoll, client)) close(client);
          else watch(epoll, client, EPOLL_CTL_ADD, out[client].left ? EPOLLOUT : EPOLLIN);
        }
        continue;
      }
      int done = events[i].events & EPOLLOUT ? flush(epoll, fd) : serve(epoll, fd);
      if (done) close(fd);
      else if (events[i].events & EPOLLOUT && out[fd].left == 0) watch(epoll, fd, EPOLL_CTL_MOD, EPOLLIN);
    }
  }
}

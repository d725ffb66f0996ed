/* The clock of bench/fix-latency: writes each fix to the pseudo-terminal of
 * each of two readers and times, from the last byte written, the GETs that it
 * takes until one answer carries that fix. In turns half a period apart, each
 * reader going first every other fix, so that both meet the same moments of
 * the machine.
 *
 * Usage: fix-clock FIXES RATE GAP_NS FD:PORT FD:PORT
 *   FIXES   a file of lines "MARKER<TAB>SENTENCE", the sentence without its CR LF
 *   RATE    fixes a second, per reader
 *   GAP_NS  the pause between two GETs of one fix
 *   FD:PORT a reader: the near end of its terminal, open and inherited, and its
 *           feed's port on 127.0.0.1
 * Prints a line "READER FIX NANOSECONDS GETS" for each fix, READER 0 or 1.
 *
 * In C, and on one kept-alive connection per reader, because the clock's
 * resolution is one GET: in Python a GET cost a third of a millisecond of
 * the client's CPU, as much as a whole fix at the floor, so a fix that came
 * in a few microseconds after a GET had gone out was charged a whole GET
 * more. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_FIXES 100000

struct reader {
  int pty, sock;
  char buffer[1 << 16];
  size_t held; /* bytes of the next answer already read */
};

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleep_ns(long long ns) {
  if (ns <= 0) return;
  struct timespec t = {ns / 1000000000LL, ns % 1000000000LL};
  nanosleep(&t, NULL);
}

static void die(const char *what) {
  perror(what);
  exit(1);
}

static int connect_feed(int port) {
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(port)};
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  int sock = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  if (sock < 0 || connect(sock, (struct sockaddr *)&address, sizeof address)) die("connect");
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return sock;
}

static void receive(struct reader *r) {
  if (r->held == sizeof r->buffer) die("answer too large");
  ssize_t got = recv(r->sock, r->buffer + r->held, sizeof r->buffer - r->held, 0);
  if (got <= 0) die("recv");
  r->held += (size_t)got;
}

/* One GET on the kept-alive connection: does its body hold `marker`? */
static int get_has(struct reader *r, const char *marker) {
  static const char request[] = "GET /tarnwick.kml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(r->sock, request, sizeof request - 1, MSG_NOSIGNAL) != sizeof request - 1)
    die("send");
  char *end;
  while (!(end = memmem(r->buffer, r->held, "\r\n\r\n", 4))) receive(r);
  size_t head = (size_t)(end - r->buffer) + 4, length = 0;
  *end = 0;
  char *field = strcasestr(r->buffer, "\r\nContent-Length:");
  if (field) length = strtoul(field + 17, NULL, 10);
  while (r->held < head + length) receive(r);
  int found = memmem(r->buffer + head, length, marker, strlen(marker)) != NULL;
  r->held -= head + length;
  memmove(r->buffer, r->buffer + head + length, r->held);
  return found;
}

int main(int argc, char **argv) {
  if (argc != 6) return 2;
  FILE *file = fopen(argv[1], "r");
  double rate = atof(argv[2]);
  long long gap = atoll(argv[3]);
  struct reader *readers = calloc(2, sizeof *readers);
  for (int n = 0; n < 2; n++) {
    int port;
    if (sscanf(argv[4 + n], "%d:%d", &readers[n].pty, &port) != 2) return 2;
    readers[n].sock = connect_feed(port);
  }
  if (!file) die("fixes");
  static char markers[MAX_FIXES][64], sentences[MAX_FIXES][128];
  int fixes = 0;
  char line[256];
  while (fixes < MAX_FIXES && fgets(line, sizeof line, file)) {
    char *tab = strchr(line, '\t'), *newline = strchr(line, '\n');
    if (!tab || !newline) return 2;
    *tab = *newline = 0;
    size_t marker = strlen(line), sentence = strlen(tab + 1);
    if (marker >= sizeof markers[0] || sentence + 3 > sizeof sentences[0]) return 2;
    memcpy(markers[fixes], line, marker + 1);
    memcpy(sentences[fixes], tab + 1, sentence);
    memcpy(sentences[fixes] + sentence, "\r\n", 3);
    fixes++;
  }
  long long start = now_ns(), period = (long long)(1e9 / rate);
  for (int i = 0; i < fixes; i++) {
    for (int turn = 0; turn < 2; turn++) {
      int n = i % 2 == 0 ? turn : 1 - turn;
      struct reader *r = &readers[n];
      sleep_ns(start + i * period + turn * period / 2 - now_ns());
      size_t size = strlen(sentences[i]);
      if (write(r->pty, sentences[i], size) != (ssize_t)size) die("write");
      long long written = now_ns();
      int gets = 1;
      while (!get_has(r, markers[i])) {
        sleep_ns(gap);
        gets++;
      }
      printf("%d %d %lld %d\n", n, i, now_ns() - written, gets);
    }
  }
  return 0;
}

/* The floor of a GPS feed on this machine: one epoll thread that reads NMEA
 * lines from a pseudo-terminal and serves, over HTTP, a document made from the
 * latest RMC line, in the same epoll set.
 *
 * Usage: floor-reader PTY ADDRESS:PORT
 *
 * Left out, on purpose: checksums and every check on a sentence (a line is
 * "$..RMC," and its fields by commas, copied as sent), sentence types other than RMC, lines
 * split across reads, a user interface and its messages, threads and the
 * locks between them, and everything left out of floor/answer.c. What is left
 * is what a fix must cost: one wake-up on the terminal, one read, a few
 * hundred bytes written into the answer, and the GET that carries it out. No
 * real program can do less per fix, so none beats it here by more than noise. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

static char answer[2048];
static size_t answer_size;

/* The position document of one RMC line's fields, framed as the answer. */
static void build(char *line) {
  /* "RMC", time, status, latitude, N/S, longitude, E/W, speed, course, date */
  char *field[10];
  for (int n = 0; n < 10; n++)
    if (!(field[n] = strsep(&line, ",*"))) return;
  const char *time = field[1], *date = field[9];
  if (strlen(time) < 6 || strlen(date) != 6) return;
  char body[1024];
  int size = snprintf(body, sizeof body,
      "<?xml version='1.0' encoding='us-ascii'?><kml xmlns=\"http://www.opengis.net/kml/2.2\" "
      "xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Document><Style id=\"icon\"><IconStyle><Icon>"
      "<href>http://127.0.0.1:8888/marker.png</href></Icon></IconStyle></Style><name>Tarnwick</name>"
      "<open>1</open><Placemark><name>Position</name><styleUrl>#icon</styleUrl><Point><coordinates>"
      "%s%s,%s%s,0</coordinates></Point><description>20%.2s-%.2s-%.2s %.2s:%.2s:%s UTC"
      "</description></Placemark></Document></kml>",
      *field[6] == 'W' ? "-" : "", field[5], *field[4] == 'S' ? "-" : "", field[3],
      date + 4, date + 2, date, time, time + 2, time + 4);
  answer_size = (size_t)snprintf(answer, sizeof answer, "HTTP/1.1 200 OK\r\nContent-Type: "
      "application/vnd.google-earth.kml+xml\r\nCache-Control: no-store\r\nContent-Length: %d\r\n\r\n%s",
      size, body);
}

static void read_lines(int pty) {
  static char buffer[4096];
  ssize_t got = read(pty, buffer, sizeof buffer - 1);
  if (got <= 0) return;
  buffer[got] = 0;
  char *last = NULL;
  for (char *line = strstr(buffer, "RMC,"); line; line = strstr(line + 4, "RMC,")) last = line;
  if (last) build(last);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  int pty = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
  struct termios raw;
  tcgetattr(pty, &raw);
  cfmakeraw(&raw);
  tcsetattr(pty, TCSANOW, &raw);
  char host[64];
  int port, one = 1;
  if (pty < 0 || sscanf(argv[2], "%63[^:]:%d", host, &port) != 2) return 1;
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(port)};
  inet_pton(AF_INET, host, &address.sin_addr);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, (struct sockaddr *)&address, sizeof address) || listen(listener, 64)) return 1;
  int epoll = epoll_create1(0);
  struct epoll_event event = {.events = EPOLLIN, .data.fd = pty}, events[64];
  epoll_ctl(epoll, EPOLL_CTL_ADD, pty, &event);
  event.data.fd = listener;
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
  build(strdup("$GPRMC,000000.0,V,,,,,,,010100,,,N"));
  for (;;) {
    int ready = epoll_wait(epoll, events, 64, -1);
    for (int i = 0; i < ready; i++) {
      int fd = events[i].data.fd;
      char request[4096];
      if (fd == pty) {
        read_lines(pty);
      } else if (fd == listener) {
        event.data.fd = accept(listener, NULL, NULL);
        epoll_ctl(epoll, EPOLL_CTL_ADD, event.data.fd, &event);
      } else if (recv(fd, request, sizeof request, 0) <= 0) {
        close(fd);
      } else {
        send(fd, answer, answer_size, MSG_NOSIGNAL);
      }
    }
  }
}

/* CPoller.c: the least a client of the chat protocol can do for the same work as an idle
 * chat client: every 10 ms one blocking connection to 127.0.0.1, one poll line written,
 * one reply line read, close. Prints its own CPU time as a share of one core.
 * Usage: c_poller PORT SECONDS */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_poller PORT SECONDS\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int seconds = atoi(argv[2]);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static const char line[] = "?AllInZorim.nms+AllInZorim.dlg+\r\n";

  struct timespec start, next;
  clock_gettime(CLOCK_MONOTONIC, &start);
  next = start;
  long polls = 0, failures = 0;
  const long ticks = seconds * 100L;
  for (long tick = 0; tick < ticks; ++tick) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int ok = fd >= 0 && connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0 &&
             write(fd, line, sizeof line - 1) == (ssize_t)(sizeof line - 1);
    if (ok) {
      char buf[512];
      ssize_t n;
      ok = 0;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        if (memchr(buf, '\n', (size_t)n)) {
          ok = 1;
          break;
        }
      }
    }
    if (fd >= 0) close(fd);
    ok ? ++polls : ++failures;
    next.tv_nsec += 10 * 1000 * 1000;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  /* The scheduler's own account, as the client's figure is taken (one thread here). */
  double cpu = 0;
  FILE* stat = fopen("/proc/self/schedstat", "r");
  unsigned long long ns = 0;
  if (stat && fscanf(stat, "%llu", &ns) == 1) cpu = ns / 1e9;
  if (stat) fclose(stat);
  const double wall = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("c_poller seconds=%.1f polls=%ld failures=%ld polls_per_s=%.1f cpu_s=%.3f cpu_pct=%.3f\n",
         wall, polls, failures, polls / wall, cpu, 100.0 * cpu / wall);
  return 0;
}

/*
 * A tap on the requests that reach the query engine, for the windowed
 * tool's tests: preloaded into the engine (LD_PRELOAD), it wraps msgrcv and,
 * in a process named "qengine", appends one line per request part read from
 * a queue to the file named by ZQL_TAP_FILE:
 *   "<operation> <object id> <first body word> <second body word>\n"
 * The part after the System V type starts with the 12-byte message header
 * in host order (client id, object id, 16-bit operation, 16-bit length and
 * flags); body words that the part does not hold are written as 0. A method
 * call is operation 44 with the method number as its first body word.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <unistd.h>

typedef ssize_t (*msgrcv_fn)(int, void*, size_t, long, int);

static int tapped(void) {
  extern char* program_invocation_short_name;
  return strcmp(program_invocation_short_name, "qengine") == 0 && getenv("ZQL_TAP_FILE") != NULL;
}

static int32_t word(unsigned char const* p) {
  int32_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

ssize_t msgrcv(int queue, void* part, size_t size, long type, int flags) {
  static msgrcv_fn real = NULL;
  if (real == NULL) real = (msgrcv_fn)dlsym(RTLD_NEXT, "msgrcv");
  ssize_t n = real(queue, part, size, type, flags);
  if (n < 12 || !tapped()) return n;
  int saved = errno;
  unsigned char const* h = (unsigned char const*)part + sizeof(long);
  int16_t op;
  memcpy(&op, h + 8, sizeof op);
  int32_t w0 = n >= 16 ? word(h + 12) : 0, w1 = n >= 20 ? word(h + 16) : 0;
  char line[96];
  int len = snprintf(line, sizeof line, "%d %d %d %d\n", (int)op, (int)word(h + 4), (int)w0, (int)w1);
  int fd = open(getenv("ZQL_TAP_FILE"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line, (size_t)len) != len) { /* a lost line fails the test that reads it */
    }
    close(fd);
  }
  errno = saved;
  return n;
}

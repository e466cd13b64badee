/* Peak resident size of a program: runs it with stdin and stdout on
 * /dev/null and prints its ru_maxrss in KiB.  A small C program, since a
 * child's peak counts the memory of the process it was forked from.
 *   bench_rss [-C DIR] PROG ARG... */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  int i = 1;
  const char *dir = NULL;
  if (argc > 3 && strcmp(argv[1], "-C") == 0) {
    dir = argv[2];
    i = 3;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: bench_rss [-C DIR] PROG ARG...\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 1;
  }
  if (pid == 0) {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0 || (dir && chdir(dir) != 0)) _exit(127);
    dup2(fd, 0);
    dup2(fd, 1);
    execv(argv[i], argv + i);
    _exit(127);
  }
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("wait4");
    return 1;
  }
  printf("%ld\n", ru.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

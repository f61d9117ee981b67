// Runs a command and prints its wall-clock seconds and peak resident memory
// (kilobytes, the largest of the command and its children) as
// "<seconds> <kilobytes>" on standard error's last line.  Exit status: the
// command's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: measure COMMAND [ARGS...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
    std::perror("measure");
    return 2;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage children {};
  getrusage(RUSAGE_CHILDREN, &children);
  long kb = usage.ru_maxrss > children.ru_maxrss ? usage.ru_maxrss : children.ru_maxrss;
  std::fprintf(stderr, "%.3f %ld\n", seconds, kb);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

/* Runs one program as its child and writes what wait4 says of it:
 *
 *   zarnu-bench-launcher <result file> <program> [arguments...]
 *
 * writes "<exit code> <wall ns> <user us> <system us> <peak KiB>\n" to the result file (exit
 * code -1: killed by a signal) and exits 0, or exits 127 when the program could not be run.
 *
 * Why a launcher: Linux counts the memory of the process that called exec into the peak
 * resident size of the program it becomes (the spawning process's mm is the one exec
 * replaces). A program spawned straight from a benchmark of 15 MiB therefore reports at
 * least 15 MiB. Started from this small process, the program's peak is its own. Standard
 * input, output, error and the environment pass through unchanged. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long Microseconds(struct timeval value)
{
    return (long long)value.tv_sec * 1000000 + value.tv_usec;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: zarnu-bench-launcher RESULT-FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        execve(argv[2], argv + 2, environ);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    pid_t waited;
    do
        waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (waited != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
        return 127;
    FILE* result = fopen(argv[1], "w");
    if (!result)
        return 127;
    const long long wallNs = (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    fprintf(result, "%d %lld %lld %lld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, wallNs,
            Microseconds(usage.ru_utime), Microseconds(usage.ru_stime), usage.ru_maxrss);
    return fclose(result) == 0 ? 0 : 127;
}

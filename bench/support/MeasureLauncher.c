/* Starts one measured program for MeasureProcess (SideBySide.h) and reports its peak
 * resident size. Linux gives a process the peak of the memory it replaced at exec, so a
 * program started straight from the benchmark would count the benchmark's own size. This
 * small launcher forks it instead: the program starts with a fresh count and replaces only
 * the launcher's copy of itself. Its CPU time reaches the benchmark through the launcher's
 * wait, as a child's does.
 *
 *   measure_launcher <report fd> <program> [arguments...]
 *
 * writes "<peak resident KiB>\n" to the report descriptor and exits with the program's exit
 * code (127 when it could not be started, 128 + signal when it was killed). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 127;
    const int report = atoi(argv[1]);
    const pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        close(report);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    close(STDIN_FILENO);
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    pid_t waited;
    do
        waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
        return 127;
    char line[32];
    const int length = snprintf(line, sizeof line, "%ld\n", usage.ru_maxrss);
    if (write(report, line, (size_t)length) != length)
        return 127;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}

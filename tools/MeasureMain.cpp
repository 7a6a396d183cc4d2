// SPDX-License-Identifier: MIT
// trelvane-measure LIMIT PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM (a path) with its arguments, standard streams inherited, and writes to file
// descriptor 3 one line: "EXIT SIGNAL PEAK_RSS_KIB SECONDS" (EXIT is -1 when SIGNAL ended the
// program). LIMIT is the address-space limit of PROGRAM in bytes, 0 for none.
//
// The peak resident size the kernel reports for a child includes what the child's process
// held before it called exec: the copy of its parent that fork made. Measured from a large
// parent (a test under AddressSanitizer, a benchmark) a child's peak would be the parent's.
// This program is that small parent: it holds about a megabyte, uses no sanitizer and no C++
// library, so the peak of the program it runs is the program's own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: trelvane-measure LIMIT PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    const unsigned long long limit = std::strtoull(argv[1], nullptr, 10);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0) {
        return 1;
    }
    if (pid == 0) {
        close(3);
        if (limit != 0) {
            const rlimit rl{limit, limit};
            setrlimit(RLIMIT_AS, &rl);
        }
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    dprintf(3, "%d %d %ld %.6f\n", exitCode, signal, usage.ru_maxrss, seconds);
    return 0;
}

// SPDX-License-Identifier: MIT
#include "tools/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

// An unnamed temporary file that takes one output stream of the child.
class Capture {
  public:
    // std::tmpfile() gives null when it cannot create a file; Descriptor() then returns -1 and
    // Text() an empty string.
    Capture() : file_(std::tmpfile()) {}
    ~Capture() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    // A copy would close the same stream a second time.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    int Descriptor() const { return file_ != nullptr ? ::fileno(file_) : -1; }

    std::string Text() const {
        std::string text;
        if (file_ == nullptr) {
            return text;
        }
        // The child writes through a duplicate of this descriptor, which shares its file offset,
        // so the offset stands behind the child's last byte until it is rewound.
        std::rewind(file_);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text.append(buffer, got);
        }
        return text;
    }

  private:
    std::FILE* file_;
};

}  // namespace

ChildRun RunChild(const std::vector<std::string>& arguments, const ChildOptions& options) {
    ChildRun run;
    if (arguments.empty()) {
        return run;
    }
    const std::string limit = std::to_string(options.addressSpaceLimit.value_or(0));
    // The pointers lead into `limit` and `arguments`, which must stay unchanged until the spawn.
    // When no limit is set, the measuring program gets "0" in its place.
    std::vector<char*> argv{const_cast<char*>(TRELVANE_MEASURE), const_cast<char*>(limit.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    Capture out;
    Capture err;
    Capture report;
    const int outFd = options.keepOutput ? out.Descriptor() : ::open("/dev/null", O_WRONLY);
    std::fflush(nullptr);

    // Spawned rather than forked: no copy of the caller's page tables is made.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.Descriptor(), STDERR_FILENO);
    // Descriptor 3 carries the measurements, apart from the program's own output. It is replaced
    // last: `out` or `err` may itself have been opened as 3 and has to be duplicated before that.
    posix_spawn_file_actions_adddup2(&actions, report.Descriptor(), 3);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (!options.keepOutput && outFd >= 0) {
        ::close(outFd);
    }
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return run;
        }
    }
    long peakKiB = 0;
    const std::string line = report.Text();
    // A line such as "0 0 2048 1.5" means exit status 0, no signal, 2048 KiB (2097152 bytes) and
    // 1.5 seconds. With fewer than four numbers `started` stays false.
    run.started = std::sscanf(line.c_str(), "%d %d %ld %lf", &run.exitCode, &run.signal, &peakKiB,
                              &run.seconds) == 4;
    run.peakRssBytes = static_cast<std::uint64_t>(peakKiB) * 1024;
    run.out = out.Text();
    run.err = err.Text();
    return run;
}

}  // namespace tools

/*
 * Starts a program with its output on a pipe, cuts what arrives into lines, and reaps the process
 * once. The timed line waits go through `readWithin`, which polls until a deadline and lets
 * `readSome` take one chunk. `pid_` is positive only while the process is unreaped; afterwards
 * `status_` answers for it, so the exit and kill calls can be repeated.
 */
#include "tests/support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vx::testing {

ChildProcess::ChildProcess(std::vector<std::string> arguments, Output output) {
    if (arguments.empty())
        throw std::runtime_error("no program to start");
    int fds[2];
    // Close-on-exec keeps both ends out of the child; the copies that dup2 makes on its standard
    // streams stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (output == Output::standardOutputAndError)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // The pointers lead into `arguments`, which must stay unchanged until the spawn. `argv[0]` is
    // used as a path, without a search of PATH.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its write end by now; otherwise the pipe would never report its end.
    // After a throw no destructor runs, so the failure branch closes the read end itself.
    out_ = fds[0];
    if (error != 0) {
        pid_ = -1;
        ::close(out_);
        throw std::runtime_error("cannot start " + arguments.front());
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap();
    }
    ::close(out_);
}

bool ChildProcess::readSome() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    // `parsed_` is where the unfinished line starts. After "ab\ncd" the line "ab" is stored and
    // `parsed_` is 3; a later "e\n" completes "cde".
    for (std::size_t end; (end = output_.find('\n', parsed_)) != std::string::npos;) {
        lines_.push_back(output_.substr(parsed_, end - parsed_));
        parsed_ = end + 1;
    }
    return true;
}

ChildProcess::Read ChildProcess::readWithin(Clock::time_point deadline) {
    for (;;) {
        // Worked out again on each round, so an interrupted poll does not extend the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Read::quiet;
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Read::quiet;
        return ready > 0 && readSome() ? Read::data : Read::closed;
    }
}

bool ChildProcess::waitForLines(std::size_t count, std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait; lines that trickle in do not renew it.
    const auto deadline = Clock::now() + timeout;
    while (lines_.size() < count)
        if (readWithin(deadline) != Read::data)
            return false;
    return true;
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!hasLine(line))
        if (readWithin(deadline) != Read::data)
            return false;
    return true;
}

bool ChildProcess::waitForEndOfOutput(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const Read read = readWithin(deadline);
        if (read != Read::data)
            return read == Read::closed;
    }
}

bool ChildProcess::hasLine(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void ChildProcess::signal(int number) {
    if (pid_ > 0)
        ::kill(pid_, number);
}

int ChildProcess::reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgetting the pid keeps later signals from reaching another process that was given the same
    // number.
    pid_ = -1;
    status_ = status;
    return status;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (pid_ > 0) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            status_ = status;
            break;
        }
        // Checked between polls of up to 100 ms, so the kill can come that much after the timeout.
        if (Clock::now() >= deadline) {
            kill();
            return std::nullopt;
        }
        // Reading the output also waits: the process closes it when it ends.
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && !readSome())
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // closed: the exit is near
    }
    while (readSome()) {
    }
    return status_;
}

int ChildProcess::waitForExit() {
    // Reading comes before reaping: a child blocked on a full pipe would never exit.
    while (readSome()) {
    }
    return pid_ > 0 ? reap() : status_;
}

int ChildProcess::kill() {
    if (pid_ <= 0)
        return status_;
    ::kill(pid_, SIGKILL);
    const int status = reap();
    // What it wrote before the kill tells of work that was done: read it all.
    while (readSome()) {
    }
    return status;
}

} // namespace vx::testing

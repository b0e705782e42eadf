// A program a test starts and reads line by line: its standard output (with its standard error,
// when asked) on one pipe, read as it comes, and the process killed and reaped by the object's
// end at the latest, so no test leaves a child behind.
//
//     vx::testing::ChildProcess writer({VX_CRASH_WRITER, folder.string()});
//     ASSERT_TRUE(writer.waitForLines(3, std::chrono::seconds(20)));
//     EXPECT_TRUE(WIFSIGNALED(writer.kill()));
//
// THREAD-SAFETY: one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vx::testing {

/// A started program and what it has written so far.
class ChildProcess {
public:
    /// Which of the program's outputs reach the pipe.
    enum class Output { standardOutput, standardOutputAndError };

    /// Starts `arguments` (the program's path first); throws `std::runtime_error` when it cannot.
    explicit ChildProcess(std::vector<std::string> arguments,
                          Output output = Output::standardOutput);
    /// Kills the process with SIGKILL unless it was reaped before, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Waits until `count` lines have come in all; false when the output closes or stays quiet
    /// for `timeout` first.
    bool waitForLines(std::size_t count, std::chrono::milliseconds timeout);
    /// Waits until a line equal to `line` has come; false when the output closes or stays quiet
    /// for `timeout` first.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);
    /// Waits until the process closes its output (it has ended, in practice); false when it is
    /// still open after `timeout`.
    bool waitForEndOfOutput(std::chrono::milliseconds timeout);

    /// Sends signal `number` to the process, unless it was reaped.
    void signal(int number);
    /// Reaps the process once it has ended by itself within `timeout`, reading what it wrote,
    /// and gives its wait status; nothing when it had to be killed at the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    /// Reads until the process closes its output, then reaps it and gives its wait status: for
    /// programs that end by themselves.
    int waitForExit();
    /// Kills the process with SIGKILL (unless it was reaped), reaps it, reads what it wrote
    /// before, and gives its wait status.
    int kill();

    /// The complete lines read so far, without their line feeds.
    const std::vector<std::string>& lines() const { return lines_; }
    /// Whether a line equal to `line` has been read.
    bool hasLine(const std::string& line) const;
    /// Everything read so far, the last unfinished line included.
    const std::string& output() const { return output_; }

private:
    using Clock = std::chrono::steady_clock;
    /// What one wait for output ended with.
    enum class Read { data, closed, quiet };

    /// Reads what is there (blocking until something is); false once the output is closed.
    bool readSome();
    /// Waits until `deadline` at the latest for output, and reads it.
    Read readWithin(Clock::time_point deadline);
    int reap();

    pid_t pid_ = -1;
    int status_ = 0; // as waitpid gave it, once reaped
    int out_ = -1;
    std::string output_;
    std::size_t parsed_ = 0;
    std::vector<std::string> lines_;
};

} // namespace vx::testing

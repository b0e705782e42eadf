/*
 * Provides the measuring side of a benchmark: synthetic test pictures, timed runs in forked
 * children and the printed summary. A child sends raw doubles over a pipe, its peak memory among
 * them, and the parent turns the durations into a median. One path runs a whole side in one go and
 * collects everything at the end; the other keeps two children alive and hands them single-byte
 * commands in turn. On both paths the parent reads the answers before it waits for the child, and
 * a failed child ends the whole program.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Sorts its own copy, so the caller's order survives. The list must not be empty, since the middle
// element is read unchecked.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void makePhoto(int width, int height,
               const std::function<void(int x, int y, const std::uint8_t rgb[3])>& put) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The products wrap as unsigned 32-bit values, and the shift keeps their top five
            // bits, so the noise is 0 to 31. The channels then stay within a byte: red reaches at
            // most 40 + 149 + 31 = 220.
            const unsigned noise = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 27;
            const std::uint8_t p[3] = {
                std::uint8_t(40 + 150 * x / width + noise),
                std::uint8_t(60 + 120 * y / height + noise),
                std::uint8_t(90 + 60 * std::sin(x * 0.01) * std::cos(y * 0.013) + noise)};
            put(x, y, p);
        }
}

namespace {

struct ChildRun {
    std::vector<double> ms;
    double peakMb = 0;
};

// Loops because a pipe may hand over fewer bytes than asked. A result of 0 means that every write
// end is closed, which is how a child's early death shows up here. T must be plain data, as its
// bytes are copied as they are.
template <typename T>
bool readAll(int fd, T* out, std::size_t count) {
    auto* bytes = reinterpret_cast<char*>(out);
    std::size_t left = count * sizeof(T);
    while (left > 0) {
        const ssize_t n = read(fd, bytes, left);
        if (n <= 0)
            return false;
        bytes += n;
        left -= std::size_t(n);
    }
    return true;
}

template <typename T>
bool writeAll(int fd, const T* in, std::size_t count) {
    const auto* bytes = reinterpret_cast<const char*>(in);
    std::size_t left = count * sizeof(T);
    while (left > 0) {
        const ssize_t n = write(fd, bytes, left);
        if (n <= 0)
            return false;
        bytes += n;
        left -= std::size_t(n);
    }
    return true;
}

// Runs `side` in a child process: its inputs, warm-up and timed runs are all the child's own.
ChildRun runChild(int iterations, const Side& side) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending text
    // and print it a second time at its own flush.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::vector<double> ms = side(iterations);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200 MB.
        const double peakMb = usage.ru_maxrss / 1024.0;
        const std::uint64_t count = ms.size();
        // _exit skips the stdio flush, so anything the side printed must go out here.
        std::fflush(nullptr);
        if (!writeAll(fds[1], &peakMb, 1) || !writeAll(fds[1], &count, 1) ||
            !writeAll(fds[1], ms.data(), ms.size()))
            _exit(1);
        _exit(0);
    }
    // The parent must drop its copy of the write end, or a read after the child's death would
    // block instead of meeting end-of-file.
    close(fds[1]);
    ChildRun r;
    std::uint64_t count = 0;
    // Reads in the order the child writes: peak, count, durations. The count is checked before it
    // sizes a buffer, and zero is refused because the median needs a value.
    bool ok = readAll(fds[0], &r.peakMb, 1) && readAll(fds[0], &count, 1) && count > 0 &&
              count < 1'000'000;
    if (ok) {
        r.ms.resize(count);
        ok = readAll(fds[0], r.ms.data(), count);
    }
    // Closed before the wait, so that a child still writing after a refused count gets an error
    // instead of blocking on a full pipe.
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "benchmark child failed\n");
        std::exit(1);
    }
    return r;
}

} // namespace

SideResult runInChild(int iterations, const Side& side) {
    const ChildRun r = runChild(iterations, side);
    return {median(r.ms), r.peakMb};
}

namespace {

// A side's child, waiting for its turns: one byte asks for a run (answered with its duration)
// or for the end (answered with the child's peak memory).
struct TurnTaker {
    pid_t pid = -1;
    // The parent's ends: commands is written to, answers is read from.
    int commands = -1, answers = -1;
};

constexpr char kRun = 'r', kEnd = 'e';

// Returns only once the child has made its side, done the warm-up and sent its ready byte; from
// then on the child sits blocked in a read until a command comes.
TurnTaker startTurnTaker(const SideMaker& make) {
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Without this close the child would itself keep the command pipe open and never see
        // end-of-file if the parent went away.
        close(commands[1]);
        close(answers[0]);
        TimedSide side = make();
        (void)side.run(); // warm-up: thread pools, first page faults
        const char ready = 1;
        if (!writeAll(answers[1], &ready, 1))
            _exit(1);
        for (char command = 0; readAll(commands[0], &command, 1);) {
            if (command == kRun) {
                const double ms = side.run();
                if (!writeAll(answers[1], &ms, 1))
                    _exit(1);
                continue;
            }
            if (side.finish)
                side.finish();
            // What the side holds goes now (a scratch folder, say): the child ends with _exit.
            side = TimedSide{};
            // The figure is a high-water mark, so releasing the side first does not lower it,
            // while memory used by finish can raise it.
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const double peakMb = usage.ru_maxrss / 1024.0;
            std::fflush(nullptr);
            _exit(writeAll(answers[1], &peakMb, 1) ? 0 : 1);
        }
        // Reached when the command pipe closes before an end byte has come.
        _exit(1);
    }
    close(commands[0]);
    close(answers[1]);
    TurnTaker t{pid, commands[1], answers[0]};
    char ready = 0;
    if (!readAll(t.answers, &ready, 1)) {
        std::fprintf(stderr, "benchmark child failed while making its side\n");
        std::exit(1);
    }
    return t;
}

// Blocks until the run is over, which keeps the two sides from running at once. The child measures
// the duration, so pipe delays are not in it.
double takeTurn(const TurnTaker& t) {
    double ms = 0;
    if (!writeAll(t.commands, &kRun, 1) || !readAll(t.answers, &ms, 1)) {
        std::fprintf(stderr, "benchmark child failed during a run\n");
        std::exit(1);
    }
    return ms;
}

double endTurns(const TurnTaker& t) {
    double peakMb = 0;
    // The end byte is needed: a child forked later holds a copy of this command pipe's write end,
    // so closing ours alone would not end the loop.
    const bool ok = writeAll(t.commands, &kEnd, 1) && readAll(t.answers, &peakMb, 1);
    close(t.commands);
    close(t.answers);
    int status = 0;
    waitpid(t.pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "benchmark child failed at its end\n");
        std::exit(1);
    }
    return peakMb;
}

} // namespace

TimedSide timed(std::function<void()> work) {
    return {[work = std::move(work)] {
                const auto start = std::chrono::steady_clock::now();
                work();
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 start)
                    .count();
            },
            {}};
}

Comparison alternate(int runs, const SideMaker& ours, const SideMaker& reference,
                     Durations* durations) {
    // Both children exist before the first timed run, so neither side's set-up lands in the
    // other's timings.
    const TurnTaker oursChild = startTurnTaker(ours);
    const TurnTaker referenceChild = startTurnTaker(reference);
    Durations all;
    for (int i = 0; i < runs; ++i) {
        all.ours.push_back(takeTurn(oursChild));
        all.reference.push_back(takeTurn(referenceChild));
    }
    const double oursPeak = endTurns(oursChild);
    const double referencePeak = endTurns(referenceChild);
    // median works on copies, so the durations moved out below are still in run order.
    Comparison result{{median(all.ours), oursPeak}, {median(all.reference), referencePeak}};
    if (durations)
        *durations = std::move(all);
    return result;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank: 20 values at p = 0.95 give 0.95 * 19 + 0.5 = 18.55, so index 18.
    // p must not be negative; above 1 it is capped to the last value.
    const auto index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

std::vector<double> timeRuns(int iterations, const std::function<void()>& run) {
    run();
    std::vector<double> ms;
    // Zero iterations give an empty list, which runChild treats as a failed child.
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ms;
}

int iterationsArgument(int argc, char** argv, int fallback) {
    // The first match wins, and a trailing "--iterations" without a value is ignored. Text that is
    // no number reads as 0 and becomes 1, not the fallback.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--iterations")
            return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

namespace {

// The 1-minute load average, or a negative number when it cannot be read.
double loadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

// The load as the benchmark began: a figure is only as good as the machine was quiet.
const double kLoadAtStart = loadAverage();

} // namespace

void printSummary(const char* name, const SideResult& ours, const SideResult& reference) {
    std::printf("bench %s ratio=%.2f ours_ms=%.1f ref_ms=%.1f ours_peak_mb=%.0f ref_peak_mb=%.0f "
                "load_start=%.1f load_end=%.1f\n",
                name, ours.medianMs / reference.medianMs, ours.medianMs, reference.medianMs,
                ours.peakMb, reference.peakMb, kLoadAtStart, loadAverage());
    std::fflush(stdout);
}

void makePeopleMask(int width, int height,
                    const std::function<void(int x, int y, std::uint8_t alpha)>& put) {
    // Centres and radii are in pixels and do not scale with the picture, so a smaller mask crops
    // the figures. The first covers x 1040 to 1560 and y 800 to 2600.
    const struct {
        double cx, cy, rx, ry;
    } people[] = {{1300, 1700, 260, 900}, {2700, 1600, 300, 1000}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t a = 0;
            for (const auto& person : people) {
                // Offsets in units of the radii turn the ellipse into a unit circle: at y = 1700,
                // x = 1560 gives dx = 1 and is inside, 1561 is outside.
                const double dx = (x - person.cx) / person.rx, dy = (y - person.cy) / person.ry;
                if (dx * dx + dy * dy <= 1)
                    a = 255;
            }
            put(x, y, a);
        }
}

} // namespace bench

// What every benchmark here shares: a photo-like test picture, timing of repeated runs, one child
// process per side so that each side's peak resident memory is its own, and the summary line.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

/// The median and the peak memory of one side of a comparison.
struct SideResult {
    double medianMs = 0;
    double peakMb = 0;
};

/// The middle value (the upper one of an even count).
double median(std::vector<double> values);

/// Calls `put` for every pixel of a `width` × `height` photo-like picture (smooth light and a
/// little texture), row by row, so that each side fills its own buffer without a shared copy.
void makePhoto(int width, int height,
               const std::function<void(int x, int y, const std::uint8_t rgb[3])>& put);

/// Calls `put` for every pixel of a `width` × `height` mask of two standing people (255 inside,
/// 0 outside), row by row, laid out for a 4032 × 3024 photo.
void makePeopleMask(int width, int height,
                    const std::function<void(int x, int y, std::uint8_t alpha)>& put);

/// One side of a comparison as its child process holds it: `run` does one timed run and gives
/// its duration in milliseconds; `finish`, when set, runs in the child after its last run (to
/// print what the side measured apart, such as a model's share).
struct TimedSide {
    std::function<double()> run;
    std::function<void()> finish;
};

/// Makes a side in its child: its inputs and whatever it keeps between runs.
using SideMaker = std::function<TimedSide()>;

/// A side whose run is `work`, timed whole.
TimedSide timed(std::function<void()> work);

/// The durations of every timed run of both sides, in the order run.
struct Durations {
    std::vector<double> ours, reference;
};

/// Both sides of a comparison, each in a child process of its own, alive side by side: each
/// child makes its side and warms it up with one untimed run, then the two take turns run by
/// run (ours, reference, ours, ...) until each has `runs` timed runs. A change of the machine's
/// load between runs then falls on both sides alike instead of on whichever ran at the time.
/// Gives each side's median and its child's resident high-water mark (and every duration in
/// `durations` when given). Exits the program when a child fails.
struct Comparison {
    SideResult ours, reference;
};
Comparison alternate(int runs, const SideMaker& ours, const SideMaker& reference,
                     Durations* durations = nullptr);

/// The value at fraction `p` of the sorted values (0.95 for the 95th percentile); 0 for none.
double percentile(std::vector<double> values, double p);

/// One side's work in a child: given the iteration count, the durations in milliseconds.
using Side = std::function<std::vector<double>(int iterations)>;

/// Runs `side(iterations)` in a child process and gives the median of the durations it returns
/// with the child's resident high-water mark. Exits the program when the child fails. For a
/// side measured on its own; comparisons take turns through `alternate`.
SideResult runInChild(int iterations, const Side& side);

/// One warm-up call of `run` (thread pools, first page faults), then `iterations` timed calls;
/// the durations in milliseconds.
std::vector<double> timeRuns(int iterations, const std::function<void()>& run);

/// The value of "--iterations N" among the arguments, else `fallback`.
int iterationsArgument(int argc, char** argv, int fallback);

/// Prints "bench <name> ratio=<ours/reference> ours_ms=<median> ref_ms=<median>
/// ours_peak_mb=<n> ref_peak_mb=<n> load_start=<n> load_end=<n>" (the 1-minute load average as
/// the program began and as it prints), so that every figure carries the load it was measured at.
void printSummary(const char* name, const SideResult& ours, const SideResult& reference);

} // namespace bench

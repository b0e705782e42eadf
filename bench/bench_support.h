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

/// One side's work in a child: given the iteration count, the durations in milliseconds.
using Side = std::function<std::vector<double>(int iterations)>;

/// Runs `side(iterations)` in a child process and gives the median of the durations it returns
/// with the child's resident high-water mark. Exits the program when the child fails.
SideResult runInChild(int iterations, const Side& side);

/// Both sides of a comparison, `rounds` times in turn (ours, reference, ours, ...), each run in a
/// fresh child: the median of every duration of a side, and the highest peak of its children.
/// Taking turns spreads a busy machine's slow spells over both sides rather than one.
struct Comparison {
    SideResult ours, reference;
};
Comparison compareInChildren(int rounds, int iterations, const Side& ours, const Side& reference);

/// One warm-up call of `run` (thread pools, first page faults), then `iterations` timed calls;
/// the durations in milliseconds.
std::vector<double> timeRuns(int iterations, const std::function<void()>& run);

/// The value of "--iterations N" among the arguments, else `fallback`.
int iterationsArgument(int argc, char** argv, int fallback);

/// Prints "bench <name> ratio=<ours/reference> ours_ms=<median> ref_ms=<median>
/// ours_peak_mb=<n> ref_peak_mb=<n>".
void printSummary(const char* name, const SideResult& ours, const SideResult& reference);

} // namespace bench

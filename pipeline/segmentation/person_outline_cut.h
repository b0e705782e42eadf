// A learned person outline moved onto the photo's own edges: a graph cut in a narrow band around
// the outline, with colour models of the person and of their surroundings learned from the
// confident inside and outside of the learned mask beside the band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx {

/// A working copy of the photo: `width` × `height` pixels, RGB in 0 to 1, row 0 at the top.
struct CutImage {
    int width = 0, height = 0;
    std::vector<float> rgb; ///< 3 values a pixel
};

/// How far the cut may move the outline and how much the learned mask and the edges count.
struct OutlineCutSettings {
    /// Pixels either side of the learned outline that the cut decides; farther ones keep the
    /// learned answer.
    int band = 5;
    /// The weight of the learned mask's log-likelihood against the colour models'.
    double priorWeight = 1.0;
    /// The weight of a cut between two neighbours of the same colour (less across an edge).
    double smoothness = 50.0;
    /// Rounds of learning the colour models and cutting again.
    int rounds = 2;
};

/// The person's pixels of `image` (row 0 at the top): `prior` holds the learned mask's logit for
/// each pixel (above 0 inside; beyond ±20 counts as ±20, and a value that is no number as
/// outside). Pixels farther than `settings.band` from the learned outline keep its answer; the
/// band between is cut by colour and edges. An empty `prior`, or one whose size is not the
/// image's, gives the learned answer unchanged (nothing at all when empty).
std::vector<std::uint8_t> cutOutline(const CutImage& image, const std::vector<float>& prior,
                                     const OutlineCutSettings& settings = {});

/// The minimum cut of a graph: nodes with a capacity from the source (positive) or to the sink
/// (negative) and symmetric-or-not edges between them. Boykov and Kolmogorov's augmenting paths
/// over two search trees, which suits the short paths of an image's grid.
class MinimumCut {
public:
    /// A graph of `nodes` nodes and no edges.
    explicit MinimumCut(int nodes);

    /// Adds `fromSource` to the node's capacity from the source and `toSink` to its capacity to
    /// the sink (both finite and at least 0).
    void addTerminals(int node, double fromSource, double toSink);
    /// An edge from `a` to `b` of capacity `forward` and from `b` to `a` of `backward`.
    void addEdge(int a, int b, double forward, double backward);

    /// Computes the cut and returns its capacity (the maximum flow).
    double solve();
    /// After `solve`: whether `node` lies on the source's side.
    bool onSourceSide(int node) const;

private:
    struct Arc {
        int head;
        int next; // the next arc out of the same node
        double residual;
    };
    struct Node {
        int first = -1;  // first arc out
        int parent = -1; // arc from the parent to here (source tree) or from here (sink tree)
        int tree = 0;    // 0 free, 1 source's, 2 sink's
        bool active = false;
        int stamp = 0;
        int depth = 0;
        double terminal = 0; // residual: > 0 from the source, < 0 to the sink
    };
    static constexpr int kTerminal = -2;
    static constexpr int kOrphan = -3;

    int sister(int arc) const { return arc ^ 1; }
    void activate(int node);
    bool rooted(int node, int stamp);
    double augment(int middle);
    void adopt(int stamp);

    std::vector<Node> nodes_;
    std::vector<Arc> arcs_;
    std::vector<int> active_;
    std::size_t activeHead_ = 0;
    std::vector<int> orphans_;
    double flow_ = 0;
};

} // namespace vx

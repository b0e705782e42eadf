/*
 * Refines a per-pixel guess of person against surroundings along its outline, by a minimum cut
 * over a narrow band of pixels. `cutOutline` thresholds the guess into a first mask, measures how
 * far each pixel lies from its outline and gives each band pixel a graph node; pixels farther out
 * keep their side. In each round two colour models are learnt, their costs and the guess become
 * terminal capacities, colour differences between neighbours become edge capacities, and the
 * solved cut relabels the band for the next round. `MinimumCut` grows a tree from each terminal,
 * pushes flow where they meet and repairs them, so the graph must be complete before `solve`, and
 * `onSourceSide` read after it.
 */
#include "pipeline/segmentation/person_outline_cut.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

namespace vx {

// ---- The minimum cut ---------------------------------------------------------------------------

MinimumCut::MinimumCut(int nodes) : nodes_(std::size_t(std::max(nodes, 0))) {}

// `terminal` holds the net capacity, above zero towards the source and below zero towards the
// sink. 5 from the source and 3 to the sink leave +2 and count 3 as flow at once. Later calls add
// to the same net, which is how `cutOutline` lays the pull of fixed neighbours over the colour
// costs.
void MinimumCut::addTerminals(int node, double fromSource, double toSink) {
    assert(node >= 0 && std::size_t(node) < nodes_.size() && "a node of the graph");
    // Only the difference can flow through the node; the rest is cut whichever side it takes.
    nodes_[std::size_t(node)].terminal += fromSource - toSink;
    flow_ += std::min(fromSource, toSink);
}

void MinimumCut::addEdge(int a, int b, double forward, double backward) {
    assert(a != b && "an edge between two nodes");
    // The two arcs of an edge lie side by side, `arc` from a to b and `arc + 1` back, so that flow
    // pushed along one can be given back along the other.
    const int arc = int(arcs_.size());
    arcs_.push_back({b, nodes_[std::size_t(a)].first, forward});
    arcs_.push_back({a, nodes_[std::size_t(b)].first, backward});
    // Each arc goes to the front of its node's list. The old front was stored as the arc's `next`
    // above, so moving these lines up would cut off the rest of the list.
    nodes_[std::size_t(a)].first = arc;
    nodes_[std::size_t(b)].first = arc + 1;
}

void MinimumCut::activate(int node) {
    Node& n = nodes_[std::size_t(node)];
    // The flag keeps a node from waiting in the queue twice; `solve` clears it when it takes the
    // node out.
    if (!n.active) {
        n.active = true;
        active_.push_back(node);
    }
}

// Whether `node` still hangs from its tree's terminal; marks the way there with `stamp` and
// the depths, so that later walks stop early.
bool MinimumCut::rooted(int node, int stamp) {
    // Two walks: the first climbs the parent arcs to find the depth, the second writes stamp and
    // depth on the way. A failed climb marks nothing.
    int steps = 0;
    int x = node;
    int depth = 0;
    for (;;) {
        const Node& n = nodes_[std::size_t(x)];
        // A node with this stamp was already proved rooted during this adoption, and its way up
        // holds no orphan, so its depth can be taken over.
        if (n.stamp == stamp) {
            depth = steps + n.depth;
            break;
        }
        // A node attached to the terminal has depth 1. A node two arcs below it gets 2 + 1 = 3,
        // and the second walk then writes 3, 2 and 1.
        if (n.parent == kTerminal) {
            depth = steps + 1;
            break;
        }
        // The way up ends at an orphan or a free node, so nothing below it reaches the terminal.
        if (n.parent < 0)
            return false;
        ++steps;
        x = arcs_[std::size_t(n.parent)].head;
    }
    for (x = node; nodes_[std::size_t(x)].stamp != stamp;) {
        Node& n = nodes_[std::size_t(x)];
        n.stamp = stamp;
        n.depth = depth--;
        if (n.parent == kTerminal)
            break;
        x = arcs_[std::size_t(n.parent)].head;
    }
    return true;
}

// Takes the arc that joins the two trees, pointing from the source's tree to the sink's. The path
// is walked once to find the smallest residual and once to push that much; nodes whose link
// upwards is used up become orphans, which `adopt` must settle before the trees grow again.
double MinimumCut::augment(int middle) {
    // The source's side of the path runs from the middle arc's tail back to the source, the
    // sink's side from its head on to the sink.
    const int tail = arcs_[std::size_t(sister(middle))].head;
    const int head = arcs_[std::size_t(middle)].head;
    double bottleneck = arcs_[std::size_t(middle)].residual;
    for (int x = tail;;) {
        const Node& n = nodes_[std::size_t(x)];
        if (n.parent == kTerminal) {
            bottleneck = std::min(bottleneck, n.terminal);
            break;
        }
        // A parent arc points from child to parent, but flow in the source's tree runs from parent
        // to child, so its capacity is that of the sister arc.
        bottleneck = std::min(bottleneck, arcs_[std::size_t(sister(n.parent))].residual);
        x = arcs_[std::size_t(n.parent)].head;
    }
    for (int x = head;;) {
        const Node& n = nodes_[std::size_t(x)];
        if (n.parent == kTerminal) {
            bottleneck = std::min(bottleneck, -n.terminal);
            break;
        }
        // In the sink's tree flow runs from child to parent, the way the parent arc itself points.
        bottleneck = std::min(bottleneck, arcs_[std::size_t(n.parent)].residual);
        x = arcs_[std::size_t(n.parent)].head;
    }
    arcs_[std::size_t(middle)].residual -= bottleneck;
    arcs_[std::size_t(sister(middle))].residual += bottleneck;
    for (int x = tail;;) {
        Node& n = nodes_[std::size_t(x)];
        if (n.parent == kTerminal) {
            // Whichever link set the bottleneck loses exactly its own value and ends at zero, so
            // comparing with zero needs no tolerance even in floating point.
            n.terminal -= bottleneck;
            if (n.terminal <= 0) {
                n.parent = kOrphan;
                orphans_.push_back(x);
            }
            break;
        }
        // Kept in a local because the node may become an orphan below, which overwrites `n.parent`
        // before the walk moves on.
        const int parent = n.parent;
        arcs_[std::size_t(sister(parent))].residual -= bottleneck;
        arcs_[std::size_t(parent)].residual += bottleneck;
        if (arcs_[std::size_t(sister(parent))].residual <= 0) {
            n.parent = kOrphan;
            orphans_.push_back(x);
        }
        x = arcs_[std::size_t(parent)].head;
    }
    for (int x = head;;) {
        Node& n = nodes_[std::size_t(x)];
        if (n.parent == kTerminal) {
            // The sink's capacity is stored below zero, so using it up means adding until it
            // reaches zero.
            n.terminal += bottleneck;
            if (n.terminal >= 0) {
                n.parent = kOrphan;
                orphans_.push_back(x);
            }
            break;
        }
        const int parent = n.parent;
        arcs_[std::size_t(parent)].residual -= bottleneck;
        arcs_[std::size_t(sister(parent))].residual += bottleneck;
        if (arcs_[std::size_t(parent)].residual <= 0) {
            n.parent = kOrphan;
            orphans_.push_back(x);
        }
        x = arcs_[std::size_t(parent)].head;
    }
    return bottleneck;
}

// Gives each orphan a new parent in its own tree or sets it free. An orphan that is set free can
// add its children to the list, so the loop runs until the list is empty.
void MinimumCut::adopt(int stamp) {
    while (!orphans_.empty()) {
        const int orphan = orphans_.back();
        orphans_.pop_back();
        Node& o = nodes_[std::size_t(orphan)];
        const int tree = o.tree;
        // A new parent in the same tree that can still pass flow, the nearest to the terminal.
        int best = -1;
        int bestDepth = std::numeric_limits<int>::max();
        for (int a = o.first; a >= 0; a = arcs_[std::size_t(a)].next) {
            const int j = arcs_[std::size_t(a)].head;
            const Node& n = nodes_[std::size_t(j)];
            if (n.tree != tree || n.parent == kOrphan || n.parent == -1)
                continue;
            // Flow must be able to pass between j and the orphan in the tree's direction: from j
            // to the orphan in the source's tree, from the orphan to j in the sink's.
            const double residual =
                tree == 1 ? arcs_[std::size_t(sister(a))].residual : arcs_[std::size_t(a)].residual;
            // A neighbour that hangs below the orphan itself climbs back to the orphan and fails
            // here, which keeps the new link from closing a loop. The residual is tested first
            // because it costs less than the walk.
            if (residual <= 0 || !rooted(j, stamp))
                continue;
            if (nodes_[std::size_t(j)].depth < bestDepth) {
                bestDepth = nodes_[std::size_t(j)].depth;
                best = a;
            }
        }
        if (best >= 0) {
            o.parent = best;
            o.stamp = stamp;
            o.depth = bestDepth + 1;
            continue;
        }
        // None: the orphan leaves its tree; its neighbours may grow into it again, and its
        // children are orphans in turn.
        for (int a = o.first; a >= 0; a = arcs_[std::size_t(a)].next) {
            const int j = arcs_[std::size_t(a)].head;
            Node& n = nodes_[std::size_t(j)];
            if (n.tree != tree)
                continue;
            const double residual =
                tree == 1 ? arcs_[std::size_t(sister(a))].residual : arcs_[std::size_t(a)].residual;
            // j could pass flow to the freed node, so it has to be scanned again to get the chance
            // to take it back.
            if (residual > 0)
                activate(j);
            // A child's parent arc leads to this orphan. Neighbours that are orphans already have
            // a negative `parent` and are not listed a second time.
            if (n.parent >= 0 && arcs_[std::size_t(n.parent)].head == orphan) {
                n.parent = kOrphan;
                orphans_.push_back(j);
            }
        }
        o.tree = 0;
        o.parent = -1;
    }
}

// Takes active nodes in turn and lets their trees spread over arcs with capacity left. When no
// active node remains, no path with capacity joins the terminals and the flow is the greatest
// possible.
double MinimumCut::solve() {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& n = nodes_[i];
        // Nodes with spare terminal capacity are the roots, tree 1 at the source and tree 2 at the
        // sink. The others start free and are reached only along edges.
        if (n.terminal != 0) {
            n.tree = n.terminal > 0 ? 1 : 2;
            n.parent = kTerminal;
            n.depth = 1;
            activate(int(i));
        }
    }
    int stamp = 0;
    while (activeHead_ < active_.size()) {
        const int i = active_[activeHead_++];
        nodes_[std::size_t(i)].active = false;
        // Once the last entry is taken the queue starts again from the front, before the scan
        // below can add to it.
        if (activeHead_ == active_.size()) {
            active_.clear();
            activeHead_ = 0;
        }
        // An adoption may have freed the node while it waited in the queue.
        if (nodes_[std::size_t(i)].tree == 0)
            continue;
        int middle = -1;
        for (int a = nodes_[std::size_t(i)].first; a >= 0 && middle < 0;
             a = arcs_[std::size_t(a)].next) {
            const Node& from = nodes_[std::size_t(i)];
            const int tree = from.tree;
            // The source's tree grows along arcs leaving the node, the sink's along arcs entering
            // it.
            const double residual =
                tree == 1 ? arcs_[std::size_t(a)].residual : arcs_[std::size_t(sister(a))].residual;
            if (residual <= 0)
                continue;
            const int j = arcs_[std::size_t(a)].head;
            Node& to = nodes_[std::size_t(j)];
            // A free neighbour joins this tree. Its parent arc is the one that leads from it back
            // to this node, hence the sister.
            if (to.tree == 0) {
                to.tree = tree;
                to.parent = sister(a);
                to.stamp = from.stamp;
                to.depth = from.depth + 1;
                activate(j);
            } else if (to.tree != tree) {
                // The trees touch. `augment` needs the arc in the direction of the flow, so a
                // meeting found from the sink's side hands over the sister. Setting `middle` also
                // ends the scan.
                middle = tree == 1 ? a : sister(a);
            } else if (to.stamp <= from.stamp && to.depth > from.depth) {
                // The neighbour is in the same tree but deeper by marks no newer than this node's,
                // so hanging it here shortens later paths.
                to.parent = sister(a);
                to.stamp = from.stamp;
                to.depth = from.depth + 1;
            }
        }
        if (middle >= 0) {
            // A new stamp makes all earlier proofs of being rooted stale, since the augmentation
            // may have broken those paths.
            ++stamp;
            flow_ += augment(middle);
            adopt(stamp);
            // The node may reach the other tree along another arc yet.
            if (nodes_[std::size_t(i)].tree != 0)
                activate(i);
        }
    }
    return flow_;
}

// Nodes in neither tree after `solve` count as the sink's side, which for `cutOutline` means the
// surroundings.
bool MinimumCut::onSourceSide(int node) const {
    return nodes_[std::size_t(node)].tree == 1;
}

// ---- The colour models -------------------------------------------------------------------------

namespace {

constexpr int kComponents = 5;

using Colour = std::array<double, 3>;

// A mixture of Gaussians over RGB, each with its full covariance (a little widened, so that a
// grey photo's flat colours still give a proper density).
class ColourModel {
public:
    // Replaces the components by ones learnt from `samples`; with no samples the model stays
    // empty. Each sample belongs wholly to one component while learning, and only `cost` blends
    // them.
    void learn(const std::vector<Colour>& samples) {
        components_.clear();
        if (samples.empty())
            return;
        // Started from the samples split by brightness, then sharpened by nearest means.
        std::vector<std::size_t> order(samples.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return brightness(samples[a]) < brightness(samples[b]);
        });
        // Ranks are split into equal runs: with 10 samples and 5 components, ranks 0 and 1 get
        // label 0 and ranks 8 and 9 get label 4. Fewer than 5 samples give one component each.
        const int k = int(std::min<std::size_t>(kComponents, samples.size()));
        std::vector<int> label(samples.size());
        for (std::size_t r = 0; r < order.size(); ++r)
            label[order[r]] = int(r * std::size_t(k) / order.size());
        for (int iteration = 0; iteration < 4; ++iteration) {
            std::vector<Colour> means(std::size_t(k), Colour{0, 0, 0});
            std::vector<double> counts(std::size_t(k), 0);
            for (std::size_t s = 0; s < samples.size(); ++s) {
                for (int c = 0; c < 3; ++c)
                    means[std::size_t(label[s])][std::size_t(c)] += samples[s][std::size_t(c)];
                counts[std::size_t(label[s])] += 1;
            }
            for (int m = 0; m < k; ++m)
                if (counts[std::size_t(m)] > 0)
                    for (double& v : means[std::size_t(m)])
                        v /= counts[std::size_t(m)];
            for (std::size_t s = 0; s < samples.size(); ++s) {
                double nearest = std::numeric_limits<double>::max();
                for (int m = 0; m < k; ++m) {
                    // A component that lost all its samples has a mean of zeros that stands for
                    // nothing, so it must not attract dark colours.
                    if (counts[std::size_t(m)] <= 0)
                        continue;
                    double d = 0;
                    for (int c = 0; c < 3; ++c) {
                        const double e =
                            samples[s][std::size_t(c)] - means[std::size_t(m)][std::size_t(c)];
                        d += e * e;
                    }
                    if (d < nearest) {
                        nearest = d;
                        label[s] = m;
                    }
                }
            }
        }
        for (int m = 0; m < k; ++m) {
            Component component;
            double count = 0;
            for (std::size_t s = 0; s < samples.size(); ++s)
                if (label[s] == m) {
                    for (int c = 0; c < 3; ++c)
                        component.mean[std::size_t(c)] += samples[s][std::size_t(c)];
                    count += 1;
                }
            if (count <= 0)
                continue;
            for (double& v : component.mean)
                v /= count;
            std::array<double, 9> covariance{};
            for (std::size_t s = 0; s < samples.size(); ++s)
                if (label[s] == m)
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c)
                            covariance[std::size_t(r * 3 + c)] +=
                                (samples[s][std::size_t(r)] - component.mean[std::size_t(r)]) *
                                (samples[s][std::size_t(c)] - component.mean[std::size_t(c)]);
            // The 1e-4 on the diagonal keeps the matrix invertible. A component of one flat colour
            // gets a determinant of 1e-12 instead of 0.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    covariance[std::size_t(r * 3 + c)] =
                        covariance[std::size_t(r * 3 + c)] / count + (r == c ? 1e-4 : 0.0);
            const auto& v = covariance;
            const double det = v[0] * (v[4] * v[8] - v[5] * v[7]) -
                               v[1] * (v[3] * v[8] - v[5] * v[6]) +
                               v[2] * (v[3] * v[7] - v[4] * v[6]);
            // Written as a negation so that a NaN determinant is skipped too.
            if (!(det > 0))
                continue;
            component.inverse = {
                (v[4] * v[8] - v[5] * v[7]) / det, (v[2] * v[7] - v[1] * v[8]) / det,
                (v[1] * v[5] - v[2] * v[4]) / det, (v[5] * v[6] - v[3] * v[8]) / det,
                (v[0] * v[8] - v[2] * v[6]) / det, (v[2] * v[3] - v[0] * v[5]) / det,
                (v[3] * v[7] - v[4] * v[6]) / det, (v[1] * v[6] - v[0] * v[7]) / det,
                (v[0] * v[4] - v[1] * v[3]) / det};
            // The log of the component's share of the samples times the Gaussian's peak. A single
            // flat component gives 0 + 13.82 − 2.76 = 11.06, so its cost at the mean is −11.06:
            // costs can lie below zero.
            component.logScale = std::log(count / double(samples.size())) - 0.5 * std::log(det) -
                                 1.5 * std::log(2 * 3.14159265358979323846);
            components_.push_back(component);
        }
    }

    bool empty() const { return components_.empty(); }

    // −log of the colour's density.
    double cost(const Colour& x) const {
        // The largest term is taken out before exponentiating. Terms of −1000 and −1001 would both
        // underflow to 0 and cost infinity; this way they give about 999.69. The model must not be
        // empty, which `cutOutline` checks first.
        double best = -std::numeric_limits<double>::infinity();
        std::array<double, kComponents> terms{};
        std::size_t n = 0;
        for (const Component& component : components_) {
            Colour d;
            for (int c = 0; c < 3; ++c)
                d[std::size_t(c)] = x[std::size_t(c)] - component.mean[std::size_t(c)];
            double q = 0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    q += d[std::size_t(r)] * component.inverse[std::size_t(r * 3 + c)] *
                         d[std::size_t(c)];
            terms[n] = component.logScale - 0.5 * q;
            best = std::max(best, terms[n]);
            ++n;
        }
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += std::exp(terms[i] - best);
        return -(best + std::log(sum));
    }

private:
    struct Component {
        Colour mean{0, 0, 0};
        std::array<double, 9> inverse{};
        double logScale = 0;
    };
    static double brightness(const Colour& x) { return x[0] + x[1] + x[2]; }
    std::vector<Component> components_;
};

// log(1 + e^x) without overflow.
double softplus(double x) {
    // For x = 800, e^x would overflow to infinity; the first branch gives 800 instead.
    return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

// For each pixel, how many steps (8-connected) away the nearest pixel of the other side lies,
// capped at `cap`.
std::vector<int> distanceToOutline(const std::vector<std::uint8_t>& inside, int width, int height,
                                   int cap) {
    // Pixels touching the other side get 0, so a row of sides 0 0 0 1 1 1 gives 2 1 0 0 1 2. The
    // photo's edge is no outline, and with only one side present every pixel stays at `cap`.
    std::vector<int> distance(inside.size(), cap);
    auto at = [&](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool side = inside[at(x, y)] != 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < width && ny < height &&
                        (inside[at(nx, ny)] != 0) != side)
                        distance[at(x, y)] = 0;
                }
        }
    // Two chamfer passes of the chessboard metric.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The first pass carries distances right and down from neighbours already visited, the
            // second left and up. Both only lower values, so the cap holds.
            int& d = distance[at(x, y)];
            if (x > 0)
                d = std::min(d, distance[at(x - 1, y)] + 1);
            if (y > 0) {
                d = std::min(d, distance[at(x, y - 1)] + 1);
                if (x > 0)
                    d = std::min(d, distance[at(x - 1, y - 1)] + 1);
                if (x + 1 < width)
                    d = std::min(d, distance[at(x + 1, y - 1)] + 1);
            }
        }
    for (int y = height - 1; y >= 0; --y)
        for (int x = width - 1; x >= 0; --x) {
            int& d = distance[at(x, y)];
            if (x + 1 < width)
                d = std::min(d, distance[at(x + 1, y)] + 1);
            if (y + 1 < height) {
                d = std::min(d, distance[at(x, y + 1)] + 1);
                if (x + 1 < width)
                    d = std::min(d, distance[at(x + 1, y + 1)] + 1);
                if (x > 0)
                    d = std::min(d, distance[at(x - 1, y + 1)] + 1);
            }
        }
    return distance;
}

} // namespace

std::vector<std::uint8_t> cutOutline(const CutImage& image, const std::vector<float>& prior,
                                     const OutlineCutSettings& settings) {
    // Returns 1 for person and 0 for surroundings, one per entry of `prior`. Only band pixels can
    // differ from the thresholded prior, which is also the result whenever a cut cannot be made.
    const std::size_t count =
        std::size_t(std::max(image.width, 0)) * std::size_t(std::max(image.height, 0));
    // A broken model's infinities and NaNs would poison the capacities: they count as certain.
    std::vector<float> logits(prior.size());
    std::vector<std::uint8_t> inside(prior.size());
    for (std::size_t i = 0; i < prior.size(); ++i) {
        // Logits are held within ±20. A NaN passes through this line unchanged and is then set to
        // −20, on the side of the surroundings, as is a logit of exactly 0 by the test below.
        logits[i] = prior[i] > 0 ? std::min(prior[i], 20.0f) : std::max(prior[i], -20.0f);
        if (std::isnan(prior[i]))
            logits[i] = -20.0f;
        inside[i] = logits[i] > 0 ? 1 : 0;
    }
    if (prior.size() != count || image.rgb.size() != 3 * count || settings.band < 1 || count == 0)
        return inside;
    const int width = image.width, height = image.height;
    const int band = settings.band;
    // The colour models learn from a ring beside the band on each side: what lies near the
    // outline, not the far side of the photo.
    const std::vector<int> distance = distanceToOutline(inside, width, height, 4 * band + 1);
    auto colour = [&](std::size_t i) {
        return Colour{image.rgb[3 * i], image.rgb[3 * i + 1], image.rgb[3 * i + 2]};
    };
    // `node` leads from a pixel to its graph node, −1 where the side is fixed, and `pixels` leads
    // back. With a band of 3, distances 0 to 3 are decided, four pixels deep on each side.
    std::vector<int> node(count, -1);
    std::vector<std::size_t> pixels;
    for (std::size_t i = 0; i < count; ++i)
        if (distance[i] <= band) {
            node[i] = int(pixels.size());
            pixels.push_back(i);
        }
    // A mask that is all person or all surroundings has no outline to move.
    if (pixels.empty())
        return inside;

    // Each band pixel's eight neighbours, a pair of band pixels once, with their weights: a cut
    // between them costs less across a step of colour.
    struct Pair {
        // `a` is a band pixel, `b` a band pixel or a fixed one beside it. `weight` first holds the
        // squared colour difference and becomes the edge's capacity once `beta` is known.
        std::size_t a, b;
        bool diagonal;
        double weight;
    };
    std::vector<Pair> pairs;
    double spread = 0;
    for (std::size_t i : pixels) {
        const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height)
                    continue;
                const std::size_t j = std::size_t(ny) * std::size_t(width) + std::size_t(nx);
                // Two band pixels meet twice in this loop and are kept from the lower index only.
                // A fixed neighbour is met only from the band's side, so it is kept whatever its
                // index.
                if (node[j] >= 0 && j < i)
                    continue;
                double d = 0;
                for (int c = 0; c < 3; ++c) {
                    const double e =
                        image.rgb[3 * i + std::size_t(c)] - image.rgb[3 * j + std::size_t(c)];
                    d += e * e;
                }
                pairs.push_back({i, j, dx != 0 && dy != 0, d});
                spread += d;
            }
    }
    // Half the inverse of the mean squared difference, which adapts to the photo's contrast: an
    // average pair keeps e^−0.5, about 0.61 of `smoothness`. In a flat photo beta is 0 and colour
    // plays no part.
    const double beta = pairs.empty() || spread <= 0 ? 0.0 : 0.5 * double(pairs.size()) / spread;
    for (Pair& pair : pairs)
        pair.weight = settings.smoothness * std::exp(-beta * pair.weight) /
                      (pair.diagonal ? std::sqrt(2.0) : 1.0);

    std::vector<std::uint8_t> result = inside;
    for (int round = 0; round < std::max(settings.rounds, 1); ++round) {
        std::vector<Colour> person, surroundings;
        for (std::size_t i = 0; i < count; ++i) {
            if (distance[i] > 4 * band)
                continue;
            // The first round learns from the ring alone, distances 4 to 12 for a band of 3, as
            // the band's labels are still in doubt. Later rounds add the band as the last cut
            // labelled it.
            if (distance[i] > band || round > 0)
                (result[i] ? person : surroundings).push_back(colour(i));
        }
        ColourModel personModel, surroundingsModel;
        personModel.learn(person);
        surroundingsModel.learn(surroundings);
        // Happens when a side has no ring, such as a strip 8 pixels wide with a band of 3: its
        // distances are 0 1 2 3 3 2 1 0, none above 3.
        if (personModel.empty() || surroundingsModel.empty())
            return inside;
        // Solving uses up the capacities, so each round builds a new graph; the pair weights stay
        // the same and only the colour costs change.
        MinimumCut cut(int(pixels.size()));
        for (std::size_t n = 0; n < pixels.size(); ++n) {
            const std::size_t i = pixels[n];
            const Colour x = colour(i);
            // The two softplus terms differ by exactly the logit: for a logit of 2 they are about
            // 0.13 as person and 2.13 as surroundings. The prior thus shifts the balance by
            // `priorWeight` times the logit.
            const double asPerson =
                personModel.cost(x) + settings.priorWeight * softplus(-logits[i]);
            const double asSurroundings =
                surroundingsModel.cost(x) + settings.priorWeight * softplus(logits[i]);
            // The source is the person: a pixel left on its side pays its sink capacity.
            const double shift = std::min(asPerson, asSurroundings);
            // Subtracting the smaller cost makes both capacities zero or more without changing
            // their difference, which is what decides. Costs of −3 as person and 2 as surroundings
            // become 5 from the source and 0 to the sink.
            cut.addTerminals(int(n), asSurroundings - shift, asPerson - shift);
        }
        for (const Pair& pair : pairs) {
            const int a = node[pair.a], b = node[pair.b];
            if (a >= 0 && b >= 0) {
                cut.addEdge(a, b, pair.weight, pair.weight);
            } else {
                // A neighbour the cut does not decide pulls the other towards its own side.
                const std::size_t fixed = a >= 0 ? pair.b : pair.a;
                const int n = a >= 0 ? a : b;
                // Capacity from the source is paid when the pixel ends among the surroundings, so
                // a fixed person pixel makes leaving the person dearer by the pair's weight.
                if (inside[fixed])
                    cut.addTerminals(n, pair.weight, 0);
                else
                    cut.addTerminals(n, 0, pair.weight);
            }
        }
        cut.solve();
        for (std::size_t n = 0; n < pixels.size(); ++n)
            result[pixels[n]] = cut.onSourceSide(int(n)) ? 1 : 0;
    }
    return result;
}

} // namespace vx

// The outline cut: its minimum cut against every cut of small graphs, and the cut of a learned
// outline that is off by a few pixels onto a photo's edge.
#include "pipeline/segmentation/person_outline_cut.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using vx::CutImage;
using vx::MinimumCut;

struct RandomGraph {
    int nodes;
    std::vector<double> fromSource, toSink;
    struct Edge {
        int a, b;
        double forward, backward;
    };
    std::vector<Edge> edges;
};

RandomGraph randomGraph(int nodes, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> capacity(0.0, 10.0);
    std::bernoulli_distribution present(0.5);
    RandomGraph graph{nodes, {}, {}, {}};
    for (int i = 0; i < nodes; ++i) {
        graph.fromSource.push_back(present(random) ? capacity(random) : 0.0);
        graph.toSink.push_back(present(random) ? capacity(random) : 0.0);
    }
    for (int a = 0; a < nodes; ++a)
        for (int b = a + 1; b < nodes; ++b)
            if (present(random))
                graph.edges.push_back(
                    {a, b, capacity(random), present(random) ? capacity(random) : 0.0});
    return graph;
}

// What a cut costs: the source's capacity to nodes on the sink's side, the sink's from nodes on
// the source's side, and every edge from the source's side to the sink's.
double costOf(const RandomGraph& graph, const std::vector<bool>& sourceSide) {
    double cost = 0;
    for (int i = 0; i < graph.nodes; ++i)
        cost += sourceSide[std::size_t(i)] ? graph.toSink[std::size_t(i)]
                                           : graph.fromSource[std::size_t(i)];
    for (const RandomGraph::Edge& edge : graph.edges) {
        if (sourceSide[std::size_t(edge.a)] && !sourceSide[std::size_t(edge.b)])
            cost += edge.forward;
        if (sourceSide[std::size_t(edge.b)] && !sourceSide[std::size_t(edge.a)])
            cost += edge.backward;
    }
    return cost;
}

TEST(MinimumCutTest, FindsTheCheapestOfEveryCutOfSmallGraphs) {
    for (int nodes = 1; nodes <= 9; ++nodes)
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("nodes " + std::to_string(nodes) + ", seed " + std::to_string(seed));
            const RandomGraph graph = randomGraph(nodes, seed * 97u + unsigned(nodes));
            MinimumCut cut(nodes);
            for (int i = 0; i < nodes; ++i)
                cut.addTerminals(i, graph.fromSource[std::size_t(i)], graph.toSink[std::size_t(i)]);
            for (const RandomGraph::Edge& edge : graph.edges)
                cut.addEdge(edge.a, edge.b, edge.forward, edge.backward);
            const double flow = cut.solve();
            double cheapest = INFINITY;
            for (unsigned set = 0; set < (1u << nodes); ++set) {
                std::vector<bool> side(std::size_t(nodes), false);
                for (int i = 0; i < nodes; ++i)
                    side[std::size_t(i)] = (set >> i) & 1u;
                cheapest = std::min(cheapest, costOf(graph, side));
            }
            std::vector<bool> found(std::size_t(nodes), false);
            for (int i = 0; i < nodes; ++i)
                found[std::size_t(i)] = cut.onSourceSide(i);
            EXPECT_NEAR(flow, cheapest, 1e-9);
            EXPECT_NEAR(costOf(graph, found), cheapest, 1e-9);
        }
}

TEST(MinimumCutTest, AGraphWithoutTerminalsCostsNothing) {
    MinimumCut cut(3);
    cut.addEdge(0, 1, 4, 4);
    cut.addEdge(1, 2, 2, 0);
    EXPECT_EQ(cut.solve(), 0.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(cut.onSourceSide(i));
}

// A disc of one colour on another: the truth, and the photo with a little deterministic noise.
constexpr int kSide = 48;
constexpr double kCentre = 23.5, kRadius = 13;

bool inDisc(int x, int y, double radius = kRadius, double dx = 0) {
    return std::hypot(x - kCentre - dx, y - kCentre) <= radius;
}

CutImage discPhoto(bool grey) {
    CutImage image{kSide, kSide, {}};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const bool inside = inDisc(x, y);
            const float person[3] = {0.25f, 0.35f, 0.7f}, ground[3] = {0.6f, 0.55f, 0.3f};
            for (int c = 0; c < 3; ++c) {
                const float value =
                    grey ? (inside ? 0.3f : 0.6f) : (inside ? person[c] : ground[c]);
                image.rgb.push_back(value + (grey ? 0.0f : noise(random)));
            }
        }
    return image;
}

// A learned mask's logits: a disc of `radius` moved by `dx`, its edge soft over a few pixels.
std::vector<float> discPrior(double radius, double dx) {
    std::vector<float> prior;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            prior.push_back(float(1.5 * (radius - std::hypot(x - kCentre - dx, y - kCentre))));
    return prior;
}

struct OffOutline {
    const char* name;
    double radius, dx;
    bool grey;
};

class OutlineCutTest : public ::testing::TestWithParam<OffOutline> {};

// An outline grown, shrunk or moved by less than the band lands on the disc's edge: every pixel
// more than a pixel from the edge is on its right side.
TEST_P(OutlineCutTest, AnOutlineOffByLessThanTheBandLandsOnThePhotosEdge) {
    const OffOutline& c = GetParam();
    vx::OutlineCutSettings settings;
    settings.band = 4;
    const std::vector<std::uint8_t> cut =
        vx::cutOutline(discPhoto(c.grey), discPrior(c.radius, c.dx), settings);
    ASSERT_EQ(cut.size(), std::size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double fromEdge = std::fabs(std::hypot(x - kCentre, y - kCentre) - kRadius);
            if (fromEdge > 1.0)
                EXPECT_EQ(cut[std::size_t(y * kSide + x)] != 0, inDisc(x, y)) << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Discs, OutlineCutTest,
                         ::testing::Values(OffOutline{"Grown", kRadius + 2.5, 0, false},
                                           OffOutline{"Shrunk", kRadius - 2.5, 0, false},
                                           OffOutline{"Moved", kRadius, 2.5, false},
                                           OffOutline{"GrownOnAGreyPhoto", kRadius + 2.5, 0, true},
                                           OffOutline{"MovedOnAGreyPhoto", kRadius, 2.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutlineCutLimitsTest, PixelsBeyondTheBandKeepTheLearnedAnswer) {
    // Grown by 8 with a band of 2 (steps of eight neighbours, so up to about 3 pixels along a
    // diagonal): the ring between the band and 8 pixels outside the learned edge still counts
    // as the person, wrong as it is.
    vx::OutlineCutSettings settings;
    settings.band = 2;
    const std::vector<float> prior = discPrior(kRadius + 8, 0);
    const std::vector<std::uint8_t> cut = vx::cutOutline(discPhoto(false), prior, settings);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double r = std::hypot(x - kCentre, y - kCentre);
            if (r < kRadius + 8 - 4.5 || r > kRadius + 8 + 4.5)
                EXPECT_EQ(cut[std::size_t(y * kSide + x)] != 0,
                          prior[std::size_t(y * kSide + x)] > 0)
                    << x << ", " << y;
        }
}

TEST(OutlineCutLimitsTest, InputsThatDoNotFitGiveTheLearnedAnswer) {
    const CutImage photo = discPhoto(false);
    const std::vector<float> prior = discPrior(kRadius + 2.5, 0);
    std::vector<std::uint8_t> learned;
    for (float logit : prior)
        learned.push_back(logit > 0 ? 1 : 0);
    vx::OutlineCutSettings noBand;
    noBand.band = 0;
    CutImage wrongSize = photo;
    wrongSize.height -= 1;
    CutImage allPerson{kSide, kSide, photo.rgb};
    EXPECT_EQ(vx::cutOutline(photo, prior, noBand), learned);
    EXPECT_EQ(vx::cutOutline(wrongSize, prior), learned);
    EXPECT_TRUE(vx::cutOutline(photo, {}).empty());
    EXPECT_TRUE(vx::cutOutline(CutImage{}, {}).empty());
    // Nobody outside to learn the surroundings from: nothing to cut.
    const std::vector<float> everywhere(std::size_t(kSide * kSide), 5.0f);
    EXPECT_EQ(vx::cutOutline(allPerson, everywhere),
              std::vector<std::uint8_t>(std::size_t(kSide * kSide), 1));
}

// A broken model's logits: infinities count as certain, a NaN as outside; where the NaN lies
// within the band (a hole in the person), the colours and edges decide it.
TEST(OutlineCutLimitsTest, LogitsThatAreNoNumberOrInfiniteStillGiveAnOutline) {
    std::vector<float> prior = discPrior(kRadius + 2.5, 0);
    for (std::size_t i = 0; i < prior.size(); i += 7)
        prior[i] = prior[i] > 0 ? INFINITY : -INFINITY;
    const std::size_t hole = std::size_t(24 * kSide + 24), far = std::size_t(2 * kSide + 2);
    prior[hole] = NAN;
    prior[far] = NAN;
    const std::vector<std::uint8_t> cut = vx::cutOutline(discPhoto(false), prior);
    ASSERT_EQ(cut.size(), prior.size());
    EXPECT_EQ(cut[hole], 1);
    EXPECT_EQ(cut[far], 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (std::fabs(std::hypot(x - kCentre, y - kCentre) - kRadius) > 1.0)
                EXPECT_EQ(cut[std::size_t(y * kSide + x)] != 0, inDisc(x, y)) << x << ", " << y;
}

} // namespace

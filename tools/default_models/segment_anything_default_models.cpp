#include "tools/default_models/segment_anything_default_models.h"

#include "tools/compiled_model/compiled_model_writer.h"
#include "tools/default_models/tflite_converter.h"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vx::tools {

namespace {

const char* kComputeUnits =
    R"("computeUnits": ["cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"])";

// Normalised input back to sRGB, padding found by its exact zeros; colour as CIELAB (D65) on the
// 256 grid; smoothing that ignores the padding (normalised averages).
const char* kImageEncoderSource = R"JIT(
def labf(self, t: Tensor) -> Tensor:
    return torch.where(t > 0.008856, torch.pow(torch.clamp(t, min=0.008856), 1.0 / 3.0), 7.787 * t + 16.0 / 116.0)

def lab(self, rgb: Tensor) -> Tensor:
    linear = torch.where(rgb <= 0.04045, rgb / 12.92, torch.pow((torch.clamp(rgb, min=0.0) + 0.055) / 1.055, 2.4))
    r = linear[:, 0:1]
    g = linear[:, 1:2]
    b = linear[:, 2:3]
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    fx = self.labf(x)
    fy = self.labf(y)
    fz = self.labf(z)
    return torch.cat([116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)], 1)

def smooth(self, values: Tensor, weight: Tensor, size: int) -> Tensor:
    pad = size // 2
    total = torch.avg_pool2d(values * weight, [size, size], [1, 1], [pad, pad], False, True)
    share = torch.avg_pool2d(weight, [size, size], [1, 1], [pad, pad], False, True)
    return total / torch.clamp(share, min=1e-6)

def forward(self, input: Tensor) -> Tensor:
    mean = torch.tensor([0.485, 0.456, 0.406]).view(1, 3, 1, 1)
    std = torch.tensor([0.229, 0.224, 0.225]).view(1, 3, 1, 1)
    inside = (torch.sum(torch.abs(input), 1, True) > 0.0).float()
    rgb = torch.clamp(input * std + mean, 0.0, 1.0) * inside
    coverage = torch.avg_pool2d(inside, [4, 4], [4, 4], [0, 0], False, True)
    cellRgb = torch.avg_pool2d(rgb, [4, 4], [4, 4], [0, 0], False, True) / torch.clamp(coverage, min=1e-6)
    valid = (coverage > 0.5).float()
    colour = self.lab(cellRgb) * valid
    fine = self.smooth(self.smooth(colour, valid, 3), valid, 3)
    coarse = self.smooth(self.smooth(colour, valid, 7), valid, 7)
    lightness = colour[:, 0:1]
    mean5 = self.smooth(lightness, valid, 5)
    square5 = self.smooth(lightness * lightness, valid, 5)
    deviation = torch.sqrt(torch.clamp(square5 - mean5 * mean5, min=0.0)) * valid
    kx = torch.tensor([[[[-1.0, 0.0, 1.0], [-2.0, 0.0, 2.0], [-1.0, 0.0, 1.0]]]]) / 8.0
    ky = torch.tensor([[[[-1.0, -2.0, -1.0], [0.0, 0.0, 0.0], [1.0, 2.0, 1.0]]]]) / 8.0
    padded = torch.replication_pad2d(fine[:, 0:1], [1, 1, 1, 1])
    gx = torch.conv2d(padded, kx, None, [1, 1], [0, 0], [1, 1], 1)
    gy = torch.conv2d(padded, ky, None, [1, 1], [0, 0], [1, 1], 1)
    gradient = torch.sqrt(gx * gx + gy * gy) * valid
    maps = torch.cat([colour, fine, coarse, deviation, gradient, valid], 1)
    folded = torch.pixel_unshuffle(maps, 4)
    gridCoverage = torch.avg_pool2d(valid, [4, 4], [4, 4], [0, 0], False, True)
    gridColour = torch.avg_pool2d(colour, [4, 4], [4, 4], [0, 0], False, True) / torch.clamp(gridCoverage, min=1e-6)
    gridDeviation = torch.avg_pool2d(deviation, [4, 4], [4, 4], [0, 0], False, True) / torch.clamp(gridCoverage, min=1e-6)
    # The person segmenter's view: logits of "a person here" on the 256 grid.
    person = torch.clamp(self.silhouette(torch.avg_pool2d(rgb, [4, 4], [4, 4], [0, 0], False, True))[0], 1e-6, 1.0 - 1e-6)
    personLogits = torch.log(person / (1.0 - person)) * valid
    # Each cell's darkest pixel, as the lightness of its channels' least values: a line thinner
    # than a cell, which the cell's mean blurs, keeps its contrast there. Taken before the colour
    # conversion, which then runs on the grid only.
    darkestRgb = -torch.max_pool2d(-(rgb + 2.0 * (1.0 - inside)), [4, 4], [4, 4], [0, 0], [1, 1], False)
    darkestLightness = self.lab(torch.clamp(darkestRgb, 0.0, 1.0))[:, 0:1] * valid
    return torch.cat([folded, gridColour, gridDeviation, gridCoverage, torch.zeros([1, 3, 64, 64]), torch.pixel_unshuffle(personLogits, 4), torch.pixel_unshuffle(darkestLightness, 4), torch.zeros([1, 24, 64, 64])], 1)
)JIT";

const char* kPromptEncoderSource = R"JIT(
def forward(self, points: Tensor, labels: Tensor) -> Tuple[Tensor, Tensor]:
    n = points.size(1)
    rows = torch.cat([points[0], labels[0].unsqueeze(1), torch.ones([n, 1]), torch.zeros([n, 252])], 1)
    padding = torch.cat([torch.zeros([1, 2]), torch.full([1, 1], -1.0), torch.zeros([1, 253])], 1)
    sparse = torch.cat([rows, padding], 0).unsqueeze(0)
    dense = torch.zeros([1, 256, 64, 64])
    return sparse, dense
)JIT";

const char* kMaskDecoderSource = R"JIT(
def dilated(self, x: Tensor, k: int) -> Tensor:
    # A k × k max filter, wide ones as a row pass and a column pass: the same maximum at 2k
    # comparisons a cell instead of k².
    if k <= 3:
        return torch.max_pool2d(x, [k, k], [1, 1], [k // 2, k // 2], [1, 1], False)
    return torch.max_pool2d(torch.max_pool2d(x, [1, k], [1, 1], [0, k // 2], [1, 1], False), [k, 1], [1, 1], [k // 2, 0], [1, 1], False)

def margin(self, window: List[int], rows: int, cols: int) -> List[int]:
    # A flood's window with 8 more cells around it, within the grid.
    return [max(window[0] - 8, 0), min(window[1] + 8, rows), max(window[2] - 8, 0), min(window[3] + 8, cols)]

def settle(self, state: Tensor, part: Tensor, window: List[int], around: List[int]) -> Tuple[Tensor, List[int]]:
    # A flood's state after 8 steps run on `around` (the window and its margin): the window's
    # cells are kept, and the next window is what changed, with 8 cells around it; an empty
    # window once nothing changed.
    y0, y1, x0, x1 = window[0], window[1], window[2], window[3]
    kept = part[:, :, y0 - around[0]:y1 - around[0], x0 - around[2]:x1 - around[2]]
    changed = torch.nonzero(kept[0, 0] != state[0, 0, y0:y1, x0:x1])
    if changed.size(0) == 0:
        return state, []
    state = state.clone()
    state[:, :, y0:y1, x0:x1] = kept
    first = torch.min(changed, 0).values
    last = torch.max(changed, 0).values
    rows = state.size(2)
    cols = state.size(3)
    return state, [max(y0 + int(first[0]) - 8, 0), min(y0 + int(last[0]) + 9, rows), max(x0 + int(first[1]) - 8, 0), min(x0 + int(last[1]) + 9, cols)]

def spread(self, region: Tensor, allowed: Tensor) -> Tensor:
    # Only on the window the last steps changed, as the heights are relaxed.
    rows = region.size(2)
    cols = region.size(3)
    window = [0, rows, 0, cols]
    steps = 0
    while steps < 4096 and len(window) > 0:
        around = self.margin(window, rows, cols)
        part = region[:, :, around[0]:around[1], around[2]:around[3]]
        partAllowed = allowed[:, :, around[0]:around[1], around[2]:around[3]]
        for k in range(8):
            part = torch.max_pool2d(part, [3, 3], [1, 1], [1, 1], [1, 1], False) * partAllowed
        steps += 8
        region, window = self.settle(region, part, window, around)
    return region

def grow(self, seed: Tensor, allowed: Tensor) -> Tensor:
    seeds = [seed]
    alloweds = [allowed]
    while alloweds[-1].size(2) > 16:
        coarseAllowed = -torch.max_pool2d(-alloweds[-1], [2, 2], [2, 2], [0, 0], [1, 1], False)
        seeds.append(torch.max_pool2d(seeds[-1], [2, 2], [2, 2], [0, 0], [1, 1], False) * coarseAllowed)
        alloweds.append(coarseAllowed)
    region = self.spread(seeds[-1], alloweds[-1])
    for level in range(len(alloweds) - 2, -1, -1):
        size = alloweds[level].size(2)
        start = torch.upsample_nearest2d(region, [size, size], None, None) * alloweds[level]
        region = self.spread(torch.max(seeds[level], start), alloweds[level])
    return region

def filled(self, region: Tensor, valid: Tensor) -> Tensor:
    # The region with its holes closed: whatever the photo's border cannot reach around it.
    open_ = (1.0 - region) * valid
    border = torch.zeros([1, 1, 256, 256])
    border[:, :, 0, :] = 1.0
    border[:, :, :, 0] = 1.0
    border[:, :, 255, :] = 1.0
    border[:, :, :, 255] = 1.0
    # The padding's edge counts as the border too.
    inner = -self.dilated(-valid, 3)
    border = torch.max(border, valid - inner) * open_
    outside = self.grow(border, open_)
    return torch.max(region, (1.0 - outside) * valid)

def edges(self, colour: Tensor, valid: Tensor) -> Tensor:
    kx = torch.tensor([[[[-1.0, 0.0, 1.0], [-2.0, 0.0, 2.0], [-1.0, 0.0, 1.0]]]]).repeat(3, 1, 1, 1) / 8.0
    ky = torch.tensor([[[[-1.0, -2.0, -1.0], [0.0, 0.0, 0.0], [1.0, 2.0, 1.0]]]]).repeat(3, 1, 1, 1) / 8.0
    padded = torch.replication_pad2d(colour, [1, 1, 1, 1])
    gx = torch.conv2d(padded, kx, None, [1, 1], [0, 0], [1, 1], 3)
    gy = torch.conv2d(padded, ky, None, [1, 1], [0, 0], [1, 1], 3)
    strength = torch.sqrt(torch.sum(gx * gx + gy * gy, 1, True))
    return torch.where(valid > 0.5, strength, torch.full_like(strength, 1000.0))

def relax(self, edges: Tensor, seed: Tensor, base: Tensor, height: Tensor) -> Tensor:
    # Relaxed negated, so that a step is one max filter: -max(e, min(h)) = min(-e, max(-h)).
    fixed = seed > 0.5
    negBase = -base
    negEdges = -edges
    lowered = -height
    # A change spreads one cell a step: the next 8 steps change nothing farther than 8 cells from
    # what the last 8 changed. They run on that window with 8 more cells around it, whose own
    # values, cut off from their outside, are wrong by then and are not kept.
    rows = lowered.size(2)
    cols = lowered.size(3)
    window = [0, rows, 0, cols]
    steps = 0
    while steps < 4096 and len(window) > 0:
        around = self.margin(window, rows, cols)
        part = lowered[:, :, around[0]:around[1], around[2]:around[3]]
        partFixed = fixed[:, :, around[0]:around[1], around[2]:around[3]]
        partBase = negBase[:, :, around[0]:around[1], around[2]:around[3]]
        partEdges = negEdges[:, :, around[0]:around[1], around[2]:around[3]]
        for k in range(8):
            part = torch.where(partFixed, partBase, torch.minimum(partEdges, torch.max_pool2d(part, [3, 3], [1, 1], [1, 1], [1, 1], False)))
        steps += 8
        lowered, window = self.settle(lowered, part, window, around)
    return -lowered

def barrier(self, edges: Tensor, seed: Tensor) -> Tensor:
    # For every cell, the weakest edge a path from the tap must cross to reach it (the highest
    # edge strength along the best path): the regions below each height nest, and each is
    # bounded by edges at least that strong. Solved coarse to fine: a coarse cell's edge is the
    # strongest of its four, so a coarse answer bounds the fine one from above and the fine
    # relaxation only has to settle locally. A coarse cell holding the tap starts at its strongest
    # edge, which still bounds every fine cell in it.
    edgeLevels = [edges]
    seedLevels = [seed]
    while edgeLevels[-1].size(2) > 32:
        edgeLevels.append(torch.max_pool2d(edgeLevels[-1], [2, 2], [2, 2], [0, 0], [1, 1], False))
        seedLevels.append(torch.max_pool2d(seedLevels[-1], [2, 2], [2, 2], [0, 0], [1, 1], False))
    coarsest = edgeLevels[-1]
    height = self.relax(coarsest, seedLevels[-1], coarsest, torch.where(seedLevels[-1] > 0.5, coarsest, torch.full_like(coarsest, 1e6)))
    for level in range(len(edgeLevels) - 2, -1, -1):
        size = edgeLevels[level].size(2)
        start = torch.upsample_nearest2d(height, [size, size], None, None)
        base = torch.zeros_like(edges) if level == 0 else edgeLevels[level]
        height = self.relax(edgeLevels[level], seedLevels[level], base, torch.maximum(start, edgeLevels[level]))
    return height

def binsOf(self, colour: Tensor) -> Tensor:
    # Each cell's CIELAB colour as one of 8 × 8 × 8 bins.
    qL = torch.clamp(torch.floor(colour[:, 0:1] / 12.5), 0.0, 7.0)
    qa = torch.clamp(torch.floor((colour[:, 1:2] + 48.0) / 12.0), 0.0, 7.0)
    qb = torch.clamp(torch.floor((colour[:, 2:3] + 48.0) / 12.0), 0.0, 7.0)
    return (qL * 64.0 + qa * 8.0 + qb).long().view(-1)

def histogram(self, bins: Tensor, weight: Tensor) -> Tensor:
    # Spread over the neighbouring bins, so that a colour near the region's counts for it.
    h = torch.zeros([512]).index_add_(0, bins, weight.view(-1))
    h = torch.avg_pool3d(h.view(1, 1, 8, 8, 8), [3, 3, 3], [1, 1, 1], [1, 1, 1], False, True).view(-1)
    return h / max(float(h.sum()), 1e-6)

def boxSum(self, x: Tensor, size: int) -> Tensor:
    # Each cell's sum over the size × size square around it, from running sums: the same at any
    # size, where a pooling pass costs the square's side at every cell.
    pad = size // 2
    rows = x.size(2)
    cols = x.size(3)
    running = torch.cumsum(torch.cumsum(torch.constant_pad_nd(x, [pad + 1, pad, pad + 1, pad], 0.0), 2), 3)
    return running[:, :, size:size + rows, size:size + cols] - running[:, :, 0:rows, size:size + cols] - running[:, :, size:size + rows, 0:cols] + running[:, :, 0:rows, 0:cols]

def groundMean(self, colour: Tensor, weight: Tensor, size: int) -> Tuple[Tensor, Tensor]:
    # The weighted mean colour over a size × size square, and the share of the square the weights
    # cover.
    total = self.boxSum(torch.cat([colour * weight, weight], 1), size)
    share = total[:, 3:4] / float(size * size)
    return total[:, 0:3] / torch.clamp(total[:, 3:4], min=1e-3), share

def onGround(self, distance: Tensor) -> Tensor:
    # The cells whose colour is the ground's near them (CIELAB distance under 7).
    return (distance < 7.0).float()

def offGround(self, ground: Tensor, colour: Tensor, valid: Tensor) -> Tensor:
    # Each cell's colour distance to the ground near it: the mean of the ground's cells over 31
    # cells around, leaving out those clearly off it (what the region took in past a gap in the
    # object's outline), four times. A plain ground that brightens or yellows across the photo
    # keeps close to its own local mean where a colour model of the whole would overlap the
    # object's paler parts. Far from any ground, the distance is large.
    kept = ground
    distance = torch.zeros_like(valid)
    for k in range(4):
        mean, share = self.groundMean(colour, kept, 31)
        distance = torch.sqrt(torch.sum((colour - mean) * (colour - mean), 1, True))
        distance = torch.where(share > 0.01, distance, torch.full_like(distance, 100.0))
        kept = ground * self.onGround(distance)
    return distance * valid + 100.0 * (1.0 - valid)

def standingOut(self, distance: Tensor, closed: Tensor, seed: Tensor, valid: Tensor) -> Tensor:
    # What stands off the ground and is joined to the tap, holes closed: the cells off it that
    # have ground within 40 cells on their left and on their right, so that what runs on
    # sideways to the photo's edge (a table under the object, a person beside it) is left out.
    ground = self.onGround(distance) * valid
    off = (torch.avg_pool2d(1.0 - ground, [3, 3], [1, 1], [1, 1], False, False) > 0.5).float() * valid
    reach = 40
    left = torch.max_pool2d(torch.constant_pad_nd(ground, [reach, 0, 0, 0], 0.0), [1, reach + 1], [1, 1], [0, 0], [1, 1], False)
    right = torch.max_pool2d(torch.constant_pad_nd(ground, [0, reach, 0, 0], 0.0), [1, reach + 1], [1, 1], [0, 0], [1, 1], False)
    allowed = torch.max(torch.max(off * left * right, closed), seed)
    return torch.max(self.filled(self.grow(seed, allowed), valid), seed)

def refine(self, region: Tensor, seed: Tensor, colour: Tensor, valid: Tensor) -> Tensor:
    # The region carried across its inner edges by colour: the cells around it whose colour is
    # likelier the region's than its surroundings', joined to it. The surroundings are a band
    # beyond a margin (the region's own cells next to it, such as a shaded side, would otherwise
    # count against it); the margin counts a little. Three rounds, each learning from the last.
    bins = self.binsOf(colour)
    area = float(region.sum())
    r = int(max(2.0, min(12.0, 0.25 * area ** 0.5)))
    for learned in range(3):
        near = self.dilated(region, 2 * r + 1)
        window = self.dilated(near, 4 * r + 1) * valid
        far = window * (1.0 - near) + 0.25 * near * (1.0 - region)
        hf = self.histogram(bins, region)
        hb = self.histogram(bins, far)
        pf = hf[bins].view(1, 1, 256, 256)
        pb = hb[bins].view(1, 1, 256, 256)
        p = pf / (pf + pb + 1e-6)
        p = torch.avg_pool2d(p, [3, 3], [1, 1], [1, 1], False, False)
        allowed = (p > 0.5).float() * window
        grown = self.grow(torch.max(seed, region * allowed), allowed)
        previous = region
        region = torch.max(self.filled(grown, valid), seed)
        # A round depends on the region alone: once it stands still, the rest would repeat it.
        if bool(torch.equal(previous, region)):
            break
    return region

def ladder(self, height: Tensor, valid: Tensor, border: Tensor, borderTotal: float, capped: Tensor, total: float, start: float, stop: float) -> Tuple[List[Tensor], List[float], List[float], List[float]]:
    # The regions below rising heights, by area from a few cells to most of the photo, each
    # scored by its boundary: a strong, closed one scores high; the photo's edge closes nothing.
    ordered = torch.sort(height[valid > 0.5]).values
    regions: List[Tensor] = []
    areas: List[float] = []
    scores: List[float] = []
    touchings: List[float] = []
    count = start
    while count < min(0.75 * total, stop):
        level = float(ordered[min(int(count), ordered.size(0) - 1)])
        region = ((height <= level).float() * valid)
        area = float(region.sum())
        if len(areas) == 0 or area > areas[-1] * 1.05:
            score, touching = self.scored(region, valid, border, borderTotal, capped, total)
            regions.append(region)
            areas.append(area)
            scores.append(score)
            touchings.append(touching)
        count = count * 1.3
    return regions, areas, scores, touchings

def scored(self, region: Tensor, valid: Tensor, border: Tensor, borderTotal: float, capped: Tensor, total: float) -> Tuple[float, float]:
    # A region's score and the share of the photo's border it touches.
    ring = self.dilated(region, 3) * valid - region
    ringArea = max(float(ring.sum()), 1.0)
    touching = float((region * border).sum()) / borderTotal
    strength = float((capped * ring).sum()) / ringArea
    return strength * (1.0 - touching) * (float(region.sum()) / total) ** 0.25, touching

def piece(self, height: Tensor, seed: Tensor, valid: Tensor, total: float) -> Tensor:
    # The cells the tap reaches before the first edge past which the region grows eightfold at
    # once, when that piece is small; empty when the regions grow steadily.
    ordered = torch.sort(height[valid > 0.5]).values
    count = float(seed.sum())
    previous = count
    while count < 0.05 * total:
        level = float(ordered[min(int(count), ordered.size(0) - 1)])
        area = float(((height <= level).float() * valid).sum())
        if area > 8.0 * previous:
            return (height < level).float() * valid
        previous = max(previous, area)
        count = max(count * 1.3, area + 1.0)
    return torch.zeros_like(seed)

def survives(self, mask: Tensor, seed: Tensor) -> bool:
    # The app stretches each mask to the photo and blurs it by 5 photo pixels, 3.3 cells on a
    # photo of 384 pixels: a candidate thinner than that comes back a sliver or empty. It
    # survives when it keeps the tap and most of itself.
    x = torch.arange(-10, 11).float()
    kernel = torch.exp(-x * x / 21.78)
    kernel = kernel / kernel.sum()
    soft = torch.avg_pool2d(mask, [3, 3], [1, 1], [1, 1], False, False)
    blurred = torch.conv2d(torch.conv2d(soft, kernel.view(1, 1, 1, 21), None, [1, 1], [0, 10], [1, 1], 1), kernel.view(1, 1, 21, 1), None, [1, 1], [10, 0], [1, 1], 1)
    kept = (blurred > 0.5).float() * mask
    return float((kept * seed).sum()) > 0.0 and float(kept.sum()) >= 0.5 * float(mask.sum())

def lasts(self, lasting: List[int], k: int, region: Tensor, crest: bool, valid: Tensor, seed: Tensor) -> bool:
    # Whether region k, out to its boundary's crest (`crest`: it is already), survives the blur;
    # asked once, when needed.
    if lasting[k] < 0:
        if not crest:
            region = self.dilated(region, 3) * valid
        lasting[k] = 1 if self.survives(region, seed) else 0
    return lasting[k] == 1

def within(self, inner: Tensor, outer: Tensor) -> bool:
    # Regions of the two ladders need not nest: most of a smaller candidate must lie inside.
    return float((inner * outer).sum()) >= 0.8 * float(inner.sum())

def trimmed(self, person: Tensor, seed: Tensor, colour: Tensor, valid: Tensor, border: Tensor) -> Tensor:
    # A silhouette that runs off the photo may run on into what the figure stands on (a branch,
    # the ground under a squirrel). Its part clear of the border is learnt against a band around
    # it; of its cells near the border, only those that are not clearly the band's colour stay,
    # and what of them stays joined to the tap. A person cut off by the frame keeps their
    # clothes, which are the colour of the part above.
    d = int(min(40.0, 0.4 * float(person.sum()) ** 0.5))
    k = 2 * d + 1
    nearBorder = self.dilated(border, k) * valid
    if float((person * nearBorder).sum()) == 0.0:
        return person
    core = self.grow(seed * (1.0 - nearBorder), person * (1.0 - nearBorder))
    if float(core.sum()) < 0.5 * float(person.sum()):
        return person
    bins = self.binsOf(colour)
    r = 8
    near = self.dilated(person, 2 * r + 1)
    window = self.dilated(near, 4 * r + 1) * valid
    hf = self.histogram(bins, core)
    hb = self.histogram(bins, window * (1.0 - near))
    pf = hf[bins].view(1, 1, 256, 256)
    pb = hb[bins].view(1, 1, 256, 256)
    p = torch.avg_pool2d(pf / (pf + pb + 1e-6), [3, 3], [1, 1], [1, 1], False, False)
    allowed = person * torch.max(1.0 - nearBorder, (p > 0.3).float())
    # The holes the cut left are closed; nothing is added past the silhouette.
    return self.filled(self.grow(seed, allowed), valid) * person

def rimmed(self, region: Tensor, line: Tensor, valid: Tensor) -> Tensor:
    # The region with the band around it out to a thin dark line (a badge's white rim inside its
    # outline), when that line closes most of the band: a band narrower than the app's blur, 3
    # cells, never comes through as a region of its own, nor past the line.
    band = self.dilated(region, 7) * valid * (1.0 - line)
    rimmed = self.filled(self.grow(region, torch.max(region, band)), valid)
    ring = self.dilated(rimmed, 3) * valid - rimmed
    if float((ring * line).sum()) >= 0.5 * float(ring.sum()):
        return rimmed
    return region

def widened(self, mask: Tensor, outer: Tensor, least: float, most: float) -> Tensor:
    # The mask grown two cells at a time inside `outer` until it holds `least` cells and comes
    # through the blur, or would pass `most` cells.
    grown = mask
    for k in range(32):
        wider = torch.max(mask, self.dilated(grown, 5) * outer)
        area = float(wider.sum())
        if area > most or area == float(grown.sum()):
            break
        grown = wider
        if area >= least and self.survives(grown, mask):
            break
    return grown

def srgbOf(self, colour: Tensor) -> Tensor:
    # The encoder's CIELAB (D65) back to the cells' sRGB in [0, 1], as the person segmenter saw it.
    fy = (colour[:, 0:1] + 16.0) / 116.0
    fx = fy + colour[:, 1:2] / 500.0
    fz = fy - colour[:, 2:3] / 200.0
    x = torch.where(fx > 0.2069, fx * fx * fx, (fx - 16.0 / 116.0) / 7.787) * 0.95047
    y = torch.where(fy > 0.2069, fy * fy * fy, (fy - 16.0 / 116.0) / 7.787)
    z = torch.where(fz > 0.2069, fz * fz * fz, (fz - 16.0 / 116.0) / 7.787) * 1.08883
    r = 3.2406 * x - 1.5372 * y - 0.4986 * z
    g = -0.9689 * x + 1.8758 * y + 0.0415 * z
    b = 0.0557 * x - 0.2040 * y + 1.0570 * z
    linear = torch.clamp(torch.cat([r, g, b], 1), 0.0, 1.0)
    return torch.where(linear <= 0.0031308, 12.92 * linear, 1.055 * torch.pow(linear, 1.0 / 2.4) - 0.055)

def boxOf(self, person: Tensor) -> List[int]:
    # The person's box: top, bottom, left, right (past the last cells).
    cells = torch.nonzero(person[0, 0] > 0.5)
    return [int(torch.min(cells[:, 0])), int(torch.max(cells[:, 0])) + 1, int(torch.min(cells[:, 1])), int(torch.max(cells[:, 1])) + 1]

def framed(self, box: List[int]) -> List[int]:
    # A square around a box, 1.4 times its longer side, centred on it: top, left, side.
    y0, y1, x0, x1 = box[0], box[1], box[2], box[3]
    side = int(1.4 * max(y1 - y0, x1 - x0))
    return [(y0 + y1) // 2 - side // 2, (x0 + x1) // 2 - side // 2, side]

def framing(self, person: Tensor) -> List[int]:
    return self.framed(self.boxOf(person))

def frameMask(self, frame: List[int], inset: int) -> Tensor:
    # The grid's cells inside a frame (top, left, side), `inset` cells in from its sides.
    mask = torch.zeros([1, 1, 256, 256])
    mask[:, :, max(frame[0] + inset, 0):max(frame[0] + frame[2] - inset, 0), max(frame[1] + inset, 0):max(frame[1] + frame[2] - inset, 0)] = 1.0
    return mask

def cutOff(self, person: Tensor, frame: List[int], valid: Tensor) -> List[int]:
    # Where a view framed on part of a person (a torso the first view saw alone) finds them going
    # on past a side of its frame that lies inside the photo, the frame ended them there and not
    # their outline: their box pushed out past each such side by half its size, to frame the next
    # look on; empty when they reach no such side.
    box = self.boxOf(person)
    y0, y1, x0, x1 = box[0], box[1], box[2], box[3]
    top, left, side = frame[0], frame[1], frame[2]
    h = y1 - y0
    w = x1 - x0
    cut = False
    if y1 >= top + side - 2 and top + side < 256 and float(valid[0, 0, top + side, x0:x1].sum()) > 0.0:
        box[1] = y1 + h // 2
        cut = True
    if y0 <= top + 2 and top > 0 and float(valid[0, 0, top - 1, x0:x1].sum()) > 0.0:
        box[0] = y0 - h // 2
        cut = True
    if x1 >= left + side - 2 and left + side < 256 and float(valid[0, 0, y0:y1, left + side].sum()) > 0.0:
        box[3] = x1 + w // 2
        cut = True
    if x0 <= left + 2 and left > 0 and float(valid[0, 0, y0:y1, left - 1].sum()) > 0.0:
        box[2] = x0 - w // 2
        cut = True
    if cut:
        return box
    return []

def followed(self, view: Tensor, person: Tensor, frame: List[int], seed: Tensor, colour: Tensor, valid: Tensor) -> Tensor:
    # A closer view its frame cut off looks again, framed wider where it was cut, while that look
    # keeps to it and its frame fits the grid (wider, the first view saw as close). Inside the
    # frame before, what both see stands, as for a second look; past it, the wider look alone.
    for k in range(2):
        box = self.cutOff(person, frame, valid)
        if len(box) == 0:
            break
        wider = self.framed(box)
        if wider[2] > 230:
            break
        again = self.closerLook(wider, colour, valid)
        againPerson = self.personIn(again, seed, valid)
        # Held to the view before inside that view's frame only: past it lies what it could not
        # see (the legs below a torso).
        inFrame = self.frameMask(frame, 0)
        if not self.keepsTo(againPerson * inFrame, person):
            break
        view = torch.where(inFrame > 0.5, torch.min(view, again), again)
        person = self.personIn(view, seed, valid)
        frame = wider
    return view

def closerLook(self, frame: List[int], colour: Tensor, valid: Tensor) -> Tensor:
    # The person segmenter's logits on the grid's colour inside `frame`, stretched to its input
    # and back; what lies past the photo is black, as in the encoder's view, and the cells outside
    # the frame are nobody. The mean of its view and of its mirror image's, mirrored back: the
    # two differ where it is unsure (the door beside a raised arm), and their mean is steadier.
    top = frame[0]
    left = frame[1]
    side = frame[2]
    rgb = torch.constant_pad_nd(self.srgbOf(colour) * valid, [side, side, side, side], 0.0)
    crop = rgb[:, :, top + side:top + 2 * side, left + side:left + 2 * side]
    view = torch.upsample_bilinear2d(crop, [256, 256], False, None, None)
    p = torch.clamp(self.silhouette(view)[0], 1e-6, 1.0 - 1e-6)
    q = torch.clamp(torch.flip(self.silhouette(torch.flip(view, [3]))[0], [3]), 1e-6, 1.0 - 1e-6)
    logits = torch.upsample_bilinear2d(0.5 * (torch.log(p / (1.0 - p)) + torch.log(q / (1.0 - q))), [side, side], False, None, None)
    full = torch.full([1, 1, 256 + 2 * side, 256 + 2 * side], -10.0)
    full[:, :, top + side:top + 2 * side, left + side:left + 2 * side] = logits
    return full[:, :, side:side + 256, side:side + 256] * valid

def holdsTap(self, view: Tensor, seed: Tensor) -> bool:
    # Most of the tap lies on what a view of the segmenter takes for a person.
    return float(((view > 0.0).float() * seed).sum()) > 0.75 * float(seed.sum())

def personIn(self, view: Tensor, seed: Tensor, valid: Tensor) -> Tensor:
    # What a view of the segmenter takes for a person, as far as it joins the tap.
    return self.grow(seed, (view > 0.0).float() * valid)

def keepsTo(self, looked: Tensor, before: Tensor) -> bool:
    # A closer view holds up when it keeps most of what the view before it took for a person and
    # adds at most half again.
    area = float(before.sum())
    return float((looked * before).sum()) >= 0.8 * area and float(looked.sum()) <= 1.5 * area

def lookedAgain(self, view: Tensor, person: Tensor, seed: Tensor, colour: Tensor, valid: Tensor) -> Optional[Tensor]:
    # A second look framed on what `view` took for a person: what both see, when that look keeps
    # to it; None when it does not, or when the frame is as wide as the grid (seen close already).
    frame = self.framing(person)
    if frame[2] > 230:
        return None
    second = self.closerLook(frame, colour, valid)
    if self.keepsTo(self.personIn(second, seed, valid), person):
        return torch.min(view, second)
    return None

def forward(self, imageEmbeddings: Tensor, imagePointEmbeddings: Tensor, sparsePromptEmbeddings: Tensor, densePromptEmbeddings: Tensor) -> Tuple[Tensor, Tensor]:
    maps = torch.pixel_shuffle(imageEmbeddings[:, 0:192], 4)
    silhouette = torch.pixel_shuffle(imageEmbeddings[:, 200:216], 4)
    positions = torch.upsample_bilinear2d(imagePointEmbeddings[:, 0:2], [256, 256], False, None, None) * 1024.0
    valid = (maps[:, 11:12] > 0.5).float()
    seed = torch.zeros([1, 1, 256, 256])
    prompts = sparsePromptEmbeddings[0]
    for i in range(prompts.size(0)):
        if float(prompts[i, 2]) > 0.5:
            dx = positions[:, 0:1] - float(prompts[i, 0])
            dy = positions[:, 1:2] - float(prompts[i, 1])
            seed = torch.max(seed, (dx * dx + dy * dy <= 36.0).float())
    seed = seed * valid
    if float(torch.sum(seed)) == 0.0:
        return torch.full([1, 3, 256, 256], -10.0), torch.zeros([1, 3])
    colour = maps[:, 3:6]
    edges = self.edges(colour, valid)
    height = self.barrier(edges, seed)
    total = float(valid.sum())
    border = valid - (-self.dilated(-valid, 3))
    border[:, :, 0, :] = valid[:, :, 0, :]
    border[:, :, :, 0] = valid[:, :, :, 0]
    border[:, :, 255, :] = valid[:, :, 255, :]
    border[:, :, :, 255] = valid[:, :, :, 255]
    borderTotal = max(float(border.sum()), 1.0)
    capped = torch.clamp(edges, max=100.0) * valid
    regions, areas, scores, touchings = self.ladder(height, valid, border, borderTotal, capped, total, max(float(seed.sum()), 16.0), total)
    rising = len(regions)
    # A tap on a piece whose own edge is stronger than the outline of what it lies on (a patch on
    # a ball) floods past that outline where it crosses the piece's edge, so the object is no
    # region of the ladder: when nothing past the piece is closed clear of the photo's border,
    # step out over the piece's edge and climb again from its rim.
    piece = self.piece(height, seed, valid, total)
    pieceArea = float(piece.sum())
    closedBeyond = False
    for k in range(len(regions)):
        if areas[k] > 1.5 * pieceArea and touchings[k] == 0.0:
            closedBeyond = True
    if pieceArea > 0.0 and not closedBeyond:
        rim = self.dilated(piece, 5) * valid
        rimHeight = self.barrier(edges, rim)
        beyond, beyondAreas, beyondScores, beyondTouchings = self.ladder(rimHeight, valid, border, borderTotal, capped, total, 1.3 * float(rim.sum()), total)
        for k in range(len(beyond)):
            regions.append(beyond[k])
            areas.append(beyondAreas[k])
            scores.append(beyondScores[k])
            touchings.append(beyondTouchings[k])
    if len(regions) == 0:
        regions.append(seed)
        areas.append(float(seed.sum()))
        scores.append(0.0)
        touchings.append(1.0)
    # The large candidate is the best region that comes through the blur (a tapped patch may be
    # the most sharply bounded and still too small to show), the best of all when none does. Past
    # a tapped piece it is what the piece lies on, when that is closed clear of the photo's
    # border, and the piece is left to the smaller ones; otherwise the piece was the object, and
    # past it lies the background.
    lasting = [-1 for region in regions]
    large = -1
    for k in range(len(regions)):
        if pieceArea > 0.0 and areas[k] > 1.5 * pieceArea and touchings[k] == 0.0 and (large < 0 or scores[k] > scores[large]) and self.lasts(lasting, k, regions[k], False, valid, seed):
            large = k
    if large < 0:
        for k in range(len(regions)):
            if (large < 0 or scores[k] > scores[large]) and self.lasts(lasting, k, regions[k], False, valid, seed):
                large = k
    if large < 0:
        large = 0
        for k in range(len(regions)):
            if scores[k] > scores[large]:
                large = k
    # A tap on a person: their whole outline, as the person segmenter sees it. Most of the tap
    # must lie on the silhouette, or a faint guess at a narrow object would stand for it.
    personal = self.holdsTap(silhouette, seed)
    # The segmenter, made for a face and shoulders filling its view, misses the legs of a person
    # standing full length in a wide photo (a man in dark clothes on a dark ground). It looks
    # again at a square framed on the tapped silhouette when that square is at most 230 of the
    # grid's 256 cells across (a person filling the photo is seen as close already), and its
    # view stands when it keeps most of what the first held and adds at most half again;
    # a shape it takes for a person only from afar (a cup, a fish's tail, a squirrel) falls apart
    # or runs into its ground when looked at closer. A first silhouette of the torso alone frames
    # a view that finds the legs and ends them at its side: that view looks on past it.
    looked = False
    cellColour = maps[:, 0:3]
    if personal:
        whole = self.personIn(silhouette, seed, valid)
        frame = self.framing(whole)
        if frame[2] <= 230:
            closer = self.closerLook(frame, cellColour, valid)
            closerPerson = self.personIn(closer, seed, valid)
            wholeArea = float(whole.sum())
            if self.keepsTo(closerPerson, whole):
                silhouette = self.followed(closer, closerPerson, frame, seed, cellColour, valid)
                looked = True
            elif float((closerPerson * whole).sum()) >= 0.5 * wholeArea and float(closerPerson.sum()) <= wholeArea:
                # Seen from afar, a small person's silhouette spills into what is around them and
                # the closer view keeps less of it: that view stands when a second, framed on it,
                # keeps to its outline, and then only what both see.
                both = self.lookedAgain(closer, closerPerson, seed, cellColour, valid)
                if both is not None:
                    silhouette = both
                    looked = True
    # A person too small in a wide photo for the segmenter to see at all (made for a face filling
    # its view, it takes a figure a quarter of the photo's height for the ground): it looks at a
    # square of 96 cells centred on the tap. What it finds there under the tap stands as a person
    # when it is sized like one for that square (a coin among coins fills most of it), clear of
    # its sides, and when a second look framed on it keeps to it as above; what both see stands.
    if not personal:
        tapped = torch.nonzero(seed[0, 0] > 0.5).float()
        side = 96
        frame = [int(torch.mean(tapped[:, 0])) - side // 2, int(torch.mean(tapped[:, 1])) - side // 2, side]
        near = self.closerLook(frame, cellColour, valid)
        nearPerson = self.personIn(near, seed, valid)
        nearArea = float(nearPerson.sum())
        if self.holdsTap(near, seed) and nearArea >= 0.04 * side * side and nearArea <= 0.4 * side * side:
            inner = self.frameMask(frame, 2)
            if float((nearPerson * inner).sum()) >= 0.95 * nearArea:
                both = self.lookedAgain(near, nearPerson, seed, cellColour, valid)
                if both is not None:
                    silhouette = both
                    personal = True
                    looked = True
    # An object whose inner edge is stronger than its outline (a lit and a shaded side) ends at
    # that edge in the same way: step out over the large region's edge too, and take what lies
    # beyond when it is clearly better bounded (half as strong again), at most four times the
    # area and nearly clear of the photo's border. Only out of a region closed clear of the
    # photo's border, and not for a person, whose outline the segmenter gives.
    if not personal and touchings[large] == 0.0:
        outer = self.dilated(regions[large], 5) * valid
        outerHeight = self.barrier(edges, outer)
        around, aroundAreas, aroundScores, aroundTouchings = self.ladder(outerHeight, valid, border, borderTotal, capped, total, 1.3 * float(outer.sum()), 4.0 * areas[large])
        # What lies beyond and runs on to the photo's border (the lit pad a rocket stands on) is
        # ground going on past the photo: only its part along the large region is kept.
        alongside = self.dilated(regions[large], 9) * valid
        for k in range(len(around)):
            if aroundTouchings[k] > 0.0 and aroundTouchings[k] < 0.1 and aroundAreas[k] <= 4.0 * areas[large]:
                kept = self.filled(around[k] * alongside, valid) * around[k]
                keptArea = float(kept.sum())
                if keptArea > 1.2 * areas[large]:
                    keptScore, keptTouching = self.scored(kept, valid, border, borderTotal, capped, total)
                    around[k] = kept
                    aroundAreas[k] = keptArea
                    aroundScores[k] = keptScore
                    aroundTouchings[k] = keptTouching
        wider = -1
        for k in range(len(around)):
            if aroundScores[k] > 1.5 * scores[large] and aroundAreas[k] <= 4.0 * areas[large] and aroundTouchings[k] < 0.05 and (wider < 0 or aroundScores[k] > aroundScores[wider]):
                wider = k
        if wider >= 0:
            regions.append(around[wider])
            areas.append(aroundAreas[wider])
            scores.append(aroundScores[wider])
            touchings.append(aroundTouchings[wider])
            lasting.append(1)
            large = len(regions) - 1
    largeRegion = regions[large]
    if personal:
        sil = (silhouette > 0.0).float() * valid
        silhouetteArea = float(sil.sum())
        person = self.grow(seed, sil)
        personArea = float(person.sum())
        # A shape the segmenter takes for a person (a dark animal on a plain ground) lies inside
        # a larger region closed all round by its own edge, away from the photo's border: that
        # region stands. A person's silhouette reaches past the piece of clothing tapped.
        bounded = self.dilated(largeRegion, 3)
        enclosed = float((person * bounded).sum()) >= 0.9 * personArea and areas[large] > personArea and touchings[large] < 0.02
        if not enclosed:
            # The segmenter's view of what is no person (a drawn fish) leaves out parts of it and
            # may fall apart under the tap (a fin on its own): the regions below rising heights
            # from the tap that are closed clear of the border and lie mostly on the silhouette
            # join it, and so do the parts of the silhouette they reach. Not those stepped to past
            # an edge, which hold what lies beside a person (a ball at a foot).
            joined = person
            for k in range(rising):
                if touchings[k] < 0.01 and areas[k] <= silhouetteArea and float((regions[k] * sil).sum()) >= 0.4 * areas[k]:
                    joined = torch.max(joined, regions[k])
            person = self.grow(joined, torch.max(sil, joined))
            person = self.trimmed(person, seed, maps[:, 0:3], valid, border)
            personArea = float(person.sum())
        if not enclosed and personArea < 0.9 * total and personArea > 4.0 * float(seed.sum()):
            large = len(regions)
            regions.append(person)
            areas.append(personArea)
            scores.append(1.0)
            touchings.append(0.0)
            lasting.append(1)
    person = large == len(regions) - 1 and personal and scores[large] == 1.0
    # Smoothing blurs a thin line away (a badge's dark outer line beside its white rim), and the
    # regions jump past it from a small piece to a large one closed all round. Edges of the
    # unsmoothed colour, used there only (everywhere they would stop on every stripe), give the
    # regions in between that they close clear of the photo's border, offered as the smaller
    # candidates only.
    for k in range(rising - 1):
        if areas[k + 1] > 10.0 * areas[k] and touchings[k + 1] == 0.0:
            fineEdges = self.edges(maps[:, 0:3], valid)
            fineHeight = self.barrier(fineEdges, seed)
            fine, fineAreas, fineScores, fineTouchings = self.ladder(fineHeight, valid, border, borderTotal, capped, total, 1.3 * areas[k], areas[k + 1])
            # A line thinner than a cell: cells whose darkest pixel is clearly darker than a
            # closing of those pixels gives (the cells' means blur it to a weak edge).
            darkest = torch.pixel_shuffle(imageEmbeddings[:, 216:232], 4)
            closed = -self.dilated(-self.dilated(darkest, 3), 3)
            line = ((closed - darkest) > 15.0).float() * valid
            for j in range(len(fine)):
                if fineTouchings[j] == 0.0 and fineAreas[j] < areas[k + 1]:
                    # Scored as the region it grew from: the band and its line are one outline.
                    region = self.rimmed(fine[j], line, valid)
                    regions.append(region)
                    areas.append(float(region.sum()))
                    scores.append(fineScores[j])
                    touchings.append(0.0)
                    lasting.append(-1)
            break
    # Each region out to its boundary's crest: the edge strength is a few cells wide, and the
    # region below a height stops on its inner slope. Not a person seen closer, whose silhouette
    # is sharp enough to stand as it is.
    for k in range(len(regions)):
        if not (person and looked and k == large):
            regions[k] = self.dilated(regions[k], 3) * valid
    # Nor are its holes closed: the floor between a person's feet closes the gap between the legs
    # into one.
    if person and looked:
        largeMask = torch.max(regions[large], seed)
    else:
        largeMask = torch.max(self.filled(regions[large], valid), seed)
    # The smaller candidates: the best bounded regions of at most a third, and then of less than
    # the larger's area, inside it, and wide enough to come through the app's blur.
    small = -1
    for k in range(len(regions)):
        if areas[k] * 3.0 <= areas[large] and k != large and (small < 0 or scores[k] > scores[small]) and self.within(regions[k], largeMask) and self.lasts(lasting, k, regions[k], True, valid, seed):
            small = k
    medium = -1
    least = areas[small] * 1.2 if small >= 0 else 0.0
    for k in range(len(regions)):
        if areas[k] > least and areas[k] * 1.2 < areas[large] and k != large and (medium < 0 or scores[k] > scores[medium]) and self.within(regions[k], largeMask) and self.lasts(lasting, k, regions[k], True, valid, seed):
            medium = k
    if medium >= 0:
        mediumMask = torch.max(self.filled(regions[medium], valid), seed) * largeMask
    else:
        mediumMask = largeMask
    if small < 0:
        # No region of the ladder is both inside the next and wide enough: the tap's
        # surroundings within it, widened until they come through.
        smallMask = self.widened(seed, mediumMask, 0.25 * float(mediumMask.sum()), 0.5 * float(mediumMask.sum()))
    else:
        smallMask = torch.max(self.filled(regions[small], valid), seed) * mediumMask
    if medium < 0 and small >= 0:
        mediumMask = torch.max(smallMask, self.dilated(smallMask, 5) * largeMask)
    elif medium < 0:
        mediumMask = self.widened(smallMask, largeMask, 0.33 * float(largeMask.sum()), 0.67 * float(largeMask.sum()))
    else:
        mediumMask = torch.max(mediumMask, smallMask)
    if float(smallMask.sum()) >= float(largeMask.sum()):
        smallMask = seed * largeMask
    stack = torch.cat([smallMask, mediumMask, largeMask], 1)
    quality = torch.tensor([[scores[max(small, 0)], scores[max(medium, 0)], scores[large]]])
    # An object on a plain ground it barely differs from (a white model on a pale wall, a brown
    # part between) leaks through a weak spot of its outline: past the largest region closed clear
    # of the photo's border (the tap itself when none is), the regions run out over the ground.
    # The ground is learnt from the first of them holding a quarter of the photo, and the object is
    # what stands off it around the tap, when that is clearly so: the tap itself off the ground's
    # colour (not on the ground between two objects), most of it well off, its outline mostly on
    # the ground, nearly clear of the photo's border, and well between the closed region and the
    # ground's region in size. Inside a textured object (a cat's fur) nothing stands off that
    # clearly.
    stood = False
    if not person and touchings[large] > 0.0:
        closed = -1
        for k in range(rising):
            if touchings[k] == 0.0 and (closed < 0 or areas[k] > areas[closed]):
                closed = k
        ground = -1
        for k in range(rising):
            if ground < 0 and k > closed and areas[k] >= 0.25 * total:
                ground = k
        if ground >= 0:
            closedRegion = regions[closed] if closed >= 0 else seed
            distance = self.offGround(regions[ground] * (1.0 - closedRegion) * valid, maps[:, 0:3], valid)
            tapOff = float((seed * (1.0 - self.onGround(distance))).sum()) / float(seed.sum())
            if tapOff >= 0.5:
                standing = self.standingOut(distance, closedRegion, seed, valid)
                standingArea = float(standing.sum())
                standingTouching = float((standing * border).sum()) / borderTotal
                ring = self.dilated(standing, 5) * valid - standing
                farShare = float((standing * (distance >= 14.0).float()).sum()) / standingArea
                ringGround = float((ring * self.onGround(distance)).sum()) / max(float(ring.sum()), 1.0)
                if farShare >= 0.5 and ringGround >= 0.8 and standingTouching < 0.05 and standingArea > 4.0 * float(closedRegion.sum()) and standingArea < 0.5 * areas[ground]:
                    if closed >= 0:
                        closedMask = torch.max(self.filled(closedRegion, valid), seed) * standing
                    else:
                        closedMask = self.widened(seed, standing, 0.1 * standingArea, 0.25 * standingArea)
                    between = self.widened(closedMask, standing, 0.33 * standingArea, 0.67 * standingArea)
                    stack = torch.cat([closedMask, between, standing], 1)
                    closedScore = scores[closed] if closed >= 0 else 0.0
                    quality = torch.tensor([[closedScore, closedScore, scores[large]]])
                    stood = True
    # An object whose inner edges are stronger than its outline (a cat's stripes and eyes, a lit
    # and a shaded side) ends at one of them: its colours carry it the rest of the way. That
    # becomes the large candidate, and the edge's regions the smaller two. Not for a person (the
    # segmenter's outline is better than colour), nor when the colours carry a region that was
    # closed all round out to the photo's border: that is a leak through a gap in its outline.
    if not person and not stood:
        refined = torch.max(self.refine(largeMask, seed, maps[:, 0:3], valid), largeMask)
        refinedArea = float(refined.sum())
        leaked = float((largeMask * border).sum()) == 0.0 and float((refined * border).sum()) > 0.0
        if leaked:
            # Where the colours ran out to the border through a neck narrower than the band they
            # were learnt over (dark ground beside black wings), the neck is cut: the region
            # opened by that band, what of it stays joined to the large region, holes closed.
            r = int(max(2.0, min(12.0, 0.25 * float(largeMask.sum()) ** 0.5)))
            k = 2 * r + 1
            opened = self.dilated(-self.dilated(-refined, k), k) * valid
            refined = self.filled(self.grow(torch.max(seed, largeMask), torch.max(opened, largeMask)), valid)
            refinedArea = float(refined.sum())
            leaked = float((refined * border).sum()) > 0.0
        if refinedArea > 1.1 * float(largeMask.sum()) and refinedArea < 0.9 * total and not leaked:
            stack = torch.cat([mediumMask, largeMask, refined], 1)
            quality = torch.tensor([[scores[max(medium, 0)], scores[large], scores[large]]])
    best = 1e-6
    for score in scores:
        best = max(best, score)
    quality = torch.clamp(quality / best, 0.0, 1.0)
    soft = torch.avg_pool2d(stack, [3, 3], [1, 1], [1, 1], False, False)
    return (soft - 0.5) * 20.0, quality
)JIT";

std::string multiArray(const char* name, const char* shape) {
    return std::string(R"({"name": ")") + name + R"(", "type": "multiArray", "shape": )" + shape +
           "}";
}

} // namespace

std::vector<DefaultModelSource> segmentAnythingDefaultModels(const TfliteModel& silhouette) {
    ConvertedNetwork person = convertTfliteNetwork(silhouette, "silhouette");
    std::vector<DefaultModelSource> models = {
        {kImageEncoderFolder, "ClassicalImageEncoder", person.source + kImageEncoderSource,
         "{\"inputs\": [" + multiArray("input", "[1, 3, 1024, 1024]") + "],\n \"outputs\": [" +
             multiArray("output", "[1, 256, 64, 64]") + "],\n " + kComputeUnits + "}\n",
         person.constants},
        {kPromptEncoderFolder, "ClassicalPromptEncoder", kPromptEncoderSource,
         "{\"inputs\": [" + multiArray("points", "[1, -1, 2]") + ", " +
             multiArray("labels", "[1, -1]") + "],\n \"outputs\": [" +
             multiArray("sparseEmbeddings", "[1, -1, 256]") + ", " +
             multiArray("denseEmbeddings", "[1, 256, 64, 64]") + "],\n " + kComputeUnits + "}\n"},
        {kMaskDecoderFolder, "ClassicalMaskDecoder", person.source + kMaskDecoderSource,
         "{\"inputs\": [" + multiArray("imageEmbeddings", "[1, 256, 64, 64]") + ", " +
             multiArray("imagePointEmbeddings", "[1, 256, 64, 64]") + ", " +
             multiArray("sparsePromptEmbeddings", "[1, -1, 256]") + ", " +
             multiArray("densePromptEmbeddings", "[1, 256, 64, 64]") + "],\n \"outputs\": [" +
             multiArray("masks", "[1, 3, 256, 256]") + ", " +
             multiArray("iou_predictions", "[1, 3]") + "],\n " + kComputeUnits + "}\n",
         person.constants},
    };
    return models;
}

std::vector<float> segmentAnythingImageEmbeddings() {
    constexpr std::size_t kGrid = 64;
    constexpr std::size_t kChannels = 256;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> values(kChannels * kGrid * kGrid, 0.0f);
    const auto at = [&](std::size_t channel, std::size_t y, std::size_t x) -> float& {
        return values[(channel * kGrid + y) * kGrid + x];
    };
    for (std::size_t y = 0; y < kGrid; ++y)
        for (std::size_t x = 0; x < kGrid; ++x) {
            const double px = (x + 0.5) / kGrid;
            const double py = (y + 0.5) / kGrid;
            at(0, y, x) = static_cast<float>(px);
            at(1, y, x) = static_cast<float>(py);
            for (std::size_t j = 0; 2 + 4 * j + 3 < kChannels; ++j) {
                const double frequency = kPi * (1.0 + 0.5 * double(j));
                at(2 + 4 * j, y, x) = static_cast<float>(std::sin(frequency * px));
                at(3 + 4 * j, y, x) = static_cast<float>(std::cos(frequency * px));
                at(4 + 4 * j, y, x) = static_cast<float>(std::sin(frequency * py));
                at(5 + 4 * j, y, x) = static_cast<float>(std::cos(frequency * py));
            }
        }
    return values;
}

void writeSegmentAnythingDefaultModels(const std::filesystem::path& bundle,
                                       const TfliteModel& silhouette) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(bundle, error);
    if (error)
        throw std::runtime_error("cannot make " + bundle.string() + ": " + error.message());
    for (const DefaultModelSource& model : segmentAnythingDefaultModels(silhouette))
        writeCompiledModel(bundle / model.folder, model.moduleName, model.source, model.description,
                           model.constants);
    const std::vector<float> embeddings = segmentAnythingImageEmbeddings();
    const fs::path file = bundle / kImageEmbeddingsFile;
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(embeddings.data()),
                  static_cast<std::streamsize>(embeddings.size() * sizeof(float)));
        out.close();
        if (!out) {
            fs::remove(partial, error);
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    fs::rename(partial, file, error);
    if (error)
        throw std::runtime_error("cannot move " + partial.string() +
                                 " into place: " + error.message());
}

} // namespace vx::tools

/*
 * Holds the TorchScript of two ways to fill the masked part of a picture and hands each out as one
 * complete source text. Both are put together from string pieces and share `smooth`, which spreads
 * the known colours into the hole. One adds a short `forward` that returns this smooth fill; the
 * other adds the patch search, whose `forward` calls `fill`, which uses `smooth` for its first
 * guess, for blending the border and as its fallback. Each text is joined once, on first use, and
 * then shared by all callers.
 */
#include "tools/inpainting_model/lite_model_writer.h"

namespace vx::tools {

namespace {

// smooth(image, known): push-pull. Halve the picture again and again, averaging only the known
// pixels (colour times weight, and the weight itself); then from the coarsest level back up,
// upsample the estimate and blend it with the level's own average where that level saw known
// pixels, with a few diffusion steps to smooth the seams of the upsampling. Known pixels come
// back unchanged.
const char* const kSmooth = R"JIT(
def smooth(self, image: Tensor, known: Tensor) -> Tensor:
    colour = image * known
    weight = known
    colours = [colour]
    weights = [weight]
    while colour.size(2) > 1 or colour.size(3) > 1:
        colour = torch.avg_pool2d(colour, [2, 2], [2, 2], [0, 0], True, False)
        weight = torch.avg_pool2d(weight, [2, 2], [2, 2], [0, 0], True, False)
        colours.append(colour)
        weights.append(weight)
    levels = len(colours)
    estimate = colours[levels - 1] / torch.clamp(weights[levels - 1], min=1e-6)
    for level in range(levels - 2, -1, -1):
        colour = colours[level]
        weight = weights[level]
        estimate = torch.upsample_bilinear2d(estimate, [colour.size(2), colour.size(3)], False, None, None)
        confidence = torch.clamp(weight * 2.0, 0.0, 1.0)
        seen = colour / torch.clamp(weight, min=1e-6)
        for step in range(4):
            smoothed = torch.avg_pool2d(estimate, [3, 3], [1, 1], [1, 1], False, False)
            estimate = confidence * seen + (1.0 - confidence) * smoothed
    return image * known + estimate * (1.0 - known)

)JIT";

// The exemplar fill: multi-scale PatchMatch (after Barnes et al. 2009) with expectation-
// maximisation passes at every level (after Wexler et al. 2007), coarse to fine.
//
// - The pyramid goes down until every hole pixel lies within a few pixels of a known one, or
//   until the picture would be too small to hold the structure around the hole.
// - Patches are 9 x 9 at the coarse levels and 7 x 7 above (sampled every other pixel on the
//   larger levels). Each pixel carries its colour and its local texture energy (the mean
//   gradient magnitude around it), so that a blurred guess never matches a smooth patch better
//   than a textured one. Patches are compared on their coordinates along the main axes of the
//   known patches at that level (sixteen of them, found by principal components), plus their
//   position: a source pays for its distance from the target, so a block from far across the
//   photo wins only when it is clearly better than what lies around the hole.
// - The coarsest level starts from the smooth fill (push-pull) and refills the hole from its
//   border inwards, one ring at a time, the pixels where strong edges meet the border first
//   (after Criminisi et al. 2004): each takes the centre of the known patch most like the filled
//   part of its own, the smooth guess counting a little. Lines and edges are so carried into the
//   hole before the search begins. Its passes keep the smooth guess's mean brightness over the
//   hole, not its hue.
// - Before that, strong straight edges that run into the hole are found at that level (a Hough
//   transform of the gradients on the known pixels around the hole; only long, unbroken edges
//   between two unlike regions, seen on both sides of the hole or for a long stretch on one).
//   Each is carried straight across: every patch is described also by its signed distance from
//   each line, held within a patch radius, so that a hole pixel takes sources from its own side
//   only, and those near the line sources lying as near it, along its known stretches. Before
//   the search, on every level, the band a patch radius wide along each line (but next to the
//   hole's border) is filled from the line's cleanest known profiles across it and held: the
//   known stretches often hold an object standing on the edge, which the patches along the
//   line would otherwise copy into a row along it. Where lines were found the first level
//   keeps its copies' own brightness: the smooth guess blends the two sides. With no line found
//   nothing changes.
// - Each pass searches (every target against every source at the small levels; propagation and
//   random search otherwise, over the whole picture at the coarse levels and close to the current
//   match at the fine ones), then votes: each hole pixel takes its own match's centre. (Votes
//   that let the best or the average of the overlapping patches decide favour smooth patches,
//   which match everything a little: edges thin out and dense detail fades to voids.) A
//   candidate that the neighbours' matches agree on costs much less (coherence), so whole
//   regions are copied together and their detail comes with them. The passes stop when the hole
//   no longer changes, or no longer changes less from one pass to the next.
// - Each level's matches are doubled into the next, whose hole starts as what they copy; there
//   the hole's local mean colour is held to the coarser level's result after every pass (the
//   coarsest guess stays; the finer levels add detail).
// - At the end the border is made seamless: the difference between what the matches would put
//   on the known pixels along the hole and what is there is spread smoothly over the hole (a
//   membrane), and from there conjugate-gradient steps solve a Poisson equation (after Perez et
//   al. 2003), the photo's values on the border: inside, each copy keeps its own detail (its
//   source less the source's local mean), and the light between neighbouring copies steps as
//   their sources' local means step, never by the jump between two copies. Copies from places
//   lit otherwise (a wall under a gradient light) so lose the borders between them, and the
//   light follows the hole's border. A border pixel that stands out from the border around it
//   and from what its copy would put there (a bright rim the mask left) is held in line for
//   both steps, so that its light does not glow into the hole.
//
// The runtime's arithmetic between 64-bit integer tensors and plain numbers takes a slow path,
// so indices are carried as floats (exact far beyond the 562,500 pixels of the working size).
// Its convolutions are far faster than its matrix product, so products are 1 x 1 convolutions.
const char* const kExemplar = R"JIT(
def boxMean(self, x: Tensor, k: int, p: int, ceil: bool, includePad: bool) -> Tensor:
    # avg_pool2d over k x k at stride 1 as two passes, along the rows and then the columns: the
    # same means for a fraction of the work on the larger windows.
    rows = torch.avg_pool2d(x, [1, k], [1, 1], [0, p], ceil, includePad)
    return torch.avg_pool2d(rows, [k, 1], [1, 1], [p, 0], ceil, includePad)

def boxMax(self, x: Tensor, k: int, p: int) -> Tensor:
    # max_pool2d over k x k at stride 1, the same as two passes along the rows and the columns.
    rows = torch.max_pool2d(x, [1, k], [1, 1], [0, p], [1, 1], False)
    return torch.max_pool2d(rows, [k, 1], [1, 1], [p, 0], [1, 1], False)

def scramble(self, x: Tensor) -> Tensor:
    # A 32-bit integer hash. Integer tensors meet only tensors here: their arithmetic with plain
    # numbers takes a slow path in the runtime.
    multiplier = torch.full([1], 73244475).long()
    low = torch.full([1], 4294967295).long()
    x = ((x >> 16) ^ x) * multiplier & low
    x = ((x >> 16) ^ x) * multiplier & low
    return (x >> 16) ^ x

def uniform(self, base: Tensor, seed: int) -> Tensor:
    # Repeatable numbers in [0, 1), one per element of `base` (hashed indices), for `seed`.
    x = self.scramble(base ^ torch.full([1], seed * 2654435 + 1013904).long())
    return (x >> 8).float() / 16777216.0

def product(self, a: Tensor, b: Tensor) -> Tensor:
    # a [n, k] times b [m, k] transposed: [n, m]. The dilation keeps the runtime on its fast
    # convolution when it runs on one thread.
    k = a.size(1)
    m = b.size(0)
    out = torch.conv2d(b.t().reshape(1, k, m, 1), a.reshape(a.size(0), k, 1, 1), None, [1, 1], [0, 0], [2, 2], 1)
    return out.reshape(a.size(0), m)

def gradients(self, image: Tensor) -> Tensor:
    # [1, 3, H, W] -> [1, 2, H, W]: the absolute central differences of the luminance.
    lum = image[:, 0:1] * 0.299 + image[:, 1:2] * 0.587 + image[:, 2:3] * 0.114
    p = torch.replication_pad2d(lum, [1, 1, 1, 1])
    h = lum.size(2)
    w = lum.size(3)
    gx = (p[:, :, 1:h + 1, 2:w + 2] - p[:, :, 1:h + 1, 0:w]).abs()
    gy = (p[:, :, 2:h + 2, 1:w + 1] - p[:, :, 0:h, 1:w + 1]).abs()
    return torch.cat([gx, gy], 1)

def patchRows(self, flat: Tensor, centres: Tensor, width: int, r: int, spread: int) -> Tensor:
    # The patches of `flat` [C, H * W] around `centres` (patches wholly inside), one row each:
    # [n, samples * C], the channels of a sample together.
    rows: List[Tensor] = []
    for a in range(-r, r + 1, spread):
        for b in range(-r, r + 1, spread):
            rows.append(flat.index_select(1, centres + (a * width + b)))
    x = torch.stack(rows)
    return x.permute(2, 0, 1).reshape(centres.size(0), x.size(0) * x.size(1))

def mirrorRows(self, rows: Tensor, n: int, c: int) -> Tensor:
    # Patch rows as patchRows gives them ([count, n * n * c]) flipped left to right.
    flipped = rows.reshape(rows.size(0), n, n, c).index_select(2, torch.arange(n - 1, -1, -1))
    return flipped.reshape(rows.size(0), n * n * c)

def basis(self, planes: Tensor, sources: Tensor, r: int, spread: int, dims: int, seed: int, mirror: bool) -> Tuple[Tensor, float]:
    # The main axes of a sample of the known patches: convolution weights [dims, C, n, n] that
    # give a patch's coordinates on them, and the variance those hold.
    c = planes.size(0)
    width = planes.size(2)
    flat = planes.reshape(c, planes.size(1) * width)
    count = sources.size(0)
    m = min(count, 512)
    pick = torch.floor(self.uniform(torch.arange(m), seed) * count).long().clamp(0, count - 1)
    x = self.patchRows(flat, sources.index_select(0, pick), width, r, spread)
    if mirror:
        # The mirrored patches too: they are sources as well, and the axes must hold them as well
        # as the patches themselves.
        x = torch.cat([x, self.mirrorRows(x, (2 * r) // spread + 1, c)], 0)
        m = x.size(0)
    x = x - x.mean(0, True)
    xt = x.t().contiguous()
    total = x.size(1)
    dims = min(dims, total)
    n = (2 * r) // spread + 1
    if total <= 4 * dims + 64:
        evals, evecs = torch.linalg_eigh(self.product(xt, xt) / float(m))
        top = evecs[:, total - dims:total].t()
        held = float(evals[total - dims:total].clamp(min=0.0).sum())
        return top.reshape(dims, n, n, c).permute(0, 3, 1, 2).contiguous(), held
    # Large patches: the leading axes by a few rounds of subspace iteration from a repeatable
    # start, then the eigenvectors within that subspace. The whole covariance's eigenvectors cost
    # most of a level's time, and only the subspace matters: distances do not change when the
    # axes turn within it.
    wide = dims + 8
    q = self.uniform(torch.arange(total * wide), seed + 1).reshape(total, wide) - 0.5
    for round in range(4):
        y = self.product(x, q.t().contiguous())
        q = torch.linalg_qr(self.product(xt, y.t().contiguous()), "reduced")[0]
    y = self.product(x, q.t().contiguous()).t().contiguous()
    evals, evecs = torch.linalg_eigh(self.product(y, y) / float(m))
    top = self.product(evecs[:, wide - dims:wide].t().contiguous(), q)
    held = float(evals[wide - dims:wide].clamp(min=0.0).sum())
    return top.reshape(dims, n, n, c).permute(0, 3, 1, 2).contiguous(), held

def sides(self, lines: Tensor, ys: Tensor, xs: Tensor, reach: float) -> Tensor:
    # [L, n]: each point's signed distance from each line, held within `reach` of it: points
    # further off count only for their side.
    return (lines[:, 0:1] * xs.unsqueeze(0) + lines[:, 1:2] * ys.unsqueeze(0) - lines[:, 2:3]).clamp(-reach, reach)

def describe(self, planes: Tensor, weight: Tensor, spread: int, y0: int, y1: int, x0: int, x1: int, r: int, oy: int, ox: int, scale: float, lines: Tensor, lineWeight: float) -> Tensor:
    # One row per pixel of rows y0..y1 and columns x0..x1 of `planes` (ends excluded): the
    # patch's coordinates on the basis, then its place in the picture (the planes' origin lies
    # at oy, ox), scaled, then where it lies against each of `lines`. Patches reaching past the
    # picture's edge repeat it.
    height = planes.size(1)
    width = planes.size(2)
    a0 = max(y0 - r, 0)
    a1 = min(y1 + r, height)
    b0 = max(x0 - r, 0)
    b1 = min(x1 + r, width)
    padded = torch.replication_pad2d(planes[:, a0:a1, b0:b1].unsqueeze(0), [r - (x0 - b0), r - (b1 - x1), r - (y0 - a0), r - (a1 - y1)])
    out = torch.conv2d(padded, weight, None, [1, 1], [0, 0], [spread, spread], 1)[0]
    h = y1 - y0
    w = x1 - x0
    ys = torch.arange(h).float() + float(y0 + oy)
    xs = torch.arange(w).float() + float(x0 + ox)
    pos = torch.stack([ys.unsqueeze(1).expand(h, w), xs.unsqueeze(0).expand(h, w)]) * scale
    rows = torch.cat([out, pos], 0).reshape(out.size(0) + 2, h * w)
    if lines.size(0) > 0:
        gy = ys.unsqueeze(1).expand(h, w).flatten()
        gx = xs.unsqueeze(0).expand(h, w).flatten()
        rows = torch.cat([rows, self.sides(lines, gy, gx, float(r + 1)) * lineWeight], 0)
    return rows.t().contiguous()

def plain(self, matches: Tensor, count: int) -> Tensor:
    # Matches at `count` and above are the source `count` lower, mirrored left to right.
    return torch.where(matches >= float(count), matches - float(count), matches)

def follow(self, matches: Tensor, move: Tensor, mirrorMove: Tensor, count: int) -> Tensor:
    # Where a neighbour's match points for this pixel: a step `move` away in its source, or the
    # step turned round left to right when that source is mirrored.
    return matches + torch.where(matches >= float(count), mirrorMove, move)

def improve(self, table: Tensor, valid: Tensor, safe: Tensor, wanted: Tensor, coherence: float, mirrorCost: float, expected: Tensor, field: Tensor, cost: Tensor, raw: Tensor, candidates: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    # candidates [m, T]: sources (indices into `table`, floats holding integers) for each target;
    # one outside the table or whose patch is not wholly known never wins. expected [4, T]: what
    # the four neighbours' matches propose; each that agrees lowers a candidate's cost.
    last = float(valid.size(0) - 1)
    for row in range(candidates.size(0)):
        c = candidates[row]
        ci = c.clamp(0.0, last).long()
        ok = (c >= 0.0) & (c <= last) & valid.index_select(0, ci)
        ci = torch.where(ok, ci, safe)
        diff = table.index_select(0, ci)
        diff.sub_(wanted)
        diff.mul_(diff)
        d = diff.sum(1)
        agree = (c.unsqueeze(0) == expected).sum(0)
        total = d * (1.0 - coherence * 0.25 * agree.float())
        # Light falls from one side: a mirrored source wins only when clearly better.
        total = torch.where(c >= float(valid.size(0) // 2), total * (1.0 + mirrorCost), total)
        total.masked_fill_(ok.logical_not(), 1e30)
        better = total < cost
        field = torch.where(better, c, field)
        cost = torch.where(better, total, cost)
        raw = torch.where(better, d, raw)
    return field, cost, raw

def exhaustive(self, table: Tensor, sources: Tensor, wanted: Tensor, mirrorCost: float) -> Tensor:
    # Every target against every source, in chunks of targets: the nearest source of each.
    s = table.index_select(0, sources)
    factor = torch.where(sources >= table.size(0) // 2, torch.full([1], 1.0 + mirrorCost), torch.ones([1])).unsqueeze(0)
    norms = (wanted * wanted).sum(1, True)
    s = torch.cat([s, (s * s).sum(1, True)], 1)
    w = torch.cat([wanted * -2.0, torch.ones([wanted.size(0), 1])], 1)
    count = wanted.size(0)
    field = torch.zeros([count])
    sf = sources.float()
    chunk = max(1, 1000000 // max(1, sources.size(0)))
    for begin in range(0, count, chunk):
        end = min(begin + chunk, count)
        field[begin:end] = sf.index_select(0, ((self.product(w[begin:end], s) + norms[begin:end]) * factor).argmin(1))
    return field

def vote(self, flat: Tensor, field: Tensor, raw: Tensor, cover: Tensor, shifts: Tensor, mirrorShifts: Tensor, inside: Tensor) -> Tensor:
    # What the best of the patches over each pixel copies there (rows of `flat`): cover [P, n]
    # their centres, shifts [P] where the pixel lies in each (in source units), inside [P, n] 1
    # where a centre takes part.
    p = cover.size(0)
    n = cover.size(1)
    score = raw.index_select(0, cover.flatten()).view(p, n).masked_fill(inside < 0.5, 1e30)
    which = score.argmin(0)
    centre = cover.gather(0, which.unsqueeze(0)).squeeze(0)
    matches = field.index_select(0, centre)
    source = self.plain(matches, flat.size(0)) + torch.where(matches >= float(flat.size(0)), mirrorShifts.index_select(0, which), shifts.index_select(0, which))
    return flat.index_select(0, source.clamp(0.0, flat.size(0) - 1.0).long())

def run(self, distances: Tensor, start: float) -> int:
    # How far an edge runs on unbroken from the hole, given its pixels' distances from the hole
    # along it: from the first (which must lie within `start`: the hole's own border turns the
    # gradients beside it) to the first gap of more than a few pixels (a row of separate pieces
    # that happen to line up, as a wall's joints, is no edge).
    if distances.size(0) == 0:
        return 0
    d = torch.floor(distances).sort()[0]
    if float(d[0]) > start:
        return 0
    breaks = torch.nonzero(d[1:] - d[:-1] > 4.0)
    last = d.size(0) - 1
    if breaks.size(0) > 0:
        last = int(breaks[0, 0])
    return int(d[last] - d[0]) + 1

def findLines(self, image: Tensor, known: Tensor, band: int, most: int) -> Tensor:
    # The strong straight edges that run into the hole, as rows (nx, ny, rho) of unit normals
    # (n . (x, y) = rho in pixels): a Hough transform of the strong gradients on the known pixels
    # within `band` of the hole, each gradient voting for the lines along its own edge. A line
    # counts when it crosses the hole and is seen either on both sides of it or for a long
    # stretch on one; at most `most` of them, none when none is found.
    height = known.size(0)
    width = known.size(1)
    lum = (image[0, 0] * 0.299 + image[0, 1] * 0.587 + image[0, 2] * 0.114).unsqueeze(0).unsqueeze(0)
    sobel = torch.tensor([[-1.0, 0.0, 1.0], [-2.0, 0.0, 2.0], [-1.0, 0.0, 1.0]]) / 8.0
    g = torch.conv2d(torch.replication_pad2d(lum, [1, 1, 1, 1]), torch.stack([sobel, sobel.t()]).unsqueeze(1), None, [1, 1], [0, 0], [1, 1], 1)[0]
    hole4 = (1.0 - known).unsqueeze(0).unsqueeze(0)
    whole = torch.max_pool2d(hole4, [3, 3], [1, 1], [1, 1], [1, 1], False)[0, 0] < 0.5
    close = self.boxMax(hole4, 2 * band + 1, band)[0, 0] > 0.5
    magnitude = torch.sqrt(g[0] * g[0] + g[1] * g[1])
    strong = torch.nonzero((whole & close & (magnitude > 0.04)).flatten()).squeeze(1)
    found = torch.zeros([0, 3])
    minSide = 6
    minLong = max(height, width) // 4
    if strong.size(0) < minSide * 2:
        return found
    py = torch.floor(strong.float() / width)
    px = strong.float() - py * width
    bins = 90
    spreadBins = 5
    step = 3.14159265 / bins
    angle = torch.atan2(g[1].flatten().index_select(0, strong), g[0].flatten().index_select(0, strong))
    angle = torch.where(angle < 0.0, angle + 3.14159265, angle)
    centre = torch.floor(angle / step + 0.5)
    reach = int((height * height + width * width) ** 0.5) + 2
    rhos = 2 * reach + 1
    holes = torch.nonzero((known < 0.5).flatten()).squeeze(1)
    hy = torch.floor(holes.float() / width)
    hx = holes.float() - hy * width
    alive = torch.ones([strong.size(0)])
    knownClose = torch.nonzero((whole & close).flatten()).squeeze(1)
    ky = torch.floor(knownClose.float() / width)
    kx = knownClose.float() - ky * width
    klum = lum.flatten().index_select(0, knownClose)
    for attempt in range(3 * most):
        if found.size(0) >= most or float(alive.sum()) < minSide * 2:
            break
        votes = torch.zeros([bins * rhos])
        # A jagged edge's gradients turn a few degrees either way of its true direction.
        for o in range(-spreadBins, spreadBins + 1):
            b = centre + float(o)
            normals = b * step
            distance = px * torch.cos(normals) + py * torch.sin(normals)
            # Past either end the angle wraps round and the normal turns over.
            turned = (b < 0.0) | (b >= float(bins))
            distance = torch.where(turned, -distance, distance)
            b = torch.remainder(b, float(bins))
            votes.index_add_(0, (b * rhos + torch.floor(distance + 0.5) + reach).long(), alive)
        # An edge between pixel centres votes across two neighbouring distances.
        votes = torch.conv2d(votes.reshape(1, 1, bins, rhos), torch.ones([1, 1, 1, 3]), None, [1, 1], [0, 1], [1, 1], 1).flatten()
        best = int(votes.argmax())
        if float(votes[best]) < minSide * 2:
            break
        theta = float(best // rhos) * step
        rho = float(best % rhos - reach)
        nx = float(torch.cos(torch.tensor(theta)))
        ny = float(torch.sin(torch.tensor(theta)))
        # The line's own points, and where the hole lies along it.
        off = px * nx + py * ny - rho
        turn = (angle - theta).abs()
        turn = torch.min(turn, 3.14159265 - turn)
        on = (off.abs() <= 1.0) & (turn <= (spreadBins + 0.5) * step) & (alive > 0.5)
        alive = torch.where(on, torch.zeros_like(alive), alive)
        crossing = (hx * nx + hy * ny - rho).abs() <= 0.75
        if int(crossing.sum()) < 2:
            continue
        along = px * -ny + py * nx
        holeAlong = (hx * -ny + hy * nx)[crossing]
        t0 = float(holeAlong.min())
        t1 = float(holeAlong.max())
        before = self.run(t0 - along[on & (along < t0)], 8.0)
        after = self.run(along[on & (along > t1)] - t1, 8.0)
        if not ((before >= minSide and after >= minSide) or max(before, after) >= minLong):
            continue
        # Only an edge between two different regions: in strips beside the edge's known
        # stretches, the two sides much more unlike each other than each side's pixels are among
        # themselves. A thin line between alike regions (a wall's joints, a blade of grass) is
        # texture, which the search keeps anyway. Medians, so that an object standing on the edge
        # beside the hole does not hide it.
        ko = kx * nx + ky * ny - rho
        ka = kx * -ny + ky * nx
        beside = (ka < t0 - 1.0) | (ka > t1 + 1.0)
        left = klum[beside & (ko <= -2.0) & (ko >= -5.0)]
        right = klum[beside & (ko >= 2.0) & (ko <= 5.0)]
        if left.size(0) < minSide or right.size(0) < minSide:
            continue
        lm = left.median()
        rm = right.median()
        contrast = abs(float(lm) - float(rm))
        spread = max(float((left - lm).abs().median()), float((right - rm).abs().median()))
        if contrast >= 0.08 and contrast >= 4.0 * spread:
            found = torch.cat([found, torch.tensor([[nx, ny, rho]])], 0)
            # The edge's own width votes for lines beside it: those are the same edge.
            alive = torch.where((off.abs() <= 3.0) & (turn <= (spreadBins + 0.5) * step), torch.zeros_like(alive), alive)
    return found

def bandSides(self, current: Tensor, known: Tensor, close: Tensor, lines: Tensor, reach: int) -> Tensor:
    # [L, 6]: what each side of each line looks like away from it (the medians of the known
    # colours within `close` of the hole and within `reach` of the line, before it, then after).
    height = current.size(1)
    width = current.size(2)
    gy = torch.arange(height).float().unsqueeze(1).expand(height, width).flatten()
    gx = torch.arange(width).float().unsqueeze(0).expand(height, width).flatten()
    rows = current[0:3].reshape(3, height * width).t()
    near = close.flatten() & (known.flatten() > 0.5)
    out = torch.zeros([lines.size(0), 6])
    for i in range(lines.size(0)):
        d = gx * float(lines[i, 0]) + gy * float(lines[i, 1]) - float(lines[i, 2])
        before = torch.nonzero(near & (d <= -1.0) & (d >= -float(reach))).squeeze(1)
        after = torch.nonzero(near & (d >= 1.0) & (d <= float(reach))).squeeze(1)
        if before.size(0) > 0 and after.size(0) > 0:
            out[i, 0:3] = rows.index_select(0, before).median(0)[0]
            out[i, 3:6] = rows.index_select(0, after).median(0)[0]
    return out

def carryBands(self, current: Tensor, known: Tensor, lines: Tensor, sides: Tensor, reach: int) -> Tuple[Tensor, Tensor]:
    # The hole's pixels within `reach` of each line, filled before the search from the line's
    # own known stretches: each takes, at its signed distance from the line, the median of the
    # cleanest profiles across the line (those nearest to `sides`, the two sides' own colours),
    # so that objects standing on the edge beside the hole are outvoted rather than copied along
    # it. Returns the picture and where the bands lie.
    c = current.size(0)
    height = current.size(1)
    width = current.size(2)
    gy = torch.arange(height).float().unsqueeze(1).expand(height, width).flatten()
    gx = torch.arange(width).float().unsqueeze(0).expand(height, width).flatten()
    flat = current.reshape(c, height * width).clone()
    rows = flat.t()
    isKnown = known.flatten() > 0.5
    # Next to the known part the search continues what meets the hole there.
    inner = self.boxMax(known.unsqueeze(0).unsqueeze(0), 2 * reach + 1, reach)[0, 0].flatten() < 0.5
    band = torch.zeros([height * width])
    nd = 2 * reach + 1
    offsets = torch.arange(nd).float() - float(reach)
    judged = (offsets.abs() >= 1.0).float()
    for i in range(lines.size(0)):
        if float(sides[i].abs().sum()) == 0.0:
            continue
        nx = float(lines[i, 0])
        ny = float(lines[i, 1])
        d = gx * nx + gy * ny - float(lines[i, 2])
        db = torch.floor(d + 0.5)
        src = torch.nonzero((db.abs() <= float(reach)) & isKnown).squeeze(1)
        holes = torch.nonzero((d.abs() <= float(reach)) & inner).squeeze(1)
        if src.size(0) == 0 or holes.size(0) == 0:
            continue
        # The known profiles across the line, one per step along it, averaged over the pixels
        # that fall into each step and distance.
        st = torch.floor(gx.index_select(0, src) * -ny + gy.index_select(0, src) * nx + 0.5)
        t0 = float(st.min())
        positions = int(float(st.max()) - t0) + 1
        cell = ((st - t0) * nd + db.index_select(0, src) + float(reach)).long()
        sums = torch.zeros([positions * nd, c]).index_add_(0, cell, rows.index_select(0, src))
        counts = torch.zeros([positions * nd]).index_add_(0, cell, torch.ones([src.size(0)]))
        profiles = (sums / counts.clamp(min=1.0).unsqueeze(1)).reshape(positions, nd, c)
        whole = torch.nonzero((counts.reshape(positions, nd) > 0.5).all(1)).squeeze(1)
        if whole.size(0) == 0:
            continue
        profiles = profiles.index_select(0, whole)
        # Judged away from the edge itself, whose own shade varies along it.
        model = torch.where((offsets < 0.0).unsqueeze(1), sides[i, 0:3].unsqueeze(0), sides[i, 3:6].unsqueeze(0))
        miss = ((profiles[:, :, 0:3] - model.unsqueeze(0)) ** 2).sum(2)
        cost = (miss * judged.unsqueeze(0)).sum(1)
        keep = max(min(3, whole.size(0)), whole.size(0) // 4)
        profile = profiles.index_select(0, cost.topk(keep, 0, False)[1]).median(0)[0]
        at = d.index_select(0, holes) + float(reach)
        i0 = torch.floor(at).clamp(0.0, nd - 1.0)
        i1 = (i0 + 1.0).clamp(0.0, nd - 1.0)
        frac = (at - i0).clamp(0.0, 1.0).unsqueeze(1)
        value = profile.index_select(0, i0.long()) * (1.0 - frac) + profile.index_select(0, i1.long()) * frac
        flat.index_copy_(1, holes, value.t())
        band.index_fill_(0, holes, 1.0)
    return flat.reshape(c, height, width), band.reshape(height, width)

def peel(self, current: Tensor, filled: Tensor, sources: Tensor, r: int, guess: float, steps: int, lines: Tensor, lineCost: float, mirror: bool, mirrorCost: float) -> Tensor:
    # The hole of `current` [C, H, W] (where `filled` is 0) filled again from its border inwards:
    # on each step the half of the front with the highest priority (how much of the patch is
    # known or filled, times how squarely an edge meets the front) takes the centres of the
    # sources most like the filled part of their patches, the rest (the guess) counting a little.
    c = current.size(0)
    height = current.size(1)
    width = current.size(2)
    side = 2 * r + 1
    flat = current.reshape(c, height * width)
    s = self.patchRows(flat, sources, width, r, 1)
    plainCount = sources.size(0)
    factor = torch.ones([1, plainCount])
    if mirror:
        # Each source mirrored left to right too, after the plain ones: its centre is the same.
        s = torch.cat([s, self.mirrorRows(s, side, c)], 0)
        sources = torch.cat([sources, sources])
        factor = torch.cat([factor, torch.full([1, plainCount], 1.0 + mirrorCost)], 1)
    both = torch.cat([(s * s).reshape(s.size(0), side * side, c).sum(2), s], 1)
    if lines.size(0) > 0:
        # A source lying otherwise against a line than the target costs `lineCost` per pixel
        # squared of the difference: each side is refilled from its own side, the line from
        # along it.
        sy = torch.floor(sources.float() / width)
        fs = self.sides(lines, sy, sources.float() - sy * width, float(r + 1)).t()
        both = torch.cat([both, fs, (fs * fs).sum(1, True)], 1)
    confidence = filled.clone()
    for step in range(steps):
        if bool((filled > 0.5).all()):
            break
        f4 = filled.unsqueeze(0).unsqueeze(0)
        front = (torch.max_pool2d(f4, [3, 3], [1, 1], [1, 1], [1, 1], False)[0, 0] > 0.5) & (filled < 0.5)
        trust = self.boxMean((confidence * filled).unsqueeze(0).unsqueeze(0), side, r, True, False)[0, 0]
        # The luminance gradient over filled pixels, smoothed, against the front's normal.
        lum = (current[0] * 0.299 + current[1] * 0.587 + current[2] * 0.114) * filled
        p = torch.replication_pad2d(torch.stack([lum, filled]).unsqueeze(0), [1, 1, 1, 1])[0]
        gx = p[0, 1:height + 1, 2:width + 2] - p[0, 1:height + 1, 0:width]
        gy = p[0, 2:height + 2, 1:width + 1] - p[0, 0:height, 1:width + 1]
        seen = p[1, 1:height + 1, 2:width + 2] * p[1, 1:height + 1, 0:width] * p[1, 2:height + 2, 1:width + 1] * p[1, 0:height, 1:width + 1]
        g = self.boxMean(torch.stack([gx * seen, gy * seen, seen]).unsqueeze(0), 5, 2, True, False)[0]
        gxs = g[0] / torch.clamp(g[2], min=1e-6)
        gys = g[1] / torch.clamp(g[2], min=1e-6)
        soft = self.boxMean(torch.replication_pad2d(f4, [2, 2, 2, 2]), 5, 0, True, False)
        q = torch.replication_pad2d(soft, [1, 1, 1, 1])[0, 0]
        nx = q[1:height + 1, 2:width + 2] - q[1:height + 1, 0:width]
        ny = q[2:height + 2, 1:width + 1] - q[0:height, 1:width + 1]
        edge = (gxs * ny - gys * nx).abs() / (torch.sqrt(nx * nx + ny * ny) + 1e-6)
        priority = trust * (edge / (float(edge[front].max()) + 1e-6) + 0.1)
        cut = float(priority[front].median())
        chosen = torch.nonzero((front & (priority >= cut)).flatten()).squeeze(1)
        # Masked distances to every source, as one product.
        fp = torch.replication_pad2d(torch.cat([current, filled.unsqueeze(0)], 0).unsqueeze(0), [r, r, r, r])[0]
        wp = width + 2 * r
        pflat = fp.reshape(c + 1, (height + 2 * r) * wp)
        cy = torch.floor(chosen.float() / width)
        cx = chosen.float() - cy * width
        centres = ((cy + r) * wp + (cx + r)).long()
        rows = self.patchRows(pflat, centres, wp, r, 1).reshape(chosen.size(0), side * side, c + 1)
        w = rows[:, :, c] + guess * (1.0 - rows[:, :, c])
        t = rows[:, :, 0:c]
        asked = torch.cat([w, (t * w.unsqueeze(2)).reshape(chosen.size(0), side * side * c) * -2.0], 1)
        # The target's own part of the distance, which the product leaves out: the mirrored
        # sources are weighed on the whole of it.
        own = (t * t * w.unsqueeze(2)).sum([1, 2]).unsqueeze(1)
        if lines.size(0) > 0:
            ft = self.sides(lines, cy, cx, float(r + 1)).t()
            asked = torch.cat([asked, ft * (-2.0 * lineCost), torch.full([chosen.size(0), 1], lineCost)], 1)
            own = own + (ft * ft).sum(1, True) * lineCost
        d = self.product(asked, both)
        if mirror:
            d = (d + own) * factor
        best = sources.index_select(0, d.argmin(1))
        flat = flat.clone()
        flat.index_copy_(1, chosen, flat.index_select(1, best))
        current = flat.reshape(c, height, width)
        filled = filled.flatten().index_fill(0, chosen, 1.0).reshape(height, width)
        confidence = confidence.flatten().index_copy(0, chosen, trust.flatten().index_select(0, chosen)).reshape(height, width)
    return current

def within(self, area: Tensor, hIndex: Tensor, low: Tensor, high: Tensor) -> Tensor:
    # The hole's colours kept between the darkest and the lightest known around it.
    rows = area.index_select(0, hIndex)
    rows[:, 0:3] = torch.max(torch.min(rows[:, 0:3], high), low)
    area.index_copy_(0, hIndex, rows)
    return area

def anchor(self, area: Tensor, guide: Tensor, hole: Tensor, hIndex: Tensor, radius: int, low: Tensor, high: Tensor) -> Tensor:
    # The hole's colour moved so that its local means (over the hole's own pixels, within
    # `radius`; 0: the whole hole) are those of `guide`, a coarser result: that set the layout,
    # this adds the detail. Coherent copies would otherwise drift to the shade of wherever they
    # come from.
    ah = guide.size(1)
    aw = guide.size(2)
    out = area.clone()
    if radius == 0:
        # The mean brightness over the whole hole alone, the same shift in every channel: the
        # smooth guess's hue is a blend of everything around the hole (red and grey give lilac),
        # and moving real copies towards it tints them with colours the photo does not have.
        held = guide.reshape(3, ah * aw).t().index_select(0, hIndex)
        out[:, 0:3] += (held - area.index_select(0, hIndex)[:, 0:3]).mean() * hole.reshape(ah * aw, 1)
        return self.within(out, hIndex, low, high)
    colour = area.t()[0:3].reshape(1, 3, ah, aw)
    side = 2 * radius + 1
    both = self.boxMean(torch.cat([(guide.unsqueeze(0) - colour) * hole, hole], 1), side, radius, True, False)
    shift = (both[:, 0:3] / torch.clamp(both[:, 3:4], min=1e-6))[0].reshape(3, ah * aw).t().index_select(0, hIndex)
    out[:, 0:3].index_add_(0, hIndex, shift)
    return self.within(out, hIndex, low, high)

def steady(self, area: Tensor, rIndex: Tensor, there: Tensor, ah: int, aw: int, radius: int) -> Tensor:
    # The known colours along the hole's border with the lone highlights and shadows among them
    # (a bright rim the mask left, a specular dot) put back in line: where it differs clearly, a
    # pixel takes the middle of itself, what its copy would put there and the median of the
    # border within `radius`. The seamless blend takes the hole's light from these, and one
    # stray bright pixel there would glow into the hole.
    n = rIndex.size(0)
    side = 2 * radius + 1
    pw = aw + 2 * radius
    grid = torch.full([(ah + 2 * radius) * pw, 3], float("nan"))
    ry = torch.floor(rIndex.float() / aw)
    rx = rIndex.float() - ry * aw
    at = ((ry + float(radius)) * float(pw) + rx + float(radius)).long()
    own = area.index_select(0, rIndex)[:, 0:3]
    grid.index_copy_(0, at, own)
    # Only a pixel more than 0.05 off its copy can move that far: the middle lies between the two.
    copied = there[:, 0:3]
    asked = torch.nonzero((own - copied).abs().max(1)[0] > 0.05).squeeze(1)
    if asked.size(0) == 0:
        return own
    offsets = (torch.arange(side).unsqueeze(1) * pw + torch.arange(side).unsqueeze(0)).flatten() - (radius * pw + radius)
    window = grid.index_select(0, (at.index_select(0, asked).unsqueeze(1) + offsets.unsqueeze(0)).flatten()).view(asked.size(0), side * side, 3)
    around = window.nanmedian(1)[0]
    # Clearly: against how much the border varies there, so that texture along it stays as it is.
    spread = (window - around.unsqueeze(1)).abs().nanmedian(1)[0]
    mine = own.index_select(0, asked)
    theirs = copied.index_select(0, asked)
    middle = torch.max(torch.min(mine, theirs), torch.min(torch.max(mine, theirs), around))
    off = ((middle - mine).abs() > torch.clamp(spread * 3.0, min=0.05)).any(1, True)
    return own.index_copy(0, asked, torch.where(off, middle, mine))

def blend(self, low: Tensor, high: Tensor, area: Tensor, known: Tensor, flat: Tensor, field: Tensor, raw: Tensor, near: Tensor, dy: Tensor, dx: Tensor, shifts: Tensor, mirrorShifts: Tensor, ay0: int, ax0: int, height: int, width: int) -> Tuple[Tensor, Tensor]:
    # The border made seamless: on the known pixels next to the hole, what the matches would put
    # there against what is there; that difference spread smoothly over the hole (push-pull) and
    # added to it. Also the area with those known pixels held steady, for the gradient-domain solve.
    ah = known.size(0)
    aw = known.size(1)
    ring = (torch.max_pool2d((1.0 - known).unsqueeze(0).unsqueeze(0), [3, 3], [1, 1], [1, 1], [1, 1], False)[0, 0] > 0.5) & (known > 0.5)
    rIndex = torch.nonzero(ring.flatten()).squeeze(1)
    ry = torch.floor(rIndex.float() / aw)
    rx = rIndex.float() - ry * aw
    qy = ry.unsqueeze(0) - dy.unsqueeze(1)
    qx = rx.unsqueeze(0) - dx.unsqueeze(1)
    inside = ((qy + ay0 >= 0) & (qy + ay0 < height) & (qx + ax0 >= 0) & (qx + ax0 < width) & (qy >= 0) & (qy < ah) & (qx >= 0) & (qx < aw)).float()
    cover = (torch.clamp(qy, 0.0, ah - 1.0) * aw + torch.clamp(qx, 0.0, aw - 1.0)).long()
    inside = inside * near.flatten().index_select(0, cover.flatten()).view(cover.shape).float()
    there = self.vote(flat, field, raw, cover, shifts, mirrorShifts, inside)
    mismatch = torch.zeros([ah * aw, 3])
    steadyRows = self.steady(area, rIndex, there, ah, aw, 6)
    mismatch.index_copy_(0, rIndex, steadyRows - there[:, 0:3])
    ringMask = torch.zeros([ah * aw])
    ringMask.index_fill_(0, rIndex, 1.0)
    spread = self.smooth(mismatch.t().reshape(1, 3, ah, aw), ringMask.reshape(1, 1, ah, aw))[0]
    out = area.clone()
    out[:, 0:3] = area[:, 0:3] + spread.reshape(3, ah * aw).t() * (known < 0.5).flatten().float().unsqueeze(1)
    out = self.within(out, torch.nonzero((known < 0.5).flatten()).squeeze(1), low, high)
    border = out.clone()
    rows = border.index_select(0, rIndex)
    rows[:, 0:3] = steadyRows
    border.index_copy_(0, rIndex, rows)
    return out, border

def laplacian(self, v: Tensor, degree: Tensor, around: Tensor, zero: Tensor) -> Tensor:
    # v [3, n]: each hole pixel's value times its number of neighbours, less those in the hole
    # (`around`: the four neighbours' columns one after another, n where outside it).
    n = v.size(1)
    return degree * v - torch.cat([v, zero], 1).index_select(1, around).view(3, 4, n).sum(1)

def poisson(self, area: Tensor, before: Tensor, known: Tensor, held: Tensor, flat: Tensor, smoothFlat: Tensor, field: Tensor, wh: int, ww: int, iterations: int) -> Tensor:
    # The hole solved again in the gradient domain: between two hole pixels the step is that of
    # their copies' detail plus the step their sources' smoothed light (`smoothFlat`) takes
    # there, never the jump between two copies' light; from a hole pixel to a known one the step
    # is its source's, and the known pixel keeps its value. Copies from differently lit places so
    # lose their borders, their grain stays, and the light follows the hole's border. Next to a
    # `held` pixel (the bands along the lines, which are no copies) the fill's own step stays. Least squares over all steps by conjugate gradients,
    # from the membrane's smooth estimate, which has the low frequencies nearly right already.
    ah = known.size(0)
    aw = known.size(1)
    holeFlat = known.flatten() < 0.5
    hIndex = torch.nonzero(holeFlat).squeeze(1)
    n = hIndex.size(0)
    colour = area[:, 0:3].contiguous()
    matches = field.index_select(0, hIndex)
    mirrored = matches >= float(wh * ww)
    src = self.plain(matches, wh * ww).clamp(0.0, float(wh * ww - 1))
    sy = torch.floor(src / ww)
    sx = src - sy * ww
    own = flat.index_select(0, src.long())[:, 0:3]
    ownSmooth = smoothFlat.index_select(0, src.long())
    detail = torch.cat([own - ownSmooth, torch.zeros([1, 3])], 0)
    current = colour.index_select(0, hIndex)
    heldHole = torch.cat([held.index_select(0, hIndex), torch.zeros([1])], 0) > 0.5
    guided = before[:, 0:3].index_select(0, hIndex)
    padded = torch.cat([guided, torch.zeros([1, 3])], 0)
    number = torch.full([ah * aw], float(n))
    number.index_copy_(0, hIndex, torch.arange(n).float())
    hy = torch.floor(hIndex.float() / aw)
    hx = hIndex.float() - hy * aw
    degree = torch.zeros([n, 1])
    rhs = torch.zeros([n, 3])
    neighbours: List[Tensor] = []
    backs: List[Tensor] = []
    owns: List[Tensor] = []
    qns: List[Tensor] = []
    qHoles: List[Tensor] = []
    inAreas: List[Tensor] = []
    qKnowns: List[Tensor] = []
    qs: List[Tensor] = []
    borderSteps: List[Tensor] = []
    for e in range(4):
        ey = 0.0
        ex = 0.0
        if e == 0:
            ex = 1.0
        elif e == 1:
            ex = -1.0
        elif e == 2:
            ey = 1.0
        else:
            ey = -1.0
        qy = hy + ey
        qx = hx + ex
        inArea = (qy >= 0.0) & (qy < float(ah)) & (qx >= 0.0) & (qx < float(aw))
        q = (torch.clamp(qy, 0.0, ah - 1.0) * aw + torch.clamp(qx, 0.0, aw - 1.0)).long()
        qHole = inArea & holeFlat.index_select(0, q)
        qKnown = inArea & qHole.logical_not()
        qn = number.index_select(0, q)
        # Beside the source: the step to its neighbour along e, and the step into it from its
        # neighbour on the other side (where those lie in the window), of its smoothed light;
        # and the whole step along e, for the border.
        ty = sy + ey
        tx = torch.where(mirrored, sx - ex, sx + ex)
        okOwn = ((ty >= 0.0) & (ty < float(wh)) & (tx >= 0.0) & (tx < float(ww))).float().unsqueeze(1)
        ahead = (torch.clamp(ty, 0.0, wh - 1.0) * ww + torch.clamp(tx, 0.0, ww - 1.0)).long()
        by = sy - ey
        bx = torch.where(mirrored, sx + ex, sx - ex)
        okBack = ((by >= 0.0) & (by < float(wh)) & (bx >= 0.0) & (bx < float(ww))).float().unsqueeze(1)
        behind = (torch.clamp(by, 0.0, wh - 1.0) * ww + torch.clamp(bx, 0.0, ww - 1.0)).long()
        stepOwn = (smoothFlat.index_select(0, ahead) - ownSmooth) * okOwn
        stepBack = (ownSmooth - smoothFlat.index_select(0, behind)) * okBack
        backs.append(torch.cat([torch.cat([stepBack, okBack], 1), torch.zeros([1, 4])], 0))
        owns.append(torch.cat([stepOwn, okOwn], 1))
        borderSteps.append((flat.index_select(0, ahead)[:, 0:3] - own) * okOwn)
        qns.append(qn.long())
        qHoles.append(qHole)
        inAreas.append(inArea)
        qKnowns.append(qKnown)
        qs.append(q)
        degree += inArea.float().unsqueeze(1)
        neighbours.append(torch.where(qHole, qn, torch.full_like(qn, float(n))).long())
    for e in range(4):
        # Between two hole pixels: the difference of the copies' own detail (each source less
        # its smoothed light) plus the mean of their sources' smoothed steps, so that the
        # texture comes whole and the light has no borders.
        copied = padded.index_select(0, qns[e]) - guided
        theirs = backs[e].index_select(0, qns[e])
        weight = owns[e][:, 3:4] + theirs[:, 3:4]
        light = (owns[e][:, 0:3] + theirs[:, 0:3]) / torch.clamp(weight, min=1.0)
        between = torch.where(weight > 0.5, detail.index_select(0, qns[e]) - detail[0:n] + light, copied)
        between = torch.where((heldHole[0:n] | heldHole.index_select(0, qns[e])).unsqueeze(1), copied, between)
        step = torch.where(qHoles[e].unsqueeze(1), between, borderSteps[e])
        rhs += colour.index_select(0, qs[e]) * qKnowns[e].float().unsqueeze(1) - step * inAreas[e].float().unsqueeze(1)
    # The steps run on channel planes [3, n], the four neighbours of every pixel gathered by one
    # index (past the end: a zero for a neighbour outside the hole).
    around = torch.cat(neighbours)
    planeDegree = degree.t().contiguous()
    zero = torch.zeros([3, 1])
    x = current.t().contiguous()
    residual = rhs.t().contiguous() - self.laplacian(x, planeDegree, around, zero)
    direction = residual
    rr = (residual * residual).sum(1, True)
    start = float(rr.sum())
    for it in range(iterations):
        if float(rr.sum()) <= start * 1e-6 + 1e-12:
            break
        ap = self.laplacian(direction, planeDegree, around, zero)
        alpha = rr / torch.clamp((direction * ap).sum(1, True), min=1e-20)
        x = x + direction * alpha
        residual = residual - ap * alpha
        rrNew = (residual * residual).sum(1, True)
        direction = residual + direction * (rrNew / torch.clamp(rr, min=1e-20))
        rr = rrNew
    x = x.t()
    out = area.clone()
    rows = out.index_select(0, hIndex)
    rows[:, 0:3] = x
    out.index_copy_(0, hIndex, rows)
    return out

def fill(self, image: Tensor, known: Tensor) -> Tensor:
    texture = 1.0      # weight of the texture energy against the colour
    proximity = 1.5    # a source a whole picture away costs this much of the patches' variance
    coherence = 0.8    # cost taken off a candidate all four neighbours agree on
    thinRadius = 3     # the pyramid stops once every hole pixel is this close to a known one
    minSide = 64       # or once its smaller side would fall below this
    dims = 16          # the patches' coordinates compared
    fineDims = 8       # on the finest level, where the matches only move a little
    budget = 40000000  # largest targets x sources searched exhaustively
    guess = 0.15       # weight of the smooth guess in the peel's distances
    peelLimit = 600    # sources the peel compares beyond those bordering the hole
    poissonSteps = 100 # conjugate-gradient steps of the gradient-domain blend
    tolerance = 0.002  # mean change of the hole's colour below which a level's passes stop
    anchorRadius = 4   # the finer levels keep the coarser one's mean colour over this radius
    maxLines = 4       # straight edges carried across the hole
    lineBand = 16      # how far from the hole (coarsest pixels) a line's known stretch is looked for
    lineCost = 1.0     # a pixel of difference against a line costs this much of the patches' variance
    peelLineCost = 1.0 # and in the peel's colour distances
    mirrorCost = 0.2   # a mirrored source's distance counts this much more
    largeRounds = 3    # passes on the large levels below the finest, which start from the coarser matches doubled

    # The texture energy: the mean gradient magnitude over 5 x 5 known pixels.
    energy = self.gradients(image)
    eknown = 1.0 - torch.max_pool2d(1.0 - known, [3, 3], [1, 1], [1, 1], [1, 1], False)
    esum = self.boxMean(energy * eknown, 5, 2, True, False)
    ecount = self.boxMean(eknown, 5, 2, True, False)
    eknown = (ecount > 0.2).float() * eknown
    energy = esum / torch.clamp(ecount, min=1e-6) * eknown
    # The pyramid: each level averages the known pixels of the one below; a pixel is known only
    # when all four below it are.
    images = [image]
    knowns = [known]
    energies = [energy]
    eknowns = [eknown]
    while True:
        k = knowns[-1]
        reach = self.boxMax(k, 2 * thinRadius + 1, thinRadius)
        if len(images) > 1 and not bool(((reach < 0.5) & (k < 0.5)).any()):
            break
        if min(k.size(2), k.size(3)) // 2 < minSide:
            break
        w = torch.avg_pool2d(k, [2, 2], [2, 2], [0, 0], True, False)
        c = torch.avg_pool2d(images[-1] * k, [2, 2], [2, 2], [0, 0], True, False)
        images.append(c / torch.clamp(w, min=1e-6))
        knowns.append(1.0 - torch.max_pool2d(1.0 - k, [2, 2], [2, 2], [0, 0], [1, 1], True))
        ek = eknowns[-1]
        ew = torch.avg_pool2d(ek, [2, 2], [2, 2], [0, 0], True, False)
        ec = torch.avg_pool2d(energies[-1] * ek, [2, 2], [2, 2], [0, 0], True, False)
        energies.append(ec / torch.clamp(ew, min=1e-6))
        eknowns.append((ew > 0.99).float())

    coarsest = len(images) - 1
    result = image
    field = torch.zeros([1])
    previousColour = torch.zeros([1, 3, 1, 1])
    previousWidth = 1
    previousHeight = 1
    started = False
    lines = torch.zeros([0, 3])
    lineSides = torch.zeros([0, 6])
    linesLevel = coarsest
    mirrored = False
    for level in range(coarsest, -1, -1):
        k = knowns[level][0, 0]
        height = k.size(0)
        width = k.size(1)
        count = height * width
        r = 3
        if max(height, width) <= 100:
            r = 4
        spread = 1
        if count > 10000:
            spread = 2
        side = 2 * r + 1
        diag = float(height + width)
        # Sources: centres of patches wholly inside the picture and the known part. Levels with
        # too few are skipped; with none, the smooth fill is all there is.
        outside = torch.constant_pad_nd(1.0 - k, [r, r, r, r], 1.0)
        valid2 = self.boxMax(outside.unsqueeze(0).unsqueeze(0), side, 0)[0, 0] < 0.5
        sources = torch.nonzero(valid2.flatten()).squeeze(1)
        if sources.size(0) < 4 * side * side:
            continue
        # The work area: the hole and two patch radii around it. Targets: every pixel whose patch
        # reaches into the hole.
        holePoints = torch.nonzero(k < 0.5)
        ay0 = max(int(holePoints[:, 0].min()) - 2 * r, 0)
        ay1 = min(int(holePoints[:, 0].max()) + 2 * r + 1, height)
        ax0 = max(int(holePoints[:, 1].min()) - 2 * r, 0)
        ax1 = min(int(holePoints[:, 1].max()) + 2 * r + 1, width)
        ah = ay1 - ay0
        aw = ax1 - ax0
        ka = k[ay0:ay1, ax0:ax1]
        near = self.boxMax((1.0 - ka).unsqueeze(0).unsqueeze(0), side, r)[0, 0] > 0.5
        tIndex = torch.nonzero(near.flatten()).squeeze(1)
        ty = torch.floor(tIndex.float() / aw)
        tx = tIndex.float() - ty * aw
        hIndex = torch.nonzero((ka < 0.5).flatten()).squeeze(1)
        ntargets = tIndex.size(0)
        base = self.scramble(tIndex + torch.full([1], 7919 * (level + 1)).long())
        planes = torch.cat([images[level][0], energies[level][0] * texture], 0)
        channels = planes.size(0)
        area = planes[:, ay0:ay1, ax0:ax1].reshape(channels, ah * aw).t().contiguous()
        # First matches, in picture coordinates: random at the first level, else the coarser
        # level's doubled.
        pick = sources.float().index_select(0, torch.clamp(torch.floor(self.uniform(base, 1) * sources.size(0)), 0.0, sources.size(0) - 1.0).long())
        # Mirrored sources only where the first level lays out a hole wider than a patch: across a
        # thin one the known pixels beside it hold the right shading already, which a mirrored
        # patch turns round. The finer levels carry the mirrored matches on, looking for no others.
        if not started:
            mirrored = bool((self.boxMax(knowns[level], 2 * r + 3, r + 1)[0, 0] < 0.5).any())
        mirrorHere = mirrored and not started
        if mirrorHere:
            pick = pick + (self.uniform(base, 3) < 0.5).float() * float(count)
        py = ty + ay0
        px = tx + ax0
        fromCoarser = started
        bandIndex = torch.zeros([0]).long()
        bandValues = torch.zeros([0, channels])
        guide = torch.zeros([1])
        guideRadius = anchorRadius
        if not started:
            # Only holes wider than a patch: across a narrower one the peel carries edges well
            # already, and a curved edge near the hole would pass for a straight one.
            spans = self.boxMax(knowns[level], 2 * r + 3, r + 1)[0, 0] < 0.5
            if bool(spans.any()):
                lines = self.findLines(images[level], k, lineBand, maxLines)
            linesLevel = level
            first = torch.cat([self.smooth(images[level], knowns[level])[0], self.smooth(energies[level], eknowns[level])[0] * texture], 0)
            # The peel and the passes keep the smooth guess's mean brightness over the whole hole.
            guide = first[0:3, ay0:ay1, ax0:ax1]
            guideRadius = 0
            peelKnown = k
            if lines.size(0) > 0:
                close = self.boxMax((1.0 - k).unsqueeze(0).unsqueeze(0), 2 * lineBand + 1, lineBand)[0, 0] > 0.5
                lineSides = self.bandSides(first, k, close, lines, 3 * (r + 1))
                first, bands = self.carryBands(first, k, lines, lineSides, r + 1)
                peelKnown = torch.max(k, bands)
                bandIndex = torch.nonzero(bands[ay0:ay1, ax0:ax1].flatten() > 0.5).squeeze(1)
                bandValues = first[:, ay0:ay1, ax0:ax1].reshape(channels, ah * aw).t().index_select(0, bandIndex)
            if guess < 1.0:
                # The peel compares with the sources bordering the hole and a sample of the rest.
                band = self.boxMax((1.0 - k).unsqueeze(0).unsqueeze(0), 4 * r + 5, 2 * r + 2)[0, 0].flatten() > 0.5
                closeBy = band.index_select(0, sources)
                rest = sources[closeBy.logical_not()]
                if rest.size(0) > peelLimit:
                    keys = self.uniform(torch.arange(rest.size(0)), 5)
                    rest = rest.index_select(0, keys.topk(peelLimit)[1].sort()[0])
                peelSources = torch.cat([sources[closeBy], rest]).sort()[0]
                first = self.peel(first, peelKnown, peelSources, r, guess, 4 * (height + width), lines, peelLineCost, mirrorHere, mirrorCost)
            area = first[:, ay0:ay1, ax0:ax1].reshape(channels, ah * aw).t().contiguous()
            nearest = pick
        else:
            cy = torch.clamp(torch.floor(py / 2), 0.0, previousHeight - 1.0)
            cx = torch.clamp(torch.floor(px / 2), 0.0, previousWidth - 1.0)
            coarse = field.index_select(0, (cy * previousWidth + cx).long())
            turnedOver = coarse >= float(previousHeight * previousWidth)
            coarse = self.plain(coarse, previousHeight * previousWidth)
            csy = torch.floor(coarse / previousWidth)
            sy = 2.0 * csy + (py - 2.0 * cy)
            # A mirrored source's left half lies on the right.
            sx = 2.0 * (coarse - csy * previousWidth) + torch.where(turnedOver, 1.0 - (px - 2.0 * cx), px - 2.0 * cx)
            at = torch.clamp(sy, 0.0, height - 1.0) * width + torch.clamp(sx, 0.0, width - 1.0)
            doubled = (sy >= 0) & (sy < height) & (sx >= 0) & (sx < width) & valid2.flatten().index_select(0, at.long())
            nearest = torch.where(doubled, at + turnedOver.float() * float(count), pick)
        started = True
        full = ntargets * sources.size(0) <= budget
        rounds = 6
        reach = max(height, width)
        if fromCoarser and level == 0:
            # The finest level only polishes: each further pass there drifts towards smooth
            # sources.
            rounds = 1
            reach = 8
        elif fromCoarser and count > 40000:
            reach = 16
            rounds = largeRounds
        if full:
            rounds = 8
        # The window the sources are looked for in: the whole picture, or on the levels searched
        # locally only around the targets and their matches.
        wy0 = 0
        wy1 = height
        wx0 = 0
        wx1 = width
        if reach < max(height, width):
            unmirrored = self.plain(nearest, count)
            my = torch.floor(unmirrored / width)
            mx = unmirrored - my * width
            margin = reach + 2 * r + 4
            wy0 = max(min(int(my.min()), ay0) - margin, 0)
            wy1 = min(max(int(my.max()) + 1, ay1) + margin, height)
            wx0 = max(min(int(mx.min()), ax0) - margin, 0)
            wx1 = min(max(int(mx.max()) + 1, ax1) + margin, width)
        wh = wy1 - wy0
        ww = wx1 - wx0
        valid = valid2[wy0:wy1, wx0:wx1].contiguous().flatten()
        wsources = torch.nonzero(valid).squeeze(1)
        safe = wsources[0:1]
        # Every source also mirrored left to right, after the plain ones: a rim or a limb is
        # continued from its other side.
        sites = wh * ww
        plainSources = wsources.size(0)
        levelMirrorCost = 0.0
        if mirrored:
            valid = torch.cat([valid, valid])
            wsources = torch.cat([wsources, wsources + sites])
            levelMirrorCost = mirrorCost
        weight, variance = self.basis(planes, sources, r, spread, dims if level > 0 else fineDims, 11 + level, mirrored)
        scale = (proximity * 2.0 * variance) ** 0.5 / diag
        # The lines in this level's pixels (pixel centres sit half a pixel in from each corner).
        f = float(2 ** (linesLevel - level))
        levelLines = lines.clone()
        if lines.size(0) > 0:
            levelLines[:, 2] = f * (lines[:, 2] + 0.5 * (lines[:, 0] + lines[:, 1])) - 0.5 * (lines[:, 0] + lines[:, 1])
        lineWeight = (lineCost * variance) ** 0.5
        if mirrored:
            # Both in one pass over the window: the mirrored coordinates come from the basis
            # flipped, the place and the lines are the same.
            taps = weight.size(3)
            axes = weight.size(0)
            both = self.describe(planes, torch.cat([weight, weight.index_select(3, torch.arange(taps - 1, -1, -1))], 0).contiguous(), spread, wy0, wy1, wx0, wx1, r, 0, 0, scale, levelLines, lineWeight)
            rest = both[:, 2 * axes:]
            table = torch.cat([torch.cat([both[:, 0:axes], rest], 1), torch.cat([both[:, axes:2 * axes], rest], 1)], 0)
        else:
            table = self.describe(planes, weight, spread, wy0, wy1, wx0, wx1, r, 0, 0, scale, levelLines, lineWeight)
        flatKnown = planes[:, wy0:wy1, wx0:wx1].reshape(channels, wh * ww).t().contiguous()
        flipped = (nearest >= float(count)).float()
        unmirrored = nearest - flipped * float(count)
        my = torch.floor(unmirrored / width)
        nearest = (my - wy0) * ww + (unmirrored - my * width - wx0) + flipped * float(sites)
        # From here on matches are window indices.
        y0 = int(ty.min())
        y1 = int(ty.max()) + 1
        x0 = int(tx.min())
        x1 = int(tx.max()) + 1
        local = ((ty - y0) * (x1 - x0) + (tx - x0)).long()
        # The patches around a pixel, for the seamless border.
        offY: List[int] = []
        offX: List[int] = []
        for a in range(-r, r + 1):
            for b in range(-r, r + 1):
                offY.append(a)
                offX.append(b)
        dy = torch.tensor(offY).float()
        dx = torch.tensor(offX).float()
        # Neighbours for propagation: where each target looks, and the step to its own source.
        steps = [1]
        if level > 0:
            steps = [2, 1]
        looks: List[Tensor] = []
        moves: List[Tensor] = []
        mirrorMoves: List[Tensor] = []
        for step in steps:
            ny = torch.stack([ty, ty, torch.clamp(ty + step, 0.0, ah - 1.0), torch.clamp(ty - step, 0.0, ah - 1.0)])
            nx = torch.stack([torch.clamp(tx + step, 0.0, aw - 1.0), torch.clamp(tx - step, 0.0, aw - 1.0), tx, tx])
            looks.append((ny * aw + nx).long())
            moves.append((ty.unsqueeze(0) - ny) * ww + (tx.unsqueeze(0) - nx))
            mirrorMoves.append((ty.unsqueeze(0) - ny) * ww - (tx.unsqueeze(0) - nx))
        near1 = looks[len(looks) - 1]
        move1 = moves[len(moves) - 1]
        mirrorMove1 = mirrorMoves[len(mirrorMoves) - 1]
        fieldA = torch.zeros([ah * aw])
        rawA = torch.zeros([ah * aw])
        holeArea = (ka < 0.5).float().unsqueeze(0).unsqueeze(0)
        knownRows = planes[0:3, ay0:ay1, ax0:ax1].reshape(3, ah * aw).t().index_select(0, torch.nonzero((ka > 0.5).flatten()).squeeze(1))
        low = knownRows.min(0, True)[0]
        high = knownRows.max(0, True)[0]
        # Across a line the smooth guess blends both sides, so where lines were found the first
        # level keeps the brightness its copies bring.
        holdMean = fromCoarser or lines.size(0) == 0
        if not fromCoarser and lines.size(0) == 0:
            area = self.anchor(area, guide, holeArea, hIndex, guideRadius, low, high)
        if fromCoarser:
            # Each hole pixel starts as its own match's centre, as after every pass, its local
            # mean held to the coarser level's.
            guide = torch.upsample_bilinear2d(previousColour, [height, width], False, None, None)[0, :, ay0:ay1, ax0:ax1]
            fieldA.index_copy_(0, tIndex, nearest)
            area.index_copy_(0, hIndex, flatKnown.index_select(0, self.plain(fieldA.index_select(0, hIndex), sites).clamp(0.0, wh * ww - 1.0).long()))
            area = self.anchor(area, guide, holeArea, hIndex, guideRadius, low, high)
            if levelLines.size(0) > 0:
                # Each level's own band along the lines, a patch radius wide: the coarser band
                # set the layout, this keeps copies of what stands on the edge off the line.
                held, bands = self.carryBands(planes, k, levelLines, lineSides, r + 1)
                bandIndex = torch.nonzero(bands[ay0:ay1, ax0:ax1].flatten() > 0.5).squeeze(1)
                bandValues = held[:, ay0:ay1, ax0:ax1].reshape(channels, ah * aw).t().index_select(0, bandIndex)
                area.index_copy_(0, bandIndex, bandValues)
        lastChange = 1e9
        for em in range(rounds):
            wanted = self.describe(area.t().reshape(channels, ah, aw), weight, spread, y0, y1, x0, x1, r, ay0, ax0, scale, levelLines, lineWeight).index_select(0, local)
            fieldA.index_copy_(0, tIndex, nearest)
            expected = self.follow(fieldA.index_select(0, near1.flatten()).view(near1.shape), move1, mirrorMove1, sites)
            cost = torch.full([ntargets], 1e30)
            raw = torch.full([ntargets], 1e30)
            if full and em == 0:
                nearest = self.exhaustive(table, wsources if mirrorHere else wsources[0:plainSources], wanted, levelMirrorCost)
            nearest, cost, raw = self.improve(table, valid, safe, wanted, coherence, levelMirrorCost, expected, nearest, cost, raw, nearest.unsqueeze(0))
            for j in range(len(looks)):
                fieldA.index_copy_(0, tIndex, nearest)
                expected = self.follow(fieldA.index_select(0, near1.flatten()).view(near1.shape), move1, mirrorMove1, sites)
                candidates = self.follow(fieldA.index_select(0, looks[j].flatten()).view(looks[j].shape), moves[j], mirrorMoves[j], sites)
                nearest, cost, raw = self.improve(table, valid, safe, wanted, coherence, levelMirrorCost, expected, nearest, cost, raw, candidates)
            # Random search around the current match, in windows halving from `reach`.
            jumps: List[Tensor] = []
            rr = reach
            i = 0
            turned = (nearest >= float(sites)).float() * float(sites)
            unmirrored = nearest - turned
            fy = torch.floor(unmirrored / ww)
            fx = unmirrored - fy * ww
            # The current match mirrored, in place.
            if mirrorHere:
                jumps.append(unmirrored + (float(sites) - turned))
            while rr >= 1:
                seed = (level * 16 + em) * 64 + i * 2 + 2
                jy = torch.floor(self.uniform(base, seed) * (2 * rr + 1)) - rr
                jx = torch.floor(self.uniform(base, seed + 1) * (2 * rr + 1)) - rr
                jumps.append(turned + torch.clamp(fy + jy, 0.0, wh - 1.0) * ww + torch.clamp(fx + jx, 0.0, ww - 1.0))
                rr = rr // 2
                i += 1
            fieldA.index_copy_(0, tIndex, nearest)
            expected = self.follow(fieldA.index_select(0, near1.flatten()).view(near1.shape), move1, mirrorMove1, sites)
            nearest, cost, raw = self.improve(table, valid, safe, wanted, coherence, levelMirrorCost, expected, nearest, cost, raw, torch.stack(jumps))
            fieldA.index_copy_(0, tIndex, nearest)
            rawA.index_copy_(0, tIndex, raw)
            voted = flatKnown.index_select(0, self.plain(fieldA.index_select(0, hIndex), sites).clamp(0.0, wh * ww - 1.0).long())
            change = float((voted[:, 0:3] - area.index_select(0, hIndex)[:, 0:3]).abs().mean())
            area.index_copy_(0, hIndex, voted)
            if holdMean:
                area = self.anchor(area, guide, holeArea, hIndex, guideRadius, low, high)
            if bandIndex.size(0) > 0:
                area.index_copy_(0, bandIndex, bandValues)
            # Passes that no longer settle the hole (a few pixels flipping between two sources)
            # are stopped too: they cost a pass each and change nothing one can see.
            if change < tolerance or (em >= 2 and change > 0.9 * lastChange):
                break
            lastChange = change
        if level == 0:
            before = area
            area, border = self.blend(low, high, area, ka, flatKnown, fieldA, rawA, near, dy, dx, dy * ww + dx, dy * ww - dx, ay0, ax0, height, width)
            if poissonSteps > 0:
                kw = k[wy0:wy1, wx0:wx1].unsqueeze(0).unsqueeze(0)
                lit = self.boxMean(torch.cat([planes[0:3, wy0:wy1, wx0:wx1].unsqueeze(0) * kw, kw], 1), 2 * r + 1, r, True, False)[0]
                smoothFlat = (lit[0:3] / torch.clamp(lit[3:4], min=1e-6)).reshape(3, wh * ww).t().contiguous()
                held = torch.zeros([ah * aw])
                held.index_fill_(0, bandIndex, 1.0)
                area = self.within(self.poisson(border, before, ka, held, flatKnown, smoothFlat, fieldA, wh, ww, poissonSteps), hIndex, low, high)
            result = image.clone()
            result[0, :, ay0:ay1, ax0:ax1] = area.t()[0:3].reshape(3, ah, aw)
        # The matches in picture coordinates, for the next level.
        flipped = (nearest >= float(sites)).float()
        unmirrored = nearest - flipped * float(sites)
        fy = torch.floor(unmirrored / ww)
        fx = unmirrored - fy * ww
        field = torch.arange(count).float()
        field.index_copy_(0, (py * width + px).long(), (fy + wy0) * width + (fx + wx0) + flipped * float(count))
        previousColour = images[level].clone()
        previousColour[0, :, ay0:ay1, ax0:ax1] = area.t()[0:3].reshape(3, ah, aw)
        previousHeight = height
        previousWidth = width
    if not started:
        return self.smooth(image, known)
    return result

def forward(self, image: Tensor, mask: Tensor) -> Tensor:
    known = (mask < 0.5).float()
    points = torch.nonzero(mask[0, 0] >= 0.5)
    if points.size(0) == 0:
        return torch.clamp(image, 0.0, 1.0)
    filled = self.fill(image, known)
    return torch.clamp(image * known + filled * (1.0 - known), 0.0, 1.0)
)JIT";

// A mask value of 0.5 or more marks the hole. No test for an empty mask is needed: `smooth`
// multiplies its estimate by 1 - known, which is then zero everywhere. For a picture of two
// pixels, 0.2 known beside a hole, the halving gives colour 0.1 and weight 0.5, their quotient is
// 0.2, and the hole takes 0.2. On the way back up a cell's own average counts fully from weight
// 0.5 on and by half at 0.25. With no known pixel at all, the smallest divisor of 1e-6 makes the
// result black rather than NaN.
const char* const kPushPullForward = R"JIT(
def forward(self, image: Tensor, mask: Tensor) -> Tensor:
    known = (mask < 0.5).float()
    return torch.clamp(self.smooth(image, known), 0.0, 1.0)
)JIT";

} // namespace

// This `forward` returns early when the mask is empty, since `fill` takes the smallest and largest
// coordinates of the hole's pixels, which do not exist then. `fill` skips a level with fewer than
// 4 * side * side whole known patches (196 for 7 x 7, 324 for 9 x 9) and returns the smooth fill
// when every level is skipped. Matches are pixel indices, and one at or above the pixel count
// means a mirrored source: with 4800 pixels, 4805 is source 5 turned left to right. They are
// window indices within a level and picture indices between levels, so `fill` converts them both
// ways.
const std::string& defaultFillSource() {
    // `kSmooth` must be part of this text because `fill` and `blend` call `self.smooth`. The first
    // piece is made a std::string since two character pointers cannot be added. No separator is
    // needed: `kSmooth` ends in a line break and `kExemplar` starts with one, so the first `def`
    // of the second piece begins its own line. `kExemplar` already ends in a `forward`, so
    // `kPushPullForward` must not be added as well, or the module would define that method twice.
    static const std::string source = std::string(kSmooth) + kExemplar;
    // The reference stays valid until the program's static objects are destroyed, so callers may
    // keep it without copying the text. The static is initialised once even when several threads
    // make the first call together.
    return source;
}

// The light alternative to `defaultFillSource`: its `forward` takes the same image and mask and
// clamps its result to 0 to 1 in the same way, so either text can serve a caller that runs the
// module through `forward`. It has no search, no random numbers and no minimum of known patches;
// the hole gets a smooth blend of the colours around it, without texture.
const std::string& pushPullFillSource() {
    // `smooth` calls no other method of the module, so these two pieces are complete by
    // themselves. A change to `kSmooth` reaches both fills: here it changes the result directly,
    // in the patch search the first guess and the spreading of the border's difference.
    static const std::string source = std::string(kSmooth) + kPushPullForward;
    return source;
}

} // namespace vx::tools

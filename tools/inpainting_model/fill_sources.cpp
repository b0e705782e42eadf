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

// The exemplar fill: multi-scale PatchMatch (after Barnes et al. 2009, with the coarse-to-fine
// voting of Wexler et al. 2007). Every pixel whose 5 x 5 patch reaches into the hole gets a
// nearest-neighbour field entry: the centre of a patch lying wholly in the known part that looks
// most like its own. The field is found by propagation (a neighbour's match, shifted by one step;
// jumps of 4 and 2 spread it faster) and random search (around the current match, in windows
// halving from the whole picture down to one pixel), for all targets at once. Each hole pixel
// then takes the mean of what the patches covering it copy there, weighted towards the better
// matches (at the finest level almost only the best one's), and the search runs again on the new
// picture. The coarsest level starts from push-pull and random matches; each level's field is
// doubled into the next, whose hole starts as what those matches copy, and refined there.
//
// The runtime's arithmetic between 64-bit integer tensors and plain numbers takes a slow path,
// so indices are carried as floats (exact far beyond the 562,500 pixels of the working size) and
// turned into 32-bit integers to index; gathers are one-dimensional, one patch sample at a time,
// which keeps each inside one plane of the picture and fast.
const char* const kExemplar = R"JIT(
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

def improve(self, table: Tensor, valid: Tensor, wanted: Tensor, field: Tensor, distance: Tensor, candidates: Tensor) -> Tuple[Tensor, Tensor]:
    # candidates: [m, targets] source indices (floats holding integers); those outside the
    # picture or whose patch is not wholly known never win.
    m = candidates.size(0)
    targets = wanted.size(1)
    at = torch.clamp(candidates, 0.0, float(valid.size(0) - 1))
    index = at.flatten().int()
    d = torch.zeros([m, targets])
    for j in range(table.size(0)):
        column = table[j].index_select(0, index).view(m, targets)
        column.sub_(wanted[j])
        column.mul_(column)
        d.add_(column)
    d.masked_fill_(valid.index_select(0, index).view(m, targets).logical_not(), 1e30)
    best, which = d.min(0)
    chosen = at.gather(0, which.unsqueeze(0)).squeeze(0)
    better = best < distance
    return torch.where(better, chosen, field), torch.where(better, best, distance)

def vote(self, planes: Tensor, current: Tensor, field: Tensor, scores: Tensor, holes: Tensor, covering: Tensor, shifts: Tensor, inside: Tensor, sharpness: float) -> Tensor:
    # Every patch that covers a hole pixel offers it the pixel at the same place in its source;
    # better matches weigh more, the more so the smaller `sharpness` (0: all alike). covering:
    # [patch, holes] the patches' centres; shifts: [patch, 1] the hole pixel's place in each.
    count = planes.size(1)
    at = torch.clamp(field.index_select(0, covering.flatten()).view(covering.shape) + shifts, 0.0, float(count - 1)).flatten().int()
    weight = inside
    if sharpness > 0:
        score = scores.index_select(0, covering.flatten()).view(covering.shape).masked_fill(inside < 0.5, 1e30)
        lowest = score.min(0, True)[0]
        sigma = sharpness * scores.sum() / max(int((scores > 0).sum()), 1) + 1e-6
        weight = inside * torch.exp((lowest - score).clamp(min=-60.0) / sigma)
    total = torch.clamp(weight.sum(0), min=1e-12)
    flat = current.clone()
    for c in range(3):
        values = planes[c].index_select(0, at).view(covering.shape)
        flat[c].index_copy_(0, holes, (values * weight).sum(0) / total)
    return flat

def fill(self, image: Tensor, known: Tensor) -> Tensor:
    radius = 2
    side = 2 * radius + 1
    # The pyramid: each level averages the known pixels of the one below; a pixel is known only
    # when all four below it are. It stops once the hole is a few patches across.
    images = [image]
    knowns = [known]
    points = torch.nonzero(known[0, 0] < 0.5)
    extent = max(int(points[:, 0].max()) - int(points[:, 0].min()), int(points[:, 1].max()) - int(points[:, 1].min())) + 1
    while min(images[-1].size(2), images[-1].size(3)) >= 64 and extent >= 3 * side:
        extent = extent // 2
        img = images[-1]
        k = knowns[-1]
        w = torch.avg_pool2d(k, [2, 2], [2, 2], [0, 0], True, False)
        c = torch.avg_pool2d(img * k, [2, 2], [2, 2], [0, 0], True, False)
        images.append(c / torch.clamp(w, min=1e-6))
        knowns.append(1.0 - torch.max_pool2d(1.0 - k, [2, 2], [2, 2], [0, 0], [1, 1], True))
    # Sources: centres of patches that lie wholly inside the picture and the known part.
    valids: List[Tensor] = []
    for level in range(len(images)):
        outside = torch.constant_pad_nd(1.0 - knowns[level], [radius, radius, radius, radius], 1.0)
        valids.append((torch.max_pool2d(outside, [side, side], [1, 1], [0, 0], [1, 1], False) < 0.5).flatten())
    # Levels with too few sources are skipped; with none, the smooth fill is all there is.
    coarsest = len(images) - 1
    while coarsest >= 0 and int(valids[coarsest].sum()) < 4 * side * side:
        coarsest -= 1
    if coarsest < 0:
        return self.smooth(image, known)
    patchY = (torch.arange(side * side) // side - radius).float()
    patchX = (torch.arange(side * side) % side - radius).float()
    estimate = self.smooth(images[coarsest], knowns[coarsest])
    field = torch.zeros([1])
    previousWidth = 1
    previousHeight = 1
    for level in range(coarsest, -1, -1):
        img = images[level]
        k = knowns[level]
        height = img.size(2)
        width = img.size(3)
        count = height * width
        valid = valids[level]
        sources = torch.nonzero(valid).squeeze(1).float()
        # Targets: every pixel whose patch reaches into the hole.
        near = torch.max_pool2d(1.0 - k, [side, side], [1, 1], [radius, radius], [1, 1], False)[0, 0] > 0.5
        targets = torch.nonzero(near.flatten()).squeeze(1)
        ntargets = targets.size(0)
        base = self.scramble(targets + torch.full([1], 7919 * (level + 1)).long())
        targets = targets.float()
        ty = torch.floor(targets / width)
        tx = targets - ty * width
        holes = torch.nonzero((k[0, 0] < 0.5).flatten()).squeeze(1)
        hy = torch.floor(holes.float() / width)
        hx = holes.float() - hy * width
        # The patches covering each hole pixel, for the vote.
        qy = hy.unsqueeze(0) - patchY.unsqueeze(1)
        qx = hx.unsqueeze(0) - patchX.unsqueeze(1)
        inside = ((qy >= 0) & (qy < height) & (qx >= 0) & (qx < width)).float()
        covering = (torch.clamp(qy, 0.0, height - 1.0) * width + torch.clamp(qx, 0.0, width - 1.0)).int()
        shifts = (patchY * width + patchX).unsqueeze(1)
        planes = img[0].reshape(3, count)
        # Patches as columns: one row per sample (red, green, blue; then row and column in the
        # patch), sparser at the finest levels of a large picture.
        spread = 2 if count > 65536 else 1
        padded = torch.constant_pad_nd(img[0], [radius, radius, radius, radius], 0.0)
        columns: List[Tensor] = []
        offsetsY: List[int] = []
        offsetsX: List[int] = []
        channelOf: List[int] = []
        for c in range(3):
            for a in range(0, side, spread):
                for b in range(0, side, spread):
                    columns.append(padded[c, a:a + height, b:b + width])
                    offsetsY.append(a - radius)
                    offsetsX.append(b - radius)
                    channelOf.append(c)
        table = torch.stack(columns).reshape(len(columns), count)
        gy = torch.clamp(ty.unsqueeze(0) + torch.tensor(offsetsY).float().unsqueeze(1), 0.0, height - 1.0)
        gx = torch.clamp(tx.unsqueeze(0) + torch.tensor(offsetsX).float().unsqueeze(1), 0.0, width - 1.0)
        gather = (gy * width + gx).int()
        # First guesses: random sources at the coarsest level, the coarser field doubled above it.
        pick = sources.index_select(0, torch.clamp(torch.floor(self.uniform(base, 1) * sources.size(0)), 0.0, sources.size(0) - 1.0).int())
        if level == coarsest:
            nearest = pick
            current = (img * k + estimate * (1.0 - k))[0].reshape(3, count)
        else:
            cy = torch.clamp(torch.floor(ty / 2), 0.0, previousHeight - 1.0)
            cx = torch.clamp(torch.floor(tx / 2), 0.0, previousWidth - 1.0)
            coarse = field.index_select(0, (cy * previousWidth + cx).int())
            csy = torch.floor(coarse / previousWidth)
            sy = 2 * csy + (ty - 2 * cy)
            sx = 2 * (coarse - csy * previousWidth) + (tx - 2 * cx)
            inside_ = (sy >= 0) & (sy < height) & (sx >= 0) & (sx < width)
            at = torch.clamp(sy, 0.0, height - 1.0) * width + torch.clamp(sx, 0.0, width - 1.0)
            nearest = torch.where(inside_ & valid.index_select(0, at.int()), at, pick)
            current = planes
        field = torch.arange(count).float()
        field.index_copy_(0, targets.long(), nearest)
        if level != coarsest:
            # Each hole pixel starts from its own match's pixel: averaging the doubled field's
            # patches here would blur what the coarser level found.
            current = planes.clone()
            at = field.index_select(0, holes).int()
            for c in range(3):
                current[c].index_copy_(0, holes, planes[c].index_select(0, at))
        # Neighbours for propagation, step by step: where each target looks.
        steps = [1]
        if level == coarsest:
            steps = [4, 2, 1]
        elif level > 0:
            steps = [2, 1]
        looks: List[Tensor] = []
        for step in steps:
            ny = torch.stack([ty, ty, torch.clamp(ty + step, 0.0, height - 1.0), torch.clamp(ty - step, 0.0, height - 1.0)])
            nx = torch.stack([torch.clamp(tx + step, 0.0, width - 1.0), torch.clamp(tx - step, 0.0, width - 1.0), tx, tx])
            looks.append(ny * width + nx)
        # The coarsest level starts from random sources and searches the whole picture; above it
        # the doubled field is refined locally, and the finest level (the costliest) only polishes.
        rounds = 3
        searches = 1
        reach = max(height, width)
        if level == coarsest:
            rounds = 8
            searches = 2
        elif level == 0:
            rounds = 3
            reach = 8
        distance = torch.full([ntargets], 1e30)
        for em in range(rounds):
            # The targets' patches in the current picture, in the table's sample order.
            wantedRows: List[Tensor] = []
            for j in range(len(columns)):
                wantedRows.append(current[channelOf[j]].index_select(0, gather[j]))
            wanted = torch.stack(wantedRows)
            distance = torch.full([ntargets], 1e30)
            nearest, distance = self.improve(table, valid, wanted, nearest, distance, nearest.unsqueeze(0))
            for search in range(searches):
                for look in looks:
                    field.index_copy_(0, targets.long(), nearest)
                    candidates = field.index_select(0, look.flatten().int()).view(look.shape) + (targets.unsqueeze(0) - look)
                    nearest, distance = self.improve(table, valid, wanted, nearest, distance, candidates)
                jumps: List[Tensor] = []
                r = reach
                i = 0
                while r >= 1:
                    seed = ((level * 16 + em) * 4 + search) * 64 + i * 2 + 2
                    dy = torch.floor(self.uniform(base, seed) * (2 * r + 1)) - r
                    dx = torch.floor(self.uniform(base, seed + 1) * (2 * r + 1)) - r
                    jumps.append(nearest + dy * width + dx)
                    r = r // 2
                    i += 1
                nearest, distance = self.improve(table, valid, wanted, nearest, distance, torch.stack(jumps))
            field.index_copy_(0, targets.long(), nearest)
            scores = torch.zeros([count])
            scores.index_copy_(0, targets.long(), distance)
            sharpness = 0.75
            if level == 0:
                sharpness = 0.02
            current = self.vote(planes, current, field, scores, holes, covering, shifts, inside, sharpness)
        estimate = current.view(1, 3, height, width)
        previousHeight = height
        previousWidth = width
    return estimate

def forward(self, image: Tensor, mask: Tensor) -> Tensor:
    known = (mask < 0.5).float()
    points = torch.nonzero(mask[0, 0] >= 0.5)
    if points.size(0) == 0:
        return torch.clamp(image, 0.0, 1.0)
    height = image.size(2)
    width = image.size(3)
    y0 = int(points[:, 0].min())
    y1 = int(points[:, 0].max()) + 1
    x0 = int(points[:, 1].min())
    x1 = int(points[:, 1].max()) + 1
    # The fill looks for sources around the hole only, as far again as the hole is large.
    margin = max(max(y1 - y0, x1 - x0), 32)
    top = max(y0 - margin, 0)
    bottom = min(y1 + margin, height)
    left = max(x0 - margin, 0)
    right = min(x1 + margin, width)
    region = self.fill(image[:, :, top:bottom, left:right].contiguous(), known[:, :, top:bottom, left:right].contiguous())
    filled = image.clone()
    filled[:, :, top:bottom, left:right] = region
    return torch.clamp(image * known + filled * (1.0 - known), 0.0, 1.0)
)JIT";

const char* const kPushPullForward = R"JIT(
def forward(self, image: Tensor, mask: Tensor) -> Tensor:
    known = (mask < 0.5).float()
    return torch.clamp(self.smooth(image, known), 0.0, 1.0)
)JIT";

} // namespace

const std::string& defaultFillSource() {
    static const std::string source = std::string(kSmooth) + kExemplar;
    return source;
}

const std::string& pushPullFillSource() {
    static const std::string source = std::string(kSmooth) + kPushPullForward;
    return source;
}

} // namespace vx::tools

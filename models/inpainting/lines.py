# Strong straight edges that cross the hole, found by a Hough transform, and the bands held
# along them.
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


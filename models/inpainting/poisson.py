def laplacian(self, v: Tensor, degree: Tensor, around: Tensor, zero: Tensor) -> Tensor:
    # v [3, n]: each hole pixel's value times its number of neighbours, less those in the hole
    # (`around`: the four neighbours' columns one after another, n where outside it).
    n = v.size(1)
    return degree * v - torch.cat([v, zero], 1).index_select(1, around).view(3, 4, n).sum(1)

def conjugate(self, x: Tensor, b: Tensor, degree: Tensor, around: Tensor, weights: Tensor, iterations: int) -> Tensor:
    # Conjugate gradients on (degree - weighted neighbours) x = b, per channel, from x: `around`
    # the four neighbours' columns one after another (n: none), `weights` [1, 4n] their weights.
    n = x.size(1)
    zero = torch.zeros([3, 1])
    residual = b - (degree * x - (torch.cat([x, zero], 1).index_select(1, around) * weights).view(3, 4, n).sum(1))
    direction = residual
    rr = (residual * residual).sum(1, True)
    start = float(rr.sum())
    for it in range(iterations):
        if float(rr.sum()) <= start * 1e-6 + 1e-12:
            break
        ap = degree * direction - (torch.cat([direction, zero], 1).index_select(1, around) * weights).view(3, 4, n).sum(1)
        alpha = rr / torch.clamp((direction * ap).sum(1, True), min=1e-20)
        x = x + direction * alpha
        residual = residual - ap * alpha
        rrNew = (residual * residual).sum(1, True)
        direction = residual + direction * (rrNew / torch.clamp(rr, min=1e-20))
        rr = rrNew
    return x

def grain(self, copies: Tensor, known: Tensor, hIndex: Tensor, flat: Tensor, smoothFlat: Tensor, ww: int, oy: int, ox: int, gain: float, cap: float, radius: int) -> Tensor:
    # The copies' detail [n, 3] raised towards the grain of the known pixels around the hole:
    # on a plain wall the coarse levels send many hole pixels to the same few smooth sources, and
    # the filled place reads smoother than the wall. The mean absolute detail within `radius` of
    # the border is spread over the hole and set against the copies' own over the same radius;
    # the detail is scaled by their ratio, at most `gain`, adding at most `cap`: grain that is
    # not the truth's costs its square in the error.
    ah = known.size(0)
    aw = known.size(1)
    if gain <= 1.0 or hIndex.size(0) == 0:
        return copies
    cells = torch.arange(ah * aw).float()
    cy = torch.floor(cells / aw)
    cx = cells - cy * aw
    inWindow = ((cy + float(oy)) * ww + cx + float(ox)).long()
    around = (flat.index_select(0, inWindow)[:, 0:3] - smoothFlat.index_select(0, inWindow)).abs().mean(1)
    hole = (known < 0.5).float().unsqueeze(0).unsqueeze(0)
    band = (self.boxMax(hole, 2 * radius + 1, radius) > 0.5).float() * (1.0 - hole)
    if not bool((band > 0.5).any()):
        return copies
    wanted = self.smooth(around.view(1, 1, ah, aw) * band, band)[0, 0].flatten().index_select(0, hIndex)
    own = torch.zeros([ah * aw]).index_copy_(0, hIndex, copies.abs().mean(1)).view(1, 1, ah, aw)
    both = self.boxMean(torch.cat([own, hole], 1), 2 * radius + 1, radius, True, False)
    have = torch.clamp((both[:, 0:1] / torch.clamp(both[:, 1:2], min=1e-6)).flatten().index_select(0, hIndex), min=1e-4)
    scale = torch.min(torch.clamp(wanted / have, 1.0, gain), 1.0 + cap / have)
    return copies * scale.unsqueeze(1)

def poisson(self, area: Tensor, before: Tensor, known: Tensor, held: Tensor, flat: Tensor, smoothFlat: Tensor, field: Tensor, wh: int, ww: int, iterations: int, coarseIterations: int, oy: int, ox: int, grainGain: float, grainCap: float, grainRadius: int) -> Tensor:
    # The hole solved again in the gradient domain: between two hole pixels the step is that of
    # their copies' detail plus the step their sources' smoothed light (`smoothFlat`) takes
    # there, never the jump between two copies' light; from a hole pixel to a known one the step
    # is its source's, and the known pixel keeps its value. Copies from differently lit places so
    # lose their borders, their grain stays, and the light follows the hole's border. Next to a
    # `held` pixel (the bands along the lines, which are no copies) the fill's own step stays.
    # Least squares over all steps by conjugate gradients from the membrane's smooth estimate:
    # first `coarseIterations` over blocks of 2 x 2 pixels for the light's slow part, which steps
    # on the full grid settle slowest, then `iterations` on the full grid for the rest.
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
    detail = self.grain(own - ownSmooth, known, hIndex, flat, smoothFlat, ww, oy, ox, grainGain, grainCap, grainRadius)
    detail = torch.cat([detail, torch.zeros([1, 3])], 0)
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
    b = rhs.t().contiguous()
    if coarseIterations > 0 and n >= 64:
        # The light's slow part first, which the steps on the full grid are slowest to settle: the
        # same system over blocks of 2 x 2 pixels (the full grid's operator restricted to them,
        # P'AP: between two blocks as many steps as their pixels share), its solution spread back
        # over each block's pixels.
        cw = (aw + 1) // 2
        key = (torch.floor(hy / 2.0) * float(cw) + torch.floor(hx / 2.0)).long()
        mark = torch.zeros([((ah + 1) // 2) * cw]).index_fill_(0, key, 1.0)
        slot = torch.cumsum(mark, 0) - 1.0
        m = int(mark.sum())
        blockOf = slot.index_select(0, key).long()
        coarseDegree = torch.zeros([m])
        coarseAround: List[Tensor] = []
        coarseWeights: List[Tensor] = []
        for e in range(4):
            other = blockOf.index_select(0, qns[e].clamp(0, n - 1))
            crossing = qHoles[e] & (other != blockOf)
            coarseDegree.index_add_(0, blockOf, (crossing | qKnowns[e]).float())
            coarseWeights.append(torch.zeros([m]).index_add_(0, blockOf, crossing.float()))
            # Steps along e leave a block only into the one beside it.
            beside = torch.full([m], m).long()
            at = torch.nonzero(crossing).squeeze(1)
            beside.index_copy_(0, blockOf.index_select(0, at), other.index_select(0, at))
            coarseAround.append(beside)
        residual = b - self.laplacian(x, planeDegree, around, zero)
        correction = self.conjugate(torch.zeros([3, m]), torch.zeros([3, m]).index_add_(1, blockOf, residual), coarseDegree.unsqueeze(0), torch.cat(coarseAround), torch.cat(coarseWeights).unsqueeze(0), coarseIterations)
        x = x + correction.index_select(1, blockOf)
    x = self.conjugate(x, b, planeDegree, around, torch.ones([1, 4 * n]), iterations)
    x = x.t()
    out = area.clone()
    rows = out.index_select(0, hIndex)
    rows[:, 0:3] = x
    out.index_copy_(0, hIndex, rows)
    return out


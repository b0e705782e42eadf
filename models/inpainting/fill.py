# The exemplar fill: multi-scale PatchMatch (after Barnes et al. 2009) with expectation-
# maximisation passes at every level (after Wexler et al. 2007), coarse to fine.
#
# - The pyramid goes down until every hole pixel lies within a few pixels of a known one, or
#   until the picture would be too small to hold the structure around the hole.
# - Patches are 9 x 9 at the coarse levels and 7 x 7 above (sampled every other pixel on the
#   larger levels). Each pixel carries its colour and its local texture energy (the mean
#   gradient magnitude around it), so that a blurred guess never matches a smooth patch better
#   than a textured one. Patches are compared on their coordinates along the main axes of the
#   known patches at that level (sixteen of them, found by principal components), plus their
#   position: a source pays for its distance from the target, so a block from far across the
#   photo wins only when it is clearly better than what lies around the hole.
# - The coarsest level starts from the smooth fill (push-pull) and refills the hole from its
#   border inwards, one ring at a time, the pixels where strong edges meet the border first
#   (after Criminisi et al. 2004): each takes the centre of the known patch most like the filled
#   part of its own, the smooth guess counting a little. Lines and edges are so carried into the
#   hole before the search begins. Its passes keep the smooth guess's mean brightness over the
#   hole, not its hue.
# - Before that, strong straight edges that run into the hole are found at that level (a Hough
#   transform of the gradients on the known pixels around the hole; only long, unbroken edges
#   between two unlike regions, seen on both sides of the hole or for a long stretch on one).
#   Each is carried straight across: every patch is described also by its signed distance from
#   each line, held within a patch radius, so that a hole pixel takes sources from its own side
#   only, and those near the line sources lying as near it, along its known stretches. Before
#   the search, on every level, the band a patch radius wide along each line (but next to the
#   hole's border) is filled from the line's cleanest known profiles across it and held: the
#   known stretches often hold an object standing on the edge, which the patches along the
#   line would otherwise copy into a row along it. Where lines were found the first level
#   keeps its copies' own brightness: the smooth guess blends the two sides. With no line found
#   nothing changes.
# - Each pass searches (every target against every source at the small levels; propagation and
#   random search otherwise, over the whole picture at the coarse levels and close to the current
#   match at the fine ones), then votes: each hole pixel takes its own match's centre. (Votes
#   that let the best or the average of the overlapping patches decide favour smooth patches,
#   which match everything a little: edges thin out and dense detail fades to voids.) A
#   candidate that the neighbours' matches agree on costs much less (coherence), so whole
#   regions are copied together and their detail comes with them. The passes stop when the hole
#   no longer changes, or no longer changes less from one pass to the next.
# - Each level's matches are doubled into the next, whose hole starts as what they copy; there
#   the hole's local mean colour is held to the coarser level's result after every pass (the
#   coarsest guess stays; the finer levels add detail).
# - At the end the border is made seamless: the difference between what the matches would put
#   on the known pixels along the hole and what is there is spread smoothly over the hole (a
#   membrane), and from there conjugate-gradient steps (first over blocks of 2 x 2 pixels, for
#   the light's slow part) solve a Poisson equation (after Perez et al. 2003), the photo's
#   values on the border: inside, each copy keeps its own detail (its
#   source less the source's local mean), and the light between neighbouring copies steps as
#   their sources' local means step, never by the jump between two copies. Copies from places
#   lit otherwise (a wall under a gradient light) so lose the borders between them, and the
#   light follows the hole's border. A border pixel that stands out from the border around it
#   and from what its copy would put there (a bright rim the mask left) is held in line for
#   both steps, so that its light does not glow into the hole.
#
# The runtime's arithmetic between 64-bit integer tensors and plain numbers takes a slow path,
# so indices are carried as floats (exact far beyond the 562,500 pixels of the working size).
# Its convolutions are far faster than its matrix product, so products are 1 x 1 convolutions.
def fill(self, image: Tensor, known: Tensor) -> Tensor:
    tuned = self.tuning()
    texture = tuned["texture"]
    proximity = tuned["proximity"]
    coherence = tuned["coherence"]
    thinRadius = int(tuned["thinRadius"])
    minSide = int(tuned["minSide"])
    dims = int(tuned["dims"])
    fineDims = int(tuned["fineDims"])
    budget = int(tuned["budget"])
    guess = tuned["guess"]
    peelLimit = int(tuned["peelLimit"])
    poissonSteps = int(tuned["poissonSteps"])
    coarseSteps = int(tuned["coarseSteps"])
    tolerance = tuned["tolerance"]
    anchorRadius = int(tuned["anchorRadius"])
    maxLines = int(tuned["maxLines"])
    lineBand = int(tuned["lineBand"])
    lineCost = tuned["lineCost"]
    peelLineCost = tuned["peelLineCost"]
    mirrorCost = tuned["mirrorCost"]
    largeRounds = int(tuned["largeRounds"])
    grainGain = tuned["grainGain"]
    grainCap = tuned["grainCap"]
    grainRadius = int(tuned["grainRadius"])

    images, knowns, energies, eknowns = self.pyramid(image, known, thinRadius, minSide)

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
                area = self.within(self.poisson(border, before, ka, held, flatKnown, smoothFlat, fieldA, wh, ww, poissonSteps, coarseSteps, ay0 - wy0, ax0 - wx0, grainGain, grainCap, grainRadius), hIndex, low, high)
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


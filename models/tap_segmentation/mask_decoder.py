# The mask decoder's forward: the tap's cells, the regions and views of the stages before, and the
# three candidates, small to large, as [1, 3, 256, 256] logits with their scores.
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
            seed = torch.max(seed, (dx * dx + dy * dy <= TAP_RADIUS_SQUARED).float())
    seed = seed * valid
    if float(torch.sum(seed)) == 0.0:
        return torch.full([1, 3, 256, 256], -10.0), torch.zeros([1, 3])
    # Of the cells around a tap, those of the colour of the one under it: on a thin object (a
    # leg, a stem) the others lie on what is beside it.
    tapped = torch.zeros([1, 1, 256, 256])
    for i in range(prompts.size(0)):
        if float(prompts[i, 2]) > 0.5:
            dx = positions[:, 0:1] - float(prompts[i, 0])
            dy = positions[:, 1:2] - float(prompts[i, 1])
            at = int(torch.argmin((dx * dx + dy * dy + 1e9 * (1.0 - valid)).view(-1)))
            centre = maps[:, 0:3].reshape(3, -1)[:, at].view(1, 3, 1, 1)
            alike = (torch.sqrt(torch.sum((maps[:, 0:3] - centre) ** 2, 1, True)) < SEED_COLOUR).float()
            tapped = torch.max(tapped, seed * alike)
            tapped.view(-1)[at] = 1.0
    seed = tapped * valid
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
        if frame[2] <= CLOSER_LOOK_MOST_CELLS:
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
        side = SMALL_PERSON_LOOK_CELLS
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
        # Nor when the region is a shape closed on the silhouette, bounded far more strongly than
        # the silhouette's own outline (a box in someone's hands, a disc on what the segmenter
        # takes for a person): that shape was tapped.
        if not enclosed and touchings[large] == 0.0 and areas[large] < PERSON_PART_SHARE * personArea and float((largeRegion * sil).sum()) >= 0.9 * areas[large]:
            personScore, personTouching = self.scored(person, valid, border, borderTotal, capped, total)
            personBound = personScore / (personArea / total) ** 0.25
            regionBound = scores[large] / (areas[large] / total) ** 0.25
            # A silhouette no closer look confirmed (too large to frame) needs less.
            enclosed = regionBound >= (PERSON_PART_BOUND if looked else PERSON_PART_BOUND_UNLOOKED) * personBound
        # A silhouette no closer look confirmed is the segmenter's guess at a large blob (fruit, a
        # coin, a textured ground, a person filling the photo). A closed region on it whose mean
        # colour stands clearly off the band around it is a shape lying on the blob (a disc on an
        # apple, a card held up to the camera): that shape was tapped.
        if not enclosed and not looked and touchings[large] == 0.0 and areas[large] < STANDING_PART_SHARE * personArea and float((largeRegion * sil).sum()) >= 0.9 * areas[large]:
            band = self.dilated(largeRegion, STANDING_PART_BAND) * valid - largeRegion
            inside = torch.sum(cellColour * largeRegion, [2, 3]) / areas[large]
            around = torch.sum(cellColour * band, [2, 3]) / max(float(band.sum()), 1.0)
            enclosed = float(torch.sqrt(torch.sum((inside - around) ** 2))) >= STANDING_PART_CONTRAST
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
        if areas[k + 1] > FINE_EDGES_JUMP * areas[k] and touchings[k + 1] == 0.0:
            fineEdges = self.edges(maps[:, 0:3], valid)
            fineHeight = self.barrier(fineEdges, seed)
            fine, fineAreas, fineScores, fineTouchings = self.ladder(fineHeight, valid, border, borderTotal, capped, total, 1.3 * areas[k], areas[k + 1])
            # A line thinner than a cell: cells whose darkest pixel is clearly darker than a
            # closing of those pixels gives (the cells' means blur it to a weak edge).
            darkest = torch.pixel_shuffle(imageEmbeddings[:, 216:232], 4)
            closed = -self.dilated(-self.dilated(darkest, 3), 3)
            line = ((closed - darkest) > THIN_LINE_CONTRAST).float() * valid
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
                farShare = float((standing * (distance >= WELL_OFF_GROUND).float()).sum()) / standingArea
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
    # The large candidate's holes that show the ground are opened again, and the smaller ones,
    # inside it, lose what it lost.
    openLarge = torch.max(self.opened(stack[:, 2:3], maps[:, 0:3], valid), seed)
    stack = torch.cat([torch.max(stack[:, 0:2] * openLarge, seed), openLarge], 1)
    best = 1e-6
    for score in scores:
        best = max(best, score)
    quality = torch.clamp(quality / best, 0.0, 1.0)
    soft = torch.avg_pool2d(stack, [3, 3], [1, 1], [1, 1], False, False)
    return (soft - 0.5) * 20.0, quality


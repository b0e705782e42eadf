# Colour models: histograms of a region against its surroundings, and a plain ground's local
# colour, learnt to carry a region across its inner edges or to find what stands off the ground.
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
    return (distance < ON_GROUND).float()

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
    reach = GROUND_SIDE_REACH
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

def opened(self, mask: Tensor, colour: Tensor, valid: Tensor) -> Tensor:
    # The mask with its holes that show what lies around it opened again (a ring's middle, the
    # ground between an arm and a body): its inner cells of the colour of the ground just around
    # it (the mean of a band around the mask over a square of the mask's side), where they are
    # closed off from its rim by its own colours. Cells of that colour joined to the rim stay:
    # they are part of the outline.
    area = float(mask.sum())
    if area == 0.0:
        return mask
    r = int(max(2.0, min(12.0, 0.25 * area ** 0.5)))
    outside = self.dilated(mask, 2 * r + 1) * valid - self.dilated(mask, 5) * valid
    side = 2 * int(max(7.0, min(47.0, 0.5 * area ** 0.5))) + 1
    mean, share = self.groundMean(colour, outside, side)
    distance = torch.sqrt(torch.sum((colour - mean) * (colour - mean), 1, True))
    ground = ((distance < HOLE_GROUND_MATCH).float() * (share > 0.01).float()) * mask
    rim = mask - (-self.dilated(-mask, 3))
    joined = self.grow(ground * rim, ground)
    # Only holes wide enough to come through the app's blur: specks of the ground's colour inside
    # (the white spots of a patterned shirt beside a white wall) are the object's.
    holes = ground - joined
    holes = self.dilated(-self.dilated(-holes, HOLE_LEAST_WIDTH), HOLE_LEAST_WIDTH) * holes
    return mask * (1.0 - holes)

# The regions below rising heights, scored by their boundaries, and whether a region comes back
# through the app's blur of the stretched mask.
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
        if len(areas) == 0 or area > areas[-1] * LADDER_LEAST_GROWTH:
            score, touching = self.scored(region, valid, border, borderTotal, capped, total)
            regions.append(region)
            areas.append(area)
            scores.append(score)
            touchings.append(touching)
        count = count * LADDER_STEP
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
    while count < PIECE_MOST_SHARE * total:
        level = float(ordered[min(int(count), ordered.size(0) - 1)])
        area = float(((height <= level).float() * valid).sum())
        if area > PIECE_JUMP * previous:
            return (height < level).float() * valid
        previous = max(previous, area)
        count = max(count * 1.3, area + 1.0)
    return torch.zeros_like(seed)

def survives(self, mask: Tensor, seed: Tensor) -> bool:
    # The app stretches each mask to the photo and blurs it by 5 photo pixels, 3.3 cells on a
    # photo of 384 pixels: a candidate thinner than that comes back a sliver or empty. It
    # survives when it keeps the tap and most of itself.
    x = torch.arange(-10, 11).float()
    kernel = torch.exp(-x * x / BLUR_TWO_SIGMA_SQUARED)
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


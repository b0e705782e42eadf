# Outlines shaped after the fact: a silhouette trimmed near the photo's border, a region taken out
# to a thin dark line, a mask widened until it comes through the blur.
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


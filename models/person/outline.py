# Each kept person's outline: the larger body network on crops placed as it was trained, and the
# snap of the outline onto the photo's own edges.

def box(self, values: Tensor) -> Tensor:
    return torch.avg_pool2d(values, [2 * GUIDE_RADIUS + 1, 2 * GUIDE_RADIUS + 1], [1, 1], [GUIDE_RADIUS, GUIDE_RADIUS], False, False)

def snapped(self, logits: Tensor, grey: Tensor, sure: float, level: float) -> Tensor:
    # The networks' outlines are soft and coarse: a guided filter on the photo's grey moves the
    # edge onto the photo's own, and the level is raised because the mask is widened afterwards.
    # Where the network is sure (above `sure`), the filter never takes cells away: a dark shoe
    # on a dark floor has no edge to snap to.
    p = torch.sigmoid(logits).reshape([1, 1, 256, 256])
    mean_i = self.box(grey)
    mean_p = self.box(p)
    a = (self.box(grey * p) - mean_i * mean_p) / (self.box(grey * grey) - mean_i * mean_i + GUIDE_EPSILON)
    b = mean_p - a * mean_i
    q = torch.clamp(self.box(a) * grey + self.box(b), 1e-6, 1.0 - 1e-6)
    guided = torch.log(q / (1.0 - q))[0, 0]
    return torch.where(logits > sure, torch.maximum(logits, guided), guided) - level

def outlined(self, rgb: Tensor, candidate: Tensor, plane: Tensor, looks: Dict[str, Tensor]) -> Tuple[Tensor, Tensor, Tensor]:
    # A kept person's outline by the larger body model, on crops placed as it was trained: centred
    # on the hips and as large as the alignment landmarks of the body model's first look say
    # (the candidate's crop leaves a tall person small and off-centre). Its outline holds what
    # is in their hands (a ball) more often; the mean over two crop sizes is steadier. Also the
    # least logit any crop gives a cell away from its edges and the input's: where one look
    # refuses what the other takes, the mean is unsure, yet the refusal is often right (a chair
    # seat one crop joins to the body and the other parts from it). And the cells above and near
    # their hands when the hands are together, where what they hold lies.
    w = float(candidate[2] - candidate[0])
    h = float(candidate[3] - candidate[1])
    side = int(max(max(w, h) * 1.25, 64.0))
    x0 = int(float(candidate[0] + candidate[2]) * 0.5 - side * 0.5)
    y0 = int(float(candidate[1] + candidate[3]) * 0.5 - side * 0.5)
    key = str(x0) + "," + str(y0) + "," + str(side)
    if key in looks:
        points = looks[key].reshape([-1, 5])
    else:
        points = self.body(self.crop(rgb, x0, y0, side))[0].reshape([-1, 5])
    step = side / 256.0
    cx = x0 + float(points[33, 0]) * step
    cy = y0 + float(points[33, 1]) * step
    reach = (float(points[34, 0] - points[33, 0]) ** 2 + float(points[34, 1] - points[33, 1]) ** 2) ** 0.5 * step
    # A body half out of sight or landmarks gone astray: the first outline stays.
    if not (reach >= 16.0 and reach <= 0.6 * side and abs(cx - x0 - 0.5 * side) < side and abs(cy - y0 - 0.5 * side) < side):
        return plane, plane, torch.zeros([256, 256]) > 1.0
    total = torch.zeros([256, 256])
    seen = torch.zeros([256, 256])
    least = torch.full([256, 256], 20.0)
    # Near a crop's edge the network sees a body cut off, and refuses it.
    inside = REFUSAL_MARGIN
    interior = torch.constant_pad_nd(torch.full([1, 1, 256 - 2 * inside, 256 - 2 * inside], 20.0), [inside, inside, inside, inside], -20.0)
    for scale in OUTLINE_SCALES:
        again = int(2.0 * reach * scale)
        ax0 = int(cx - 0.5 * again)
        ay0 = int(cy - 0.5 * again)
        body = self.outline(self.crop(rgb, ax0, ay0, again))
        found = self.paste(torch.clamp(body[2], -20.0, 20.0), ax0, ay0, again)
        covered = (found > -19.5).float()
        least = torch.where(self.paste(interior, ax0, ay0, again) > 0.0, torch.minimum(least, found), least)
        total = total + torch.sigmoid(found) * covered
        seen = seen + covered
    mean = torch.clamp(total / torch.clamp(seen, min=1.0), 1e-6, 1.0 - 1e-6)
    grid = torch.arange(256).float() * 2.5 + 1.25
    mx = 0.25 * w
    my = 0.25 * h
    near = ((grid >= float(candidate[1]) - my) & (grid < float(candidate[3]) + my)).reshape([256, 1]) & ((grid >= float(candidate[0]) - mx) & (grid < float(candidate[2]) + mx)).reshape([1, 256])
    # A crop past the input's edge is black there: a body cut by the photo's edge is refused too.
    edge = EDGE_CELLS
    within = torch.constant_pad_nd(torch.ones([256 - 2 * edge, 256 - 2 * edge]), [edge, edge, edge, edge], 0.0) > 0.5
    outside = torch.full([256, 256], -20.0)
    least = torch.where(within & near, least, torch.where(near, torch.full([256, 256], 20.0), outside))
    # The wrists' landmarks; hands far apart hold nothing up together.
    hx = x0 + 0.5 * float(points[15, 0] + points[16, 0]) * step
    hy = y0 + min(float(points[15, 1]), float(points[16, 1])) * step
    across = HELD_REACH * reach
    gx = grid.reshape([1, 256])
    gy = grid.reshape([256, 1])
    apart = ((float(points[15, 0] - points[16, 0]) ** 2 + float(points[15, 1] - points[16, 1]) ** 2) ** 0.5) * step
    held = torch.zeros([256, 256]) > 1.0
    if apart < across:
        held = (gy < hy) & ((gx - hx) ** 2 + (gy - hy) ** 2 < across * across)
    return torch.where(near & (seen > 0.0), torch.log(mean / (1.0 - mean)), outside), least, held


# The person search: the networks' runs in order, and each person's outline as a row (box, score,
# class 0, coefficients that pick their own plane) and a prototype plane of 256 x 256.

def forward(self, image: Tensor) -> Tuple[Tensor, Tensor]:
    rgb = image / 255.0
    small = torch.upsample_bilinear2d(self.halved(rgb), [256, 256], False, None, None)
    silhouette = torch.clamp(self.silhouette(small)[0], 1e-6, 1.0 - 1e-6)
    silhouette_logits = torch.log(silhouette / (1.0 - silhouette))[0, 0]
    coarse = (torch.avg_pool2d(silhouette, [4, 4], [4, 4], [0, 0], False, True) > 0.5).float()
    faces = self.face_boxes(rgb)
    people: List[Tensor] = []
    boxes: List[Tensor] = []
    scores: List[float] = []
    looks: Dict[str, Tensor] = {}
    for candidate in self.candidates(self.components(coarse), faces):
        self.consider(rgb, candidate, silhouette_logits, people, boxes, scores, looks)
    # Who the silhouette holds beyond the bodies found (someone from behind beside a person
    # whose face was found): each such part is a candidate of its own.
    if len(people) > 0:
        bodies = torch.stack(people, 0).max(0).values > 0.0
        covered = self.dilated(bodies.float().reshape([1, 1, 256, 256]), 4)
        rest = coarse * (torch.avg_pool2d(covered, [4, 4], [4, 4], [0, 0], False, True) < 0.5).float()
        for candidate in self.candidates(self.components(rest), torch.zeros([0, 5])):
            self.consider(rgb, candidate, silhouette_logits, people, boxes, scores, looks)
    # People too small for the segmenter and the face detector: the person detector's finds.
    # Small finds first, so that a large one never takes the place of a person outlined closer.
    detected = self.detected_candidates(rgb)
    for large in [False, True]:
        for candidate in detected:
            if (float(candidate[2] - candidate[0]) > SMALL_SIDE) == large:
                self.consider_detected(rgb, candidate, people, boxes, scores)
    if len(people) == 0:
        return torch.zeros([1, 0, 6 + PEOPLE]), torch.full([1, PEOPLE, 256, 256], -20.0)
    refusals: List[Tensor] = []
    helds: List[Tensor] = []
    for k in range(len(people)):
        refusals.append(people[k])
        helds.append(torch.zeros([256, 256]) > 1.0)
        # A small person's outline is already their crop's own (body and segmenter joined).
        if not self.small_find(boxes[k]):
            people[k], refusals[k], helds[k] = self.outlined(rgb, boxes[k], people[k], looks)
    # Each cell of the silhouette goes to the person whose body holds it most, within their box
    # grown by a tenth; their mask is their body and their share of the silhouette.
    grid = torch.arange(256).float() * 2.5 + 1.25
    affinity: List[Tensor] = []
    for k in range(len(people)):
        box = boxes[k]
        mx = 0.1 * float(box[2] - box[0])
        my = 0.1 * float(box[3] - box[1])
        within = ((grid >= float(box[1]) - my) & (grid < float(box[3]) + my)).float().reshape([256, 1]) * ((grid >= float(box[0]) - mx) & (grid < float(box[2]) + mx)).float().reshape([1, 256])
        affinity.append(torch.sigmoid(people[k]) + 0.5 * within)
    # The first person of the highest affinity, cell by cell: a pass over the people, where the
    # runtime's arg-maximum across planes takes many times as long.
    top = affinity[0]
    best = torch.zeros([256, 256])
    for k in range(1, len(affinity)):
        best = torch.where(affinity[k] > top, torch.full([256, 256], float(k)), best)
        top = torch.maximum(top, affinity[k])
    owned = top > 0.25
    planes = torch.full([PEOPLE, 256, 256], -20.0)
    grey = 0.299 * small[:, 0:1] + 0.587 * small[:, 1:2] + 0.114 * small[:, 2:3]
    rows: List[Tensor] = []
    for k in range(len(people)):
        # What the silhouette adds (a helmet, a camera in the hands) must touch the body.
        box = boxes[k]
        reach = int(max(float(box[2] - box[0]), float(box[3] - box[1])) * 0.25 / 2.5)
        touching = self.dilated((people[k] > 0.0).float().reshape([1, 1, 256, 256]), reach)[0, 0] > 0.5
        mine = owned & (best == k)
        added = torch.where(touching, silhouette_logits, torch.full([256, 256], -20.0))
        if self.small_find(box):
            # A small person's outline is their crop's own: the whole input's silhouette beside
            # them is as likely someone standing by.
            added = torch.full([256, 256], -20.0)
        if float(box[4]) <= 0.0:
            # Found without a face, they are seen from behind or the side: what the segmenter
            # adds beside them that their body clearly refuses, on the mean or on any one look,
            # stands by them (a chair), and what they hold is mostly hidden or outlined with
            # their body.
            refused = torch.minimum(people[k], refusals[k]) < -BODY_REFUSAL
            added = torch.where(refused, torch.full([256, 256], -20.0), added)
        added = torch.where(self.attached((people[k] > 0.0).float(), (added > 0.0).float()), added, torch.full([256, 256], -20.0))
        plane = torch.where(mine, torch.maximum(people[k], added), torch.full([256, 256], -20.0))
        # The snap's window is a good part of a small person: their limbs would go with it.
        # Someone found without a face keeps the plain snap and level: what the networks are sure
        # of beside them is as likely a chair as their back.
        if not self.small_find(box):
            faced = float(box[4]) > 0.0
            before = plane
            plane = self.snapped(plane, grey, SNAP_SURE if faced else 100.0, MASK_LEVEL if faced else FACELESS_LEVEL)
            # A ball held up against a wall of its own grey has no edge to snap to: the body
            # network outlines its top softly (0.3 to 0.6), and the raised level would take it.
            # What it outlines above the hands, joined to the snapped outline, stays.
            if faced:
                kept = helds[k] & (before > HELD_FLOOR)
                kept = self.attached((plane > 0.0).float(), kept.float()) & kept
                plane = torch.where(kept, torch.clamp(plane, min=HELD_LEVEL), plane)
        cells = plane > 0.0
        if int(cells.sum()) < MIN_CELLS:
            continue
        slot = len(rows)
        planes[slot] = plane
        ys = torch.nonzero(cells.any(1)).reshape([-1])
        xs = torch.nonzero(cells.any(0)).reshape([-1])
        coefficients = torch.zeros([PEOPLE])
        coefficients[slot] = 1.0
        rows.append(torch.cat([torch.tensor([float(xs[0]) * 2.5, float(ys[0]) * 2.5, float(xs[-1]) * 2.5 + 2.5, float(ys[-1]) * 2.5 + 2.5, scores[k], 0.0]), coefficients], 0))
    if len(rows) == 0:
        return torch.zeros([1, 0, 6 + PEOPLE]), planes.unsqueeze(0)
    return torch.stack(rows, 0).unsqueeze(0), planes.unsqueeze(0)

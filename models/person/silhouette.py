# Who the whole input's segmenter and face detector show: the silhouette's parts split between
# the faces they hold, each kept when the body network on their crop agrees.

def candidates(self, labels: Tensor, faces: Tensor) -> List[Tensor]:
    # Who may be a person, as [x1, y1, x2, y2, face score]: each part of the silhouette, split
    # between the faces it holds; and each face outside the silhouette with a body below it.
    found: List[Tensor] = []
    owners: List[int] = []
    for f in range(faces.size(0)):
        x1 = int(max(min(float(faces[f, 0]) / 10.0, 63.0), 0.0))
        x2 = int(max(min(float(faces[f, 2]) / 10.0, 63.0), 0.0))
        y1 = int(max(min(float(faces[f, 1]) / 10.0, 63.0), 0.0))
        y2 = int(max(min(float(faces[f, 3]) / 10.0, 63.0), 0.0))
        region = labels[y1:y2 + 1, x1:x2 + 1]
        inside = region[region > 0.0]
        owner = 0
        if inside.numel() * 4 >= region.numel():
            values, inverse, counts = torch._unique2(inside, True, False, True)
            owner = int(values[int(torch.argmax(counts))])
        owners.append(owner)
    parts = torch._unique2(labels[labels > 0.0], True, False, False)[0]
    for p in range(parts.size(0)):
        label = float(parts[p])
        cells = labels == label
        if int(cells.sum()) < MIN_CELLS:
            continue
        rows = torch.nonzero(cells.any(1)).reshape([-1])
        columns = torch.nonzero(cells.any(0)).reshape([-1])
        top = float(rows[0]) * 10.0
        bottom = float(rows[-1]) * 10.0 + 10.0
        left = float(columns[0]) * 10.0
        right = float(columns[-1]) * 10.0 + 10.0
        mine: List[int] = []
        for f in range(faces.size(0)):
            if owners[f] == int(label):
                mine.append(f)
        if len(mine) == 0:
            found.append(torch.tensor([left, top, right, bottom, 0.0]))
            continue
        centres = torch.tensor([float(faces[f, 0] + faces[f, 2]) * 0.5 for f in mine])
        order = torch.argsort(centres)
        for k in range(len(mine)):
            f = mine[int(order[k])]
            lo = left
            hi = right
            if k > 0:
                lo = max(left, 0.5 * float(centres[order[k]] + centres[order[k - 1]]))
            if k + 1 < len(mine):
                hi = min(right, 0.5 * float(centres[order[k]] + centres[order[k + 1]]))
            # The body reaches further down than the silhouette may show (legs in the dark).
            reach = float(faces[f, 1]) + 11.0 * float(faces[f, 3] - faces[f, 1])
            found.append(torch.tensor([lo, min(top, float(faces[f, 1])), hi, max(bottom, min(reach, 640.0)), float(faces[f, 4])]))
    for f in range(faces.size(0)):
        if owners[f] == 0:
            w = float(faces[f, 2] - faces[f, 0])
            h = float(faces[f, 3] - faces[f, 1])
            cx = float(faces[f, 0] + faces[f, 2]) * 0.5
            found.append(torch.tensor([max(cx - 1.8 * w, 0.0), max(float(faces[f, 1]) - 0.6 * h, 0.0), min(cx + 1.8 * w, 640.0), min(float(faces[f, 1]) + 11.0 * h, 640.0), float(faces[f, 4])]))
    return found

def consider(self, rgb: Tensor, candidate: Tensor, silhouette_logits: Tensor, people: List[Tensor], boxes: List[Tensor], scores: List[float], looks: Dict[str, Tensor]):
    # Runs the body model on the candidate's crop; keeps them as a person when a face or the
    # body model says so, unless they are someone already kept.
    w = float(candidate[2] - candidate[0])
    h = float(candidate[3] - candidate[1])
    side = int(max(max(w, h) * 1.25, 64.0))
    x0 = int(float(candidate[0] + candidate[2]) * 0.5 - side * 0.5)
    y0 = int(float(candidate[1] + candidate[3]) * 0.5 - side * 0.5)
    body = self.body(self.crop(rgb, x0, y0, side))
    # The landmarks of this crop, for the outline of the person kept from it.
    looks[str(x0) + "," + str(y0) + "," + str(side)] = body[0]
    presence = float(body[1].reshape([-1])[0])
    face = float(candidate[4])
    plane = self.paste(torch.clamp(body[2], -20.0, 20.0), x0, y0, side)
    # The body model sees the whole crop; only what lies near this candidate is theirs.
    grid = torch.arange(256).float() * 2.5 + 1.25
    mx = 0.25 * w
    my = 0.25 * h
    near = ((grid >= float(candidate[1]) - my) & (grid < float(candidate[3]) + my)).reshape([256, 1]) & ((grid >= float(candidate[0]) - mx) & (grid < float(candidate[2]) + mx)).reshape([1, 256])
    plane = torch.where(near, plane, torch.full([256, 256], -20.0))
    if face <= 0.0:
        # Without a face, the body model must see a person and outline about what the
        # silhouette holds there (a cat or a cup fills the silhouette, never the body).
        if presence < BODY_PRESENCE:
            return
        bx0 = int(float(candidate[0]) / 2.5)
        by0 = int(float(candidate[1]) / 2.5)
        bx1 = int(float(candidate[2]) / 2.5) + 1
        by1 = int(float(candidate[3]) / 2.5) + 1
        outlined = plane[by0:by1, bx0:bx1] > 0.0
        segmented = silhouette_logits[by0:by1, bx0:bx1] > 0.0
        union = float((outlined | segmented).sum())
        if union <= 0.0 or float((outlined & segmented).sum()) < BODY_AGREEMENT * union:
            return
    if int((plane > 0.0).sum()) < MIN_CELLS:
        return
    self.keep(plane, candidate, max(presence, face), people, boxes, scores)

def keep(self, plane: Tensor, candidate: Tensor, score: float, people: List[Tensor], boxes: List[Tensor], scores: List[float]):
    # The same person found twice (a face and their silhouette): the better find stays.
    mine = plane > 0.0
    duplicate = False
    for k in range(len(people)):
        other = people[k] > 0.0
        shared = float((mine & other).sum())
        smaller = float(min(int(mine.sum()), int(other.sum())))
        if smaller > 0.0 and shared > 0.5 * smaller:
            duplicate = True
            if score > scores[k]:
                people[k] = plane
                boxes[k] = candidate
                scores[k] = score
    if not duplicate and len(people) < PEOPLE:
        people.append(plane)
        boxes.append(candidate)
        scores.append(score)


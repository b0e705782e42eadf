# The person segmenter's views: closer looks framed on a tapped person, and whether they hold.
def srgbOf(self, colour: Tensor) -> Tensor:
    # The encoder's CIELAB (D65) back to the cells' sRGB in [0, 1], as the person segmenter saw it.
    fy = (colour[:, 0:1] + 16.0) / 116.0
    fx = fy + colour[:, 1:2] / 500.0
    fz = fy - colour[:, 2:3] / 200.0
    x = torch.where(fx > 0.2069, fx * fx * fx, (fx - 16.0 / 116.0) / 7.787) * 0.95047
    y = torch.where(fy > 0.2069, fy * fy * fy, (fy - 16.0 / 116.0) / 7.787)
    z = torch.where(fz > 0.2069, fz * fz * fz, (fz - 16.0 / 116.0) / 7.787) * 1.08883
    r = 3.2406 * x - 1.5372 * y - 0.4986 * z
    g = -0.9689 * x + 1.8758 * y + 0.0415 * z
    b = 0.0557 * x - 0.2040 * y + 1.0570 * z
    linear = torch.clamp(torch.cat([r, g, b], 1), 0.0, 1.0)
    return torch.where(linear <= 0.0031308, 12.92 * linear, 1.055 * torch.pow(linear, 1.0 / 2.4) - 0.055)

def boxOf(self, person: Tensor) -> List[int]:
    # The person's box: top, bottom, left, right (past the last cells).
    cells = torch.nonzero(person[0, 0] > 0.5)
    return [int(torch.min(cells[:, 0])), int(torch.max(cells[:, 0])) + 1, int(torch.min(cells[:, 1])), int(torch.max(cells[:, 1])) + 1]

def framed(self, box: List[int]) -> List[int]:
    # A square around a box, 1.4 times its longer side, centred on it: top, left, side.
    y0, y1, x0, x1 = box[0], box[1], box[2], box[3]
    side = int(1.4 * max(y1 - y0, x1 - x0))
    return [(y0 + y1) // 2 - side // 2, (x0 + x1) // 2 - side // 2, side]

def framing(self, person: Tensor) -> List[int]:
    return self.framed(self.boxOf(person))

def frameMask(self, frame: List[int], inset: int) -> Tensor:
    # The grid's cells inside a frame (top, left, side), `inset` cells in from its sides.
    mask = torch.zeros([1, 1, 256, 256])
    mask[:, :, max(frame[0] + inset, 0):max(frame[0] + frame[2] - inset, 0), max(frame[1] + inset, 0):max(frame[1] + frame[2] - inset, 0)] = 1.0
    return mask

def cutOff(self, person: Tensor, frame: List[int], valid: Tensor) -> List[int]:
    # Where a view framed on part of a person (a torso the first view saw alone) finds them going
    # on past a side of its frame that lies inside the photo, the frame ended them there and not
    # their outline: their box pushed out past each such side by half its size, to frame the next
    # look on; empty when they reach no such side.
    box = self.boxOf(person)
    y0, y1, x0, x1 = box[0], box[1], box[2], box[3]
    top, left, side = frame[0], frame[1], frame[2]
    h = y1 - y0
    w = x1 - x0
    cut = False
    if y1 >= top + side - 2 and top + side < 256 and float(valid[0, 0, top + side, x0:x1].sum()) > 0.0:
        box[1] = y1 + h // 2
        cut = True
    if y0 <= top + 2 and top > 0 and float(valid[0, 0, top - 1, x0:x1].sum()) > 0.0:
        box[0] = y0 - h // 2
        cut = True
    if x1 >= left + side - 2 and left + side < 256 and float(valid[0, 0, y0:y1, left + side].sum()) > 0.0:
        box[3] = x1 + w // 2
        cut = True
    if x0 <= left + 2 and left > 0 and float(valid[0, 0, y0:y1, left - 1].sum()) > 0.0:
        box[2] = x0 - w // 2
        cut = True
    if cut:
        return box
    return []

def followed(self, view: Tensor, person: Tensor, frame: List[int], seed: Tensor, colour: Tensor, valid: Tensor) -> Tensor:
    # A closer view its frame cut off looks again, framed wider where it was cut, while that look
    # keeps to it and its frame fits the grid (wider, the first view saw as close). Inside the
    # frame before, what both see stands, as for a second look; past it, the wider look alone.
    for k in range(2):
        box = self.cutOff(person, frame, valid)
        if len(box) == 0:
            break
        wider = self.framed(box)
        if wider[2] > CLOSER_LOOK_MOST_CELLS:
            break
        again = self.closerLook(wider, colour, valid)
        againPerson = self.personIn(again, seed, valid)
        # Held to the view before inside that view's frame only: past it lies what it could not
        # see (the legs below a torso).
        inFrame = self.frameMask(frame, 0)
        if not self.keepsTo(againPerson * inFrame, person):
            break
        view = torch.where(inFrame > 0.5, torch.min(view, again), again)
        person = self.personIn(view, seed, valid)
        frame = wider
    return view

def closerLook(self, frame: List[int], colour: Tensor, valid: Tensor) -> Tensor:
    # The person segmenter's logits on the grid's colour inside `frame`, stretched to its input
    # and back; what lies past the photo is black, as in the encoder's view, and the cells outside
    # the frame are nobody. The mean of its view and of its mirror image's, mirrored back: the
    # two differ where it is unsure (the door beside a raised arm), and their mean is steadier.
    top = frame[0]
    left = frame[1]
    side = frame[2]
    rgb = torch.constant_pad_nd(self.srgbOf(colour) * valid, [side, side, side, side], 0.0)
    crop = rgb[:, :, top + side:top + 2 * side, left + side:left + 2 * side]
    view = torch.upsample_bilinear2d(crop, [256, 256], False, None, None)
    p = torch.clamp(self.silhouette(view)[0], 1e-6, 1.0 - 1e-6)
    q = torch.clamp(torch.flip(self.silhouette(torch.flip(view, [3]))[0], [3]), 1e-6, 1.0 - 1e-6)
    logits = torch.upsample_bilinear2d(0.5 * (torch.log(p / (1.0 - p)) + torch.log(q / (1.0 - q))), [side, side], False, None, None)
    full = torch.full([1, 1, 256 + 2 * side, 256 + 2 * side], -10.0)
    full[:, :, top + side:top + 2 * side, left + side:left + 2 * side] = logits
    return full[:, :, side:side + 256, side:side + 256] * valid

def holdsTap(self, view: Tensor, seed: Tensor) -> bool:
    # Most of the tap lies on what a view of the segmenter takes for a person.
    return float(((view > 0.0).float() * seed).sum()) > PERSON_TAP_SHARE * float(seed.sum())

def personIn(self, view: Tensor, seed: Tensor, valid: Tensor) -> Tensor:
    # What a view of the segmenter takes for a person, as far as it joins the tap.
    return self.grow(seed, (view > 0.0).float() * valid)

def keepsTo(self, looked: Tensor, before: Tensor) -> bool:
    # A closer view holds up when it keeps most of what the view before it took for a person and
    # adds at most half again.
    area = float(before.sum())
    return float((looked * before).sum()) >= VIEW_KEEPS * area and float(looked.sum()) <= VIEW_GROWS_AT_MOST * area

def lookedAgain(self, view: Tensor, person: Tensor, seed: Tensor, colour: Tensor, valid: Tensor) -> Optional[Tensor]:
    # A second look framed on what `view` took for a person: what both see, when that look keeps
    # to it; None when it does not, or when the frame is as wide as the grid (seen close already).
    frame = self.framing(person)
    if frame[2] > CLOSER_LOOK_MOST_CELLS:
        return None
    second = self.closerLook(frame, colour, valid)
    if self.keepsTo(self.personIn(second, seed, valid), person):
        return torch.min(view, second)
    return None


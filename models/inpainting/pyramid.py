# The pyramid the fill works down: the picture, the known pixels, and each pixel's texture energy
# (the mean gradient magnitude over 5 x 5 known pixels), halved until every hole pixel lies
# within `thinRadius` of a known one or the smaller side would fall below `minSide`.
def pyramid(self, image: Tensor, known: Tensor, thinRadius: int, minSide: int) -> Tuple[List[Tensor], List[Tensor], List[Tensor], List[Tensor]]:
    # The texture energy: the mean gradient magnitude over 5 x 5 known pixels.
    energy = self.gradients(image)
    eknown = 1.0 - torch.max_pool2d(1.0 - known, [3, 3], [1, 1], [1, 1], [1, 1], False)
    esum = self.boxMean(energy * eknown, 5, 2, True, False)
    ecount = self.boxMean(eknown, 5, 2, True, False)
    eknown = (ecount > 0.2).float() * eknown
    energy = esum / torch.clamp(ecount, min=1e-6) * eknown
    # The pyramid: each level averages the known pixels of the one below; a pixel is known only
    # when all four below it are.
    images = [image]
    knowns = [known]
    energies = [energy]
    eknowns = [eknown]
    while True:
        k = knowns[-1]
        reach = self.boxMax(k, 2 * thinRadius + 1, thinRadius)
        if len(images) > 1 and not bool(((reach < 0.5) & (k < 0.5)).any()):
            break
        if min(k.size(2), k.size(3)) // 2 < minSide:
            break
        w = torch.avg_pool2d(k, [2, 2], [2, 2], [0, 0], True, False)
        c = torch.avg_pool2d(images[-1] * k, [2, 2], [2, 2], [0, 0], True, False)
        images.append(c / torch.clamp(w, min=1e-6))
        knowns.append(1.0 - torch.max_pool2d(1.0 - k, [2, 2], [2, 2], [0, 0], [1, 1], True))
        ek = eknowns[-1]
        ew = torch.avg_pool2d(ek, [2, 2], [2, 2], [0, 0], True, False)
        ec = torch.avg_pool2d(energies[-1] * ek, [2, 2], [2, 2], [0, 0], True, False)
        energies.append(ec / torch.clamp(ew, min=1e-6))
        eknowns.append((ew > 0.99).float())
    return images, knowns, energies, eknowns

# forward(image, mask) -> image: the model's interface.
def forward(self, image: Tensor, mask: Tensor) -> Tensor:
    known = (mask < 0.5).float()
    points = torch.nonzero(mask[0, 0] >= 0.5)
    if points.size(0) == 0:
        return torch.clamp(image, 0.0, 1.0)
    filled = self.fill(image, known)
    return torch.clamp(image * known + filled * (1.0 - known), 0.0, 1.0)

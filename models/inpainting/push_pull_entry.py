# The former default, kept for comparison: the push-pull fill alone.
def forward(self, image: Tensor, mask: Tensor) -> Tensor:
    known = (mask < 0.5).float()
    return torch.clamp(self.smooth(image, known), 0.0, 1.0)

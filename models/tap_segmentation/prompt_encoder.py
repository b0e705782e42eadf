# The prompt encoder: per tap x, y, label and 1, then a padding point with label -1; no mask
# prompt.

def forward(self, points: Tensor, labels: Tensor) -> Tuple[Tensor, Tensor]:
    n = points.size(1)
    rows = torch.cat([points[0], labels[0].unsqueeze(1), torch.ones([n, 1]), torch.zeros([n, 252])], 1)
    padding = torch.cat([torch.zeros([1, 2]), torch.full([1, 1], -1.0), torch.zeros([1, 253])], 1)
    sparse = torch.cat([rows, padding], 0).unsqueeze(0)
    dense = torch.zeros([1, 256, 64, 64])
    return sparse, dense

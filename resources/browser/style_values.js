// CSS values for the app's alignments and shapes.

export const alignItems = { leading: 'flex-start', center: 'center', trailing: 'flex-end', top: 'flex-start', bottom: 'flex-end' };

export function shapeRadius(shape) {
  switch (shape.shape) {
    case 'rounded':
      return shape.radius + 'px';
    case 'uneven':
      return shape.radii.map((r) => r + 'px').join(' ');
    case 'capsule':
    case 'circle':
      return '9999px';
    case 'ellipse':
      return '50%';
    default:
      return '0';
  }
}

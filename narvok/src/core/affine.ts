// Six-number 2-D affine transforms [a, b, c, d, e, f]: (x, y) → (a·x + c·y + e, b·x + d·y + f). Page content,
// text runs and viewports are placed with them.

export type AffineMatrix = [number, number, number, number, number, number];

export const identityMatrix = (): AffineMatrix => [1, 0, 0, 1, 0, 0];

export const copyMatrix = (m: readonly number[]): AffineMatrix => [m[0]!, m[1]!, m[2]!, m[3]!, m[4]!, m[5]!];

/** A translation in m's own coordinates, applied before m. */
export function translateMatrix(m: AffineMatrix, tx: number, ty: number): AffineMatrix {
  const [a, b, c, d, e, f] = m;
  return [a, b, c, d, a * tx + c * ty + e, b * tx + d * ty + f];
}

/** The matrix that applies n first and then m. */
export function multiplyMatrix(m: AffineMatrix, n: AffineMatrix): AffineMatrix {
  const [a, b, c, d, e, f] = m;
  const [p, q, r, s, t, u] = n;
  return [a * p + c * q, b * p + d * q, a * r + c * s, b * r + d * s, a * t + c * u + e, b * t + d * u + f];
}

export function applyMatrix(x: number, y: number, m: AffineMatrix): { x: number; y: number } {
  const [a, b, c, d, e, f] = m;
  return { x: a * x + c * y + e, y: b * x + d * y + f };
}

export function isIdentityMatrix(m: AffineMatrix): boolean {
  return m[0] === 1 && m[1] === 0 && m[2] === 0 && m[3] === 1 && m[4] === 0 && m[5] === 0;
}

// Vector paths as a canvas stores them: points as "x,y" or "x,y,pressure"
// separated by blanks, relative to the element's origin. Short and exact
// enough for ink, and read back without a number of them being guessed.
export type Point = [number, number, number?];

export const VECTOR_PATH_ERROR = "vector path: expected a number";

const num = (n: number) => (Math.round(n * 100) / 100).toString();

export function formatVectorPath(points: readonly Point[]): string {
  return points.map((p) => (p[2] === undefined ? `${num(p[0])},${num(p[1])}` : `${num(p[0])},${num(p[1])},${num(p[2])}`)).join(" ");
}

// A path's points; any part that is not a finite number throws, so damaged
// ink is never drawn as something else.
export function parseVectorPath(text: string): Point[] {
  const out: Point[] = [];
  const trimmed = text.trim();
  if (!trimmed) return out;
  for (const part of trimmed.split(/\s+/)) {
    const fields = part.split(",");
    if (fields.length < 2 || fields.length > 3) throw new Error(VECTOR_PATH_ERROR);
    const values = fields.map((f) => (/^-?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(f) ? Number(f) : NaN));
    if (values.some((v) => !Number.isFinite(v))) throw new Error(VECTOR_PATH_ERROR);
    out.push(values.length === 3 ? [values[0], values[1], values[2]] : [values[0], values[1]]);
  }
  return out;
}

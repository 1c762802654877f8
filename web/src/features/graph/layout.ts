// The graph's layout: a seeded start (no random source), a force simulation
// over the connected nodes in ascending key order, and rings of the
// unconnected nodes around them. The same nodes and edges always give the
// same positions: every loop runs in a fixed order, and the repulsion finds
// its pairs through a grid of cells as wide as its cut-off distance, walked
// cell by cell in a fixed order, so it does the work of the pairs that are
// close instead of every pair.

export const LAYOUT = {
  iterations: 300,
  linkLength: 72,
  linkLengthPerDegree: 2.5,
  busyDegree: 8,
  repulsion: 2000,
  cutoff: 500,
  closest: 12,
  spring: 0.05,
  gravity: 0.008,
  velocityKept: 0.6,
  finalAlpha: 0.001,
  ringSpacing: 18,
  ringGap: 26,
  firstRing: 120,
  ringMargin: 40,
} as const;

// FNV-1a over the text's UTF-16 code units, as a fraction of 2^32.
export function hashFraction(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h / 4294967296;
}
export const saltedFraction = (key: string, salt: string) => hashFraction(`${key}|${salt}`);

export interface LayoutNode {
  key: string;
  degree: number;
}

// Edges as indices into the node list.
export interface LayoutInput {
  nodes: readonly LayoutNode[];
  edges: readonly (readonly [number, number])[];
}

export interface LayoutResult {
  // x and y of node i at 2i and 2i + 1.
  positions: Float64Array;
  connectedRadius: number;
}

const byKey = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function seedPosition(key: string, degree: number): [number, number] {
  const angle = hashFraction(key) * 2 * Math.PI;
  const distance = 40 + 220 / (1 + 0.35 * degree) + (saltedFraction(key, "r") - 0.5) * 30;
  return [Math.cos(angle) * distance, Math.sin(angle) * distance];
}

// seed gives a node's starting place (tests give their own).
export function layoutGraph(input: LayoutInput, seed: (key: string, degree: number) => [number, number] = seedPosition): LayoutResult {
  const { nodes } = input;
  const positions = new Float64Array(nodes.length * 2);
  const connected: number[] = [];
  const loose: number[] = [];
  nodes.forEach((n, i) => (n.degree > 0 ? connected : loose).push(i));
  connected.sort((a, b) => byKey(nodes[a].key, nodes[b].key));

  const radius = simulate(input, connected, positions, seed);

  // Rings: the unconnected nodes in the order of their hash, ties by key.
  const hashes = new Map(loose.map((i) => [i, hashFraction(nodes[i].key)]));
  loose.sort((a, b) => hashes.get(a)! - hashes.get(b)! || byKey(nodes[a].key, nodes[b].key));
  let ring = Math.max(LAYOUT.firstRing, radius + LAYOUT.ringMargin);
  for (let at = 0; at < loose.length;) {
    const capacity = Math.max(1, Math.floor((2 * Math.PI * ring) / LAYOUT.ringSpacing));
    for (let k = 0; k < capacity && at < loose.length; k++, at++) {
      const angle = (2 * Math.PI * k) / capacity;
      positions[loose[at] * 2] = Math.cos(angle) * ring;
      positions[loose[at] * 2 + 1] = Math.sin(angle) * ring;
    }
    ring += LAYOUT.ringGap;
  }
  return { positions, connectedRadius: radius };
}

// Runs the simulation over the connected nodes (given in ascending key
// order), writes their final positions, and answers the connected radius.
function simulate(input: LayoutInput, connected: readonly number[], out: Float64Array,
  seed: (key: string, degree: number) => [number, number]): number {
  const n = connected.length;
  if (!n) return 0;
  const slot = new Map<number, number>();
  connected.forEach((node, s) => slot.set(node, s));
  const x = new Float64Array(n);
  const y = new Float64Array(n);
  const vx = new Float64Array(n);
  const vy = new Float64Array(n);
  const degree = new Float64Array(n);
  for (let s = 0; s < n; s++) {
    const node = input.nodes[connected[s]];
    degree[s] = node.degree;
    [x[s], y[s]] = seed(node.key, node.degree);
  }
  // Springs between two different connected nodes, with their rest length.
  const springs: number[] = [];
  for (const [a, b] of input.edges) {
    const sa = slot.get(a);
    const sb = slot.get(b);
    if (sa === undefined || sb === undefined || sa === sb) continue;
    const busier = Math.max(degree[sa], degree[sb]);
    springs.push(sa, sb, LAYOUT.linkLength + LAYOUT.linkLengthPerDegree * Math.max(0, busier - LAYOUT.busyDegree));
  }

  const grid = new Grid(n);
  const decay = 1 - Math.pow(LAYOUT.finalAlpha, 1 / LAYOUT.iterations);
  let alpha = 1;
  for (let step = 0; step < LAYOUT.iterations; step++) {
    grid.repel(x, y, vx, vy, alpha);
    for (let e = 0; e < springs.length; e += 3) {
      const a = springs[e];
      const b = springs[e + 1];
      const dx = x[b] - x[a];
      const dy = y[b] - y[a];
      const dist = Math.sqrt(dx * dx + dy * dy);
      if (dist === 0) continue;
      const force = (dist - springs[e + 2]) * LAYOUT.spring * alpha;
      const fx = (dx / dist) * force;
      const fy = (dy / dist) * force;
      vx[a] += fx;
      vy[a] += fy;
      vx[b] -= fx;
      vy[b] -= fy;
    }
    const maxSpeed = 2 + 22 * alpha;
    for (let s = 0; s < n; s++) {
      let nx = (vx[s] - x[s] * LAYOUT.gravity * alpha) * LAYOUT.velocityKept;
      let ny = (vy[s] - y[s] * LAYOUT.gravity * alpha) * LAYOUT.velocityKept;
      const speed = Math.sqrt(nx * nx + ny * ny);
      if (speed > maxSpeed) {
        nx *= maxSpeed / speed;
        ny *= maxSpeed / speed;
      }
      vx[s] = nx;
      vy[s] = ny;
      x[s] += nx;
      y[s] += ny;
    }
    alpha += (LAYOUT.finalAlpha - alpha) * decay;
  }

  // Centre the connected part on its mean; they end at rest.
  let mx = 0;
  let my = 0;
  for (let s = 0; s < n; s++) {
    mx += x[s];
    my += y[s];
  }
  mx /= n;
  my /= n;
  let radius = 0;
  for (let s = 0; s < n; s++) {
    const px = x[s] - mx;
    const py = y[s] - my;
    out[connected[s] * 2] = px;
    out[connected[s] * 2 + 1] = py;
    radius = Math.max(radius, Math.sqrt(px * px + py * py));
  }
  return radius;
}

// Cells of the cut-off's width over the nodes' extent: a pair closer than
// the cut-off is in one cell or in two neighbouring ones. Nodes are put in
// their cells in slot order and copied out in that order, so the pairs are
// visited cell by cell in a fixed order, each pair once.
export class Grid {
  private order: Int32Array;
  private cellOf: Int32Array;
  private sx: Float64Array;
  private sy: Float64Array;
  private fx: Float64Array;
  private fy: Float64Array;
  private start = new Int32Array(0);
  private cols = 0;
  private rows = 0;

  constructor(private n: number) {
    this.order = new Int32Array(n);
    this.cellOf = new Int32Array(n);
    this.sx = new Float64Array(n);
    this.sy = new Float64Array(n);
    this.fx = new Float64Array(n);
    this.fy = new Float64Array(n);
  }

  fill(x: Float64Array, y: Float64Array) {
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (let s = 0; s < this.n; s++) {
      if (x[s] < minX) minX = x[s];
      if (x[s] > maxX) maxX = x[s];
      if (y[s] < minY) minY = y[s];
      if (y[s] > maxY) maxY = y[s];
    }
    this.cols = Math.floor((maxX - minX) / LAYOUT.cutoff) + 1;
    this.rows = Math.floor((maxY - minY) / LAYOUT.cutoff) + 1;
    const cells = this.cols * this.rows;
    if (this.start.length < cells + 1) this.start = new Int32Array(cells + 1);
    const start = this.start;
    start.fill(0, 0, cells + 1);
    for (let s = 0; s < this.n; s++) {
      const c = Math.floor((x[s] - minX) / LAYOUT.cutoff) + this.cols * Math.floor((y[s] - minY) / LAYOUT.cutoff);
      this.cellOf[s] = c;
      start[c + 1]++;
    }
    for (let c = 0; c < cells; c++) start[c + 1] += start[c];
    const fillAt = start.slice(0, cells);
    for (let s = 0; s < this.n; s++) {
      const at = fillAt[this.cellOf[s]]++;
      this.order[at] = s;
      this.sx[at] = x[s];
      this.sy[at] = y[s];
    }
  }

  // Calls visit for each cell and each later neighbouring cell (ranges of
  // the cell order): right, and the three below.
  private forCellPairs(visit: (a0: number, a1: number, b0: number, b1: number, same: boolean) => void) {
    const { cols, rows, start } = this;
    for (let row = 0; row < rows; row++) {
      for (let col = 0; col < cols; col++) {
        const c = col + row * cols;
        if (start[c] === start[c + 1]) continue;
        visit(start[c], start[c + 1], start[c], start[c + 1], true);
        if (col + 1 < cols) visit(start[c], start[c + 1], start[c + 1], start[c + 2], false);
        if (row + 1 < rows) {
          const below = c + cols;
          if (col > 0) visit(start[c], start[c + 1], start[below - 1], start[below], false);
          visit(start[c], start[c + 1], start[below], start[below + 1], false);
          if (col + 1 < cols) visit(start[c], start[c + 1], start[below + 1], start[below + 2], false);
        }
      }
    }
  }

  // Every pair closer than the cut-off (slots, and the vector between them).
  forClosePairs(visit: (i: number, j: number) => void) {
    const { sx, sy, order } = this;
    const limit = LAYOUT.cutoff * LAYOUT.cutoff;
    this.forCellPairs((a0, a1, b0, b1, same) => {
      for (let p = a0; p < a1; p++)
        for (let q = same ? p + 1 : b0; q < b1; q++) {
          const dx = sx[q] - sx[p];
          const dy = sy[q] - sy[p];
          if (dx * dx + dy * dy < limit) visit(order[p], order[q]);
        }
    });
  }

  // The repulsion of one step, added to the velocities: for each pair closer
  // than the cut-off, 2,000 × alpha / distance² (distance at least 12)
  // pushes the two apart; two at one place part along the diagonal, the
  // sign by the parity of their slots' sum.
  repel(x: Float64Array, y: Float64Array, vx: Float64Array, vy: Float64Array, alpha: number) {
    this.fill(x, y);
    const { sx, sy, fx, fy, order } = this;
    fx.fill(0);
    fy.fill(0);
    const limit = LAYOUT.cutoff * LAYOUT.cutoff;
    const closest = LAYOUT.closest;
    const k = LAYOUT.repulsion * alpha;
    this.forCellPairs((a0, a1, b0, b1, same) => {
      for (let p = a0; p < a1; p++) {
        const px = sx[p];
        const py = sy[p];
        let ax = 0;
        let ay = 0;
        for (let q = same ? p + 1 : b0; q < b1; q++) {
          const dx = sx[q] - px;
          const dy = sy[q] - py;
          const d2 = dx * dx + dy * dy;
          if (d2 >= limit) continue;
          let gx: number, gy: number;
          if (d2 === 0) {
            const push = k / (closest * closest);
            gx = ((order[p] + order[q]) % 2 === 0 ? Math.SQRT1_2 : -Math.SQRT1_2) * push;
            gy = Math.SQRT1_2 * push;
          } else {
            const dist = Math.sqrt(d2);
            const d = dist < closest ? closest : dist;
            // The unit vector times the push: (dx, dy) / dist × k / d².
            const scale = k / (d * d * dist);
            gx = dx * scale;
            gy = dy * scale;
          }
          ax -= gx;
          ay -= gy;
          fx[q] += gx;
          fy[q] += gy;
        }
        fx[p] += ax;
        fy[p] += ay;
      }
    });
    for (let p = 0; p < this.n; p++) {
      vx[order[p]] += fx[p];
      vy[order[p]] += fy[p];
    }
  }
}

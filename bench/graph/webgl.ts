// The graph's frame drawn with WebGL2, for comparison with the view's 2D
// drawing (the view itself draws in 2D; see bench/README.md for why).
// Two forms: "instanced", the form graph views that hold large graphs
// fluidly use (one quad per line and per disc, the disc cut out and both
// edges smoothed in the fragment shader, ends, sizes and colours as
// instance data, pan and zoom as uniforms); and "bare", the least WebGL
// can do for the same picture (one-pixel GL_LINES without smoothing, the
// discs as plain triangles, six corners each). Sizes are in CSS pixels, as
// the view's are.

// What every vertex shader shares: the view as uniforms and the way from
// CSS pixels of the canvas to clip space.
const VIEW = `#version 300 es
uniform float u_zoom;
uniform vec2 u_offset;
uniform vec2 u_size;
uniform float u_dpr;
vec4 clip(vec2 screen) {
  return vec4(screen.x / u_size.x * 2.0 - 1.0, 1.0 - screen.y / u_size.y * 2.0, 0.0, 1.0);
}
`;

// A fragment shader whose body works out the coverage `a` of its pixel;
// premultiplied out, nothing where nothing is covered.
const covering = (inputs: string, body: string) => `#version 300 es
precision mediump float;
${inputs}
in vec4 v_color;
out vec4 o_color;
void main() {
  ${body}
  a *= v_color.a;
  if (a <= 0.0) discard;
  o_color = vec4(v_color.rgb * a, a);
}`;

const DISC_VS = `${VIEW}
layout(location = 0) in vec2 a_corner;
layout(location = 1) in vec4 a_disc;
layout(location = 2) in vec4 a_color;
out vec2 v_px;
out float v_radius;
out vec4 v_color;
void main() {
  float reach = a_disc.z + 1.0 / u_dpr;
  gl_Position = clip(a_disc.xy * u_zoom + u_offset + a_corner * reach);
  v_px = a_corner * reach * u_dpr;
  v_radius = a_disc.z * u_dpr;
  v_color = a_color;
}`;

const DISC_FS = covering("in vec2 v_px;\nin float v_radius;", "float a = clamp(v_radius - length(v_px) + 0.5, 0.0, 1.0);");

const QUAD_LINE_VS = `${VIEW}
uniform float u_width;
layout(location = 0) in vec2 a_corner;
layout(location = 1) in vec4 a_ends;
layout(location = 2) in vec4 a_color;
out float v_across;
out vec4 v_color;
void main() {
  vec2 a = a_ends.xy * u_zoom + u_offset;
  vec2 b = a_ends.zw * u_zoom + u_offset;
  vec2 d = b - a;
  vec2 across = vec2(-d.y, d.x) / max(length(d), 1e-4);
  float reach = max(u_width, 1.0 / u_dpr) * 0.5 + 1.0 / u_dpr;
  gl_Position = clip(mix(a, b, a_corner.x) + across * a_corner.y * reach);
  v_across = a_corner.y * reach * u_dpr;
  v_color = a_color;
}`;

// A line thinner than a device pixel covers it in part, as a 2D stroke does.
const QUAD_LINE_FS = covering("uniform highp float u_width;\nuniform highp float u_dpr;\nin float v_across;",
  "float w = u_width * u_dpr;\n  float a = clamp(max(w, 1.0) * 0.5 + 0.5 - abs(v_across), 0.0, 1.0) * min(w, 1.0);");

const BARE_LINE_VS = `${VIEW}
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_color;
out vec4 v_color;
void main() {
  gl_Position = clip(a_pos * u_zoom + u_offset);
  v_color = a_color;
}`;

const BARE_LINE_FS = covering("", "float a = 1.0;");

export interface GlGraph {
  positions: Float64Array;
  // Each line's ends as node numbers.
  source: Int32Array;
  target: Int32Array;
  // Radius in CSS pixels and RGBA (bytes, red lowest) of each node; RGBA of each line.
  radius: Float32Array;
  nodeColor: Uint32Array;
  lineColor: Uint32Array;
}

export interface GlView {
  panX: number;
  panY: number;
  zoom: number;
}

// A CSS colour of the form #rrggbb with an alpha, packed as the shaders read it.
export const packColor = (hex: string, alpha: number) =>
  (parseInt(hex.slice(1, 3), 16) | (parseInt(hex.slice(3, 5), 16) << 8) | (parseInt(hex.slice(5, 7), 16) << 16) | (Math.round(alpha * 255) << 24)) >>> 0;

interface Pass {
  program: WebGLProgram;
  vao: WebGLVertexArrayObject;
  buffer: WebGLBuffer;
  primitive: number;
  // Vertices per drawing and instances (0 when not instanced).
  vertices: number;
  instances: number;
}

export class GlFrame {
  private passes: Pass[] = [];
  // The programs, arrays and buffers of "lines" and "discs", made once.
  private made = new Map<string, Pass>();

  static create(canvas: HTMLCanvasElement, form: "instanced" | "bare"): GlFrame | null {
    const gl = canvas.getContext("webgl2", { alpha: false, antialias: false, depth: false, stencil: false, preserveDrawingBuffer: true });
    return gl ? new GlFrame(gl, form) : null;
  }

  private constructor(private readonly gl: WebGL2RenderingContext, private readonly form: "instanced" | "bare") {}

  private program(vs: string, fs: string): WebGLProgram {
    const gl = this.gl;
    const p = gl.createProgram();
    for (const [type, text] of [[gl.VERTEX_SHADER, vs], [gl.FRAGMENT_SHADER, fs]] as const) {
      const s = gl.createShader(type)!;
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(`shader: ${gl.getShaderInfoLog(s)}`);
      gl.attachShader(p, s);
    }
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(`program: ${gl.getProgramInfoLog(p)}`);
    return p;
  }

  // A pass over one interleaved buffer: attributes as [location, size,
  // type, normalised, byte offset]; instanced ones after the corners.
  private pass(name: string, vs: string, fs: string, data: ArrayBuffer, stride: number, attributes: [number, number, number, boolean, number][],
    primitive: number, vertices: number, instances: number, corners?: number[]): Pass {
    const gl = this.gl;
    const old = this.made.get(name);
    const program = old?.program ?? this.program(vs, fs);
    const vao = old?.vao ?? gl.createVertexArray();
    const buffer = old?.buffer ?? gl.createBuffer();
    gl.bindVertexArray(vao);
    if (!old && corners) {
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(corners), gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    }
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
    if (!old)
      for (const [location, size, type, normalised, offset] of attributes) {
        gl.enableVertexAttribArray(location);
        gl.vertexAttribPointer(location, size, type, normalised, stride, offset);
        if (corners) gl.vertexAttribDivisor(location, 1);
      }
    gl.bindVertexArray(null);
    const made = { program, vao, buffer, primitive, vertices, instances };
    this.made.set(name, made);
    return made;
  }

  // Makes and sends the drawing's data: what a change of the graph, the
  // filters or the selection costs.
  set(g: GlGraph): void {
    const gl = this.gl;
    const lines = g.source.length;
    const nodes = g.radius.length;
    const F = gl.FLOAT, B = gl.UNSIGNED_BYTE;
    if (this.form === "instanced") {
      const ld = new ArrayBuffer(lines * 20), lf = new Float32Array(ld), lu = new Uint32Array(ld);
      for (let i = 0; i < lines; i++) {
        const a = g.source[i], b = g.target[i];
        lf.set([g.positions[2 * a], g.positions[2 * a + 1], g.positions[2 * b], g.positions[2 * b + 1]], 5 * i);
        lu[5 * i + 4] = g.lineColor[i];
      }
      const dd = new ArrayBuffer(nodes * 20), df = new Float32Array(dd), du = new Uint32Array(dd);
      for (let i = 0; i < nodes; i++) {
        df.set([g.positions[2 * i], g.positions[2 * i + 1], g.radius[i], 0], 5 * i);
        du[5 * i + 4] = g.nodeColor[i];
      }
      this.passes = [
        this.pass("lines", QUAD_LINE_VS, QUAD_LINE_FS, ld, 20, [[1, 4, F, false, 0], [2, 4, B, true, 16]], gl.TRIANGLE_STRIP, 4, lines, [0, -1, 1, -1, 0, 1, 1, 1]),
        this.pass("discs", DISC_VS, DISC_FS, dd, 20, [[1, 4, F, false, 0], [2, 4, B, true, 16]], gl.TRIANGLE_STRIP, 4, nodes, [-1, -1, 1, -1, -1, 1, 1, 1]),
      ];
      return;
    }
    const ld = new ArrayBuffer(lines * 24), lf = new Float32Array(ld), lu = new Uint32Array(ld);
    for (let i = 0; i < lines; i++) {
      const a = g.source[i], b = g.target[i];
      lf[6 * i] = g.positions[2 * a];
      lf[6 * i + 1] = g.positions[2 * a + 1];
      lu[6 * i + 2] = g.lineColor[i];
      lf[6 * i + 3] = g.positions[2 * b];
      lf[6 * i + 4] = g.positions[2 * b + 1];
      lu[6 * i + 5] = g.lineColor[i];
    }
    const corners = [-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1];
    const dd = new ArrayBuffer(nodes * 6 * 28), df = new Float32Array(dd), du = new Uint32Array(dd);
    for (let i = 0; i < nodes; i++)
      for (let v = 0; v < 6; v++) {
        const at = 7 * (6 * i + v);
        df.set([corners[2 * v], corners[2 * v + 1], g.positions[2 * i], g.positions[2 * i + 1], g.radius[i], 0], at);
        du[at + 6] = g.nodeColor[i];
      }
    this.passes = [
      this.pass("lines", BARE_LINE_VS, BARE_LINE_FS, ld, 12, [[0, 2, F, false, 0], [1, 4, B, true, 8]], gl.LINES, 2 * lines, 0),
      this.pass("discs", DISC_VS, DISC_FS, dd, 28, [[0, 2, F, false, 0], [1, 4, F, false, 8], [2, 4, B, true, 24]], gl.TRIANGLES, 6 * nodes, 0),
    ];
  }

  // One frame at a pan and zoom: what panning and zooming cost.
  draw(view: GlView, width: number, height: number, dpr: number, background: [number, number, number]): void {
    const gl = this.gl;
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    gl.clearColor(background[0], background[1], background[2], 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    for (const p of this.passes) {
      gl.useProgram(p.program);
      const u = (name: string) => gl.getUniformLocation(p.program, name);
      gl.uniform1f(u("u_zoom"), view.zoom);
      gl.uniform2f(u("u_offset"), width / 2 + view.panX, height / 2 + view.panY);
      gl.uniform2f(u("u_size"), width, height);
      gl.uniform1f(u("u_dpr"), dpr);
      gl.uniform1f(u("u_width"), 0.8);
      gl.bindVertexArray(p.vao);
      if (p.instances) gl.drawArraysInstanced(p.primitive, 0, p.vertices, p.instances);
      else gl.drawArrays(p.primitive, 0, p.vertices);
    }
    gl.bindVertexArray(null);
  }

  // One device pixel, read back: waits for the drawing to be done.
  pixel(x: number, y: number): number[] {
    const gl = this.gl;
    const out = new Uint8Array(4);
    gl.readPixels(x, gl.drawingBufferHeight - 1 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
    return [...out];
  }
}

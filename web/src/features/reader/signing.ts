// Signing a PDF: signature marks as the Reader keeps them, their look drawn
// into PNG images (the same picture on screen and in the copy), and the
// export that flattens them into a signed copy with the signer's
// attestation.
import type { ReaderAnnotation } from "../../core/data/reader";
import type { AttestationCheck, AttestationStatement } from "../../core/engines/crypto";
import type { EmbeddedAttestation, FlattenRequest } from "../../core/engines/reader/client";

export const SIGN_TEXT = {
  sign: "Sign",
  panel: "Sign this document",
  name: "Your name",
  style: "Signature",
  styles: { 1: "Typed — flowing", 2: "Typed — formal", 3: "Typed — casual", drawn: "Drawn" } as Record<string, string>,
  drawHere: "Draw your signature here",
  clear: "Clear",
  place: (page: number) => `Place on page ${page}`,
  placeHint: "Or click a page to place your signature there. Drag a signature to move it; arrow keys move the focused one.",
  needName: "Type your name first.",
  needDrawing: "Draw your signature first.",
  marks: "Signatures",
  noMarks: "No signatures placed yet.",
  markLabel: (page: number, name: string) => `Page ${page} · Signed by ${name}`,
  remove: "Remove",
  export: "Export signed copy",
  exporting: "Making the signed copy…",
  exported: (title: string) => `Signed copy created: ${title}`,
  open: "Open the signed copy",
  signedBy: (name: string) => `Signed by ${name}`,
  locked: "Locked — a signed copy was exported",
  saveFailed: "The signature could not be saved.",
  lockFailed: "The signed copy was made, but these signatures could not be locked yet. They will be locked with your next change.",
  noKey: "A signed copy needs this device's signing key, which opens with your vault. Unlock it and try again.",
  failed: (message: string) => `The signed copy was not created: ${message}`,
  verified: (name: string, when: string) => `Signed by ${name} on ${when}. The signature checks out against the original document.`,
  notVerified: (message: string) => `This copy carries a signature that does not check out: ${message}`,
  mark: (name: string) => `Signature of ${name}`,
} as const;

export const SIGNED_TITLE = (title: string) => `Signed — ${title}`;

// The engine's refusals, by code.
export const REFUSALS: Record<string, string> = {
  sign_encrypted_pdf: "This PDF is password-protected, so a signed copy cannot be made. Remove the protection and import it again.",
  sign_page_rotated: "One of the signatures sits on a rotated page. Signing rotated pages is not supported yet — move it to an upright page.",
  sign_mark_out_of_bounds: "A signature lies partly outside its page. Drag it fully onto the page and export again.",
  sign_page_out_of_range: "A signature refers to a page this PDF does not have. Remove it and place it again.",
  sign_invalid_pdf: "This PDF could not be read for signing. It may be damaged or use a feature the signer does not support.",
  sign_too_many_marks: "A signed copy can carry at most 64 signatures. Remove some and try again.",
  sign_invalid_png: "A signature image could not be embedded. Re-place the mark and try again.",
  sign_unsupported_png: "A signature image could not be embedded. Re-place the mark and try again.",
};
export const DRAW_FAILED = "Your signature could not be drawn for the signed copy. Try again, or re-place the mark.";
export const NO_CANVAS = "This device cannot draw the signature for export (no canvas).";
export const MAX_MARKS = 64;

export const FONTS = ["Ferngrove Signature 1", "Ferngrove Signature 2", "Ferngrove Signature 3"] as const;
// A typed signature is drawn at 16 px (points on the page); the lines
// under it are smaller.
const SIGNATURE_SIZE = 16;
const LINE_SIZE = 6.5;
export const MARK_SIZE = { width: 150, height: 42 } as const;
// Image pixels per PDF point: sharp when printed, small in the file.
export const EXPORT_SCALE = 3;
const INK = "#1b2a6b";
const LINE_INK = "#3d3d48";

export interface SignatureMark {
  id: string;
  pageIndex: number;
  x: number;
  y: number;
  width: number;
  height: number;
  signatureType: "typed" | "drawn";
  name: string;
  date: string;
  font: string;
  // For a drawn signature: a PNG data URL.
  image: string;
  locked: boolean;
}

const n = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0);
const s = (v: unknown) => (typeof v === "string" ? v : "");

export function signatureOf(a: ReaderAnnotation): SignatureMark | null {
  if (a.kind !== "signature") return null;
  const d = a.data;
  return {
    id: a.id, pageIndex: n(d.pageIndex), x: n(d.x), y: n(d.y), width: n(d.width) || MARK_SIZE.width, height: n(d.height) || MARK_SIZE.height,
    signatureType: d.signatureType === "drawn" ? "drawn" : "typed", name: s(d.name), date: s(d.date),
    font: s(d.font) || FONTS[0], image: s(d.image), locked: d.locked === true,
  };
}

export function signatureData(m: Omit<SignatureMark, "id" | "locked">): Record<string, unknown> {
  const data: Record<string, unknown> = {
    pageIndex: m.pageIndex, x: m.x, y: m.y, width: m.width, height: m.height, signatureType: m.signatureType,
    name: m.name, date: m.date, font: m.font, typedText: m.signatureType === "typed" ? m.name : "",
  };
  if (m.signatureType === "drawn") data.image = m.image;
  return data;
}

export const signatureId = (now = Date.now(), random = Math.random) =>
  `sig-${now}-${Array.from({ length: 5 }, () => Math.floor(random() * 36).toString(36)).join("")}`;

// A mark's place kept whole and on its page (a page size in points).
export function clampMark(m: { x: number; y: number; width: number; height: number }, page: { width: number; height: number }) {
  const width = Math.min(m.width, Math.floor(page.width));
  const height = Math.min(m.height, Math.floor(page.height));
  return {
    width, height,
    x: Math.max(0, Math.min(Math.round(m.x), Math.floor(page.width) - width)),
    y: Math.max(0, Math.min(Math.round(m.y), Math.floor(page.height) - height)),
  };
}

export function refusalText(e: unknown): string {
  const code = e && typeof e === "object" && typeof (e as { code?: unknown }).code === "string" ? (e as { code: string }).code : undefined;
  if (code && REFUSALS[code]) return REFUSALS[code];
  const message = e instanceof Error ? e.message : String(e);
  const word = /^sign_\w+/.exec(message)?.[0];
  if (word && REFUSALS[word]) return REFUSALS[word];
  return SIGN_TEXT.failed(message);
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(DRAW_FAILED));
    img.src = src;
  });
}

// The mark's look as a PNG data URL, `scale` pixels a point: the signature
// (typed in its face, or the drawing fitted in), then "Signed by {name}"
// and the date, on a transparent ground so the page shows through.
export async function drawMark(m: Pick<SignatureMark, "width" | "height" | "signatureType" | "name" | "date" | "font" | "image">, scale = EXPORT_SCALE): Promise<string> {
  const canvas = typeof document !== "undefined" ? document.createElement("canvas") : null;
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx) throw new Error(NO_CANVAS);
  canvas.width = Math.max(1, Math.round(m.width * scale));
  canvas.height = Math.max(1, Math.round(m.height * scale));
  ctx.scale(scale, scale);
  const signatureBand = m.height - 2 * LINE_SIZE - 4;
  try {
    if (m.signatureType === "drawn") {
      const img = await loadImage(m.image);
      const fit = Math.min((m.width - 4) / img.naturalWidth, signatureBand / img.naturalHeight);
      const w = img.naturalWidth * fit, h = img.naturalHeight * fit;
      ctx.drawImage(img, (m.width - w) / 2, (signatureBand - h) / 2 + 1, w, h);
    } else {
      const face = `${SIGNATURE_SIZE}px "${m.font}"`;
      await document.fonts?.load(face, m.name).catch(() => undefined);
      ctx.font = `${face}, cursive`;
      ctx.fillStyle = INK;
      ctx.textBaseline = "alphabetic";
      ctx.fillText(m.name, 3, signatureBand - 3, m.width - 6);
    }
    ctx.strokeStyle = LINE_INK;
    ctx.lineWidth = 0.5;
    ctx.beginPath();
    ctx.moveTo(2, signatureBand);
    ctx.lineTo(m.width - 2, signatureBand);
    ctx.stroke();
    ctx.fillStyle = LINE_INK;
    ctx.font = `${LINE_SIZE}px system-ui, sans-serif`;
    ctx.textBaseline = "top";
    ctx.fillText(SIGN_TEXT.signedBy(m.name), 3, signatureBand + 1.5, m.width - 6);
    ctx.fillText(m.date, 3, signatureBand + 2.5 + LINE_SIZE, m.width - 6);
    const url = canvas.toDataURL("image/png");
    if (!url.startsWith("data:image/png;base64,")) throw new Error(DRAW_FAILED);
    return url;
  } catch (e) {
    if (e instanceof Error && (e.message === DRAW_FAILED || e.message === NO_CANVAS)) throw e;
    throw new Error(DRAW_FAILED);
  }
}

const base64Of = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(",") + 1);

// The statement the signer attests: this document's bytes and each mark's
// place, in the order the engine draws them.
export function statementFor(fileId: string, contentSha256: string, signer: string, marks: SignatureMark[], signedAt: number)
  : Omit<AttestationStatement, "kind" | "signer"> & { signer: { name: string } } {
  return {
    fileId, contentSha256, signedAt, signer: { name: signer },
    marks: marks.map((m) => ({ page: m.pageIndex, x: m.x, y: m.y, width: m.width, height: m.height, kind: m.signatureType })),
  };
}

// The engine's request: one PNG per distinct picture.
export function flattenRequest(marks: SignatureMark[], pictures: string[], attestation: string): FlattenRequest {
  const images: string[] = [];
  const index = new Map<string, number>();
  const placed = marks.map((m, i) => {
    const b64 = base64Of(pictures[i]);
    let at = index.get(b64);
    if (at === undefined) {
      at = images.push(b64) - 1;
      index.set(b64, at);
    }
    return { page: m.pageIndex, x: m.x, y: m.y, width: m.width, height: m.height, image: at };
  });
  return { marks: placed, images, attestation };
}

export interface SignedCopyCheck {
  name: string;
  signedAt: number;
  check: AttestationCheck;
}

// What a PDF's embedded attestation says, checked over the bytes it covers.
export function checkEmbedded(embedded: EmbeddedAttestation, verify: (json: string, expected: { contentSha256: string }) => AttestationCheck): SignedCopyCheck {
  const check = verify(embedded.attestationJson, { contentSha256: embedded.contentSha256 });
  let name = "";
  let signedAt = 0;
  try {
    const parsed = JSON.parse(embedded.attestationJson) as { statement?: { signer?: { name?: unknown }; signedAt?: unknown } };
    name = typeof parsed.statement?.signer?.name === "string" ? parsed.statement.signer.name : "";
    signedAt = typeof parsed.statement?.signedAt === "number" ? parsed.statement.signedAt : 0;
  } catch {
    /* the check says why */
  }
  return { name, signedAt, check };
}

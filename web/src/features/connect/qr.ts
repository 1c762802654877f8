// A connect link's QR code: the full address, secret fragment included (a
// code without it could not be opened), as a matrix of dark modules and
// an SVG path of them.
import qrcode from "qrcode-generator";

export function qrMatrix(text: string): boolean[][] {
  const qr = qrcode(0, "M");
  qr.addData(text, "Byte");
  qr.make();
  const n = qr.getModuleCount();
  return Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => qr.isDark(r, c)));
}

// One path for all dark modules, in module units with a quiet zone of
// four around them.
export function qrPath(matrix: boolean[][], margin = 4): string {
  let d = "";
  matrix.forEach((row, r) => row.forEach((dark, c) => { if (dark) d += `M${c + margin} ${r + margin}h1v1h-1z`; }));
  return d;
}

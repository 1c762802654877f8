// The link's QR code read back by an independent decoder (jsQR) from the
// pixels it draws.
import { describe, expect, it } from "vitest";
import jsQR from "jsqr";
import { connectAddress } from "../../core/messaging/links";
import { qrMatrix } from "./qr";

function pixels(matrix: boolean[][], scale = 4, margin = 4) {
  const size = (matrix.length + 2 * margin) * scale;
  const data = new Uint8ClampedArray(size * size * 4).fill(255);
  matrix.forEach((row, r) => row.forEach((dark, c) => {
    if (!dark) return;
    for (let y = 0; y < scale; y++) for (let x = 0; x < scale; x++) {
      const i = (((r + margin) * scale + y) * size + (c + margin) * scale + x) * 4;
      data[i] = data[i + 1] = data[i + 2] = 0;
    }
  }));
  return { data, size };
}

describe("connect QR codes", () => {
  it("hold the whole address, fragment included, byte for byte", () => {
    const texts = [
      connectAddress("https://app.ferngrove.test", "AbCdEfGhIjKlMnOpQrStUv", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x"),
      "fg:0168a3f29c4e7d15b0a6e2c93f71d4b8:Ada: from work",
    ];
    for (const text of texts) {
      const { data, size } = pixels(qrMatrix(text));
      expect(jsQR(data, size, size)?.data).toBe(text);
    }
  });
});

describe("the camera", () => {
  it("names why it could not start", async () => {
    const { cameraErrorText, CAMERA_DENIED, NO_CAMERA, CAMERA_FAILED } = await import("./camera");
    const cases: [unknown, string][] = [
      [new DOMException("x", "NotAllowedError"), CAMERA_DENIED],
      [new DOMException("x", "SecurityError"), CAMERA_DENIED],
      [new DOMException("x", "NotFoundError"), NO_CAMERA],
      [new DOMException("x", "OverconstrainedError"), NO_CAMERA],
      [new DOMException("x", "NotReadableError"), CAMERA_FAILED],
      ["odd", CAMERA_FAILED],
    ];
    for (const [e, want] of cases) expect(cameraErrorText(e), String((e as Error).name ?? e)).toBe(want);
  });
});

// WCAG AA for text: every text colour of each theme on every surface text
// sits on, at least 4.5:1. Borders are not text; the editor's syntax marker
// is a deliberately faint mark beside the text it marks, not text to read.
import { describe, expect, it } from "vitest";
import { DARK_THEME, LIGHT_THEME } from "./themes";

const TEXT = ["fgPrimary", "fgSecondary", "fgMuted", "accentPrimary", "accentHover", "danger"];
const SURFACES = ["bgPrimary", "bgSecondary", "bgTertiary", "bgElevated", "accentSubtle"];

function luminance(hex: string): number {
  const n = parseInt(hex.slice(1), 16);
  const lin = (c: number) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(n >> 16) + 0.7152 * lin((n >> 8) & 255) + 0.0722 * lin(n & 255);
}

function contrast(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

describe("theme contrast", () => {
  it("the formula matches WCAG's known pairs", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });

  it.each([LIGHT_THEME, DARK_THEME])("$id: every text colour on every surface is at least 4.5:1", (theme) => {
    const low = TEXT.flatMap((t) => SURFACES.map((s) => [t, s, contrast(theme.colors[t], theme.colors[s])] as const))
      .filter(([, , r]) => r < 4.5)
      .map(([t, s, r]) => `${t} on ${s}: ${r.toFixed(2)}`);
    expect(low).toEqual([]);
  });

  it.each([LIGHT_THEME, DARK_THEME])("$id: text on the accent is at least 4.5:1", (theme) => {
    for (const accent of ["accentPrimary", "accentHover"]) expect(contrast(theme.colors.fgOnAccent, theme.colors[accent])).toBeGreaterThanOrEqual(4.5);
  });
});

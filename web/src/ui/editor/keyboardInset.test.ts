import { describe, expect, it } from "vitest";
import { keyboardTracker, type ViewportSample } from "./keyboardInset";

const phone = (over: Partial<ViewportSample> = {}): ViewportSample => ({ width: 400, height: 800, offsetTop: 0, scale: 1, layoutHeight: 800, ...over });

describe("the on-screen keyboard from the visual viewport", () => {
  it.each([
    ["an overlaid keyboard covers the bottom of the page", phone({ height: 500 }), { open: true, height: 300, bottom: 300 }],
    ["a page the browser shrank needs no bottom room", phone({ height: 500, layoutHeight: 500 }), { open: true, height: 300, bottom: 0 }],
    ["a page scrolled under the keyboard", phone({ height: 500, offsetTop: 120 }), { open: true, height: 300, bottom: 180 }],
    ["exactly 100 pixels shorter is still closed", phone({ height: 700 }), { open: false, height: 0, bottom: 0 }],
    ["101 pixels shorter is open", phone({ height: 699 }), { open: true, height: 101, bottom: 101 }],
    ["zooming in is not a keyboard", phone({ height: 400, width: 200, scale: 2 }), { open: false, height: 0, bottom: 0 }],
  ])("%s", (_name, sample, want) => {
    const track = keyboardTracker();
    track(phone());
    expect(track(sample)).toEqual(want);
  });

  it("closes again when the viewport grows back, and turning the device starts over", () => {
    const track = keyboardTracker();
    track(phone());
    expect(track(phone({ height: 450 })).open).toBe(true);
    expect(track(phone()).open).toBe(false);
    // Landscape: a shorter viewport at another width is the new tallest.
    expect(track(phone({ width: 800, height: 400, layoutHeight: 400 })).open).toBe(false);
    expect(track(phone({ width: 800, height: 180, layoutHeight: 400 }))).toEqual({ open: true, height: 220, bottom: 220 });
  });
});

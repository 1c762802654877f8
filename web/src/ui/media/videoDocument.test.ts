import { describe, expect, it, vi } from "vitest";
import {
  bufferedSegments, classifyVideoFailure, downloadName, durationLabel, effectivePlayback, isLoopDocument, parseVideoDocument,
  prefetchOffset, toggledPlayback,
} from "./videoDocument";

const doc = (o: object) => JSON.stringify({ v: 1, mediaId: "media:a", mimeType: "video/webm", ...o });

describe("video document", () => {
  it.each([
    ["", false], ["  ", false], ["{", false], [doc({ v: 2 }), false], [doc({ mediaId: "a" }), false],
    [doc({ mimeType: "audio/ogg" }), false], [doc({}), true], ["[1]", false],
  ])("%s valid: %s", (text, ok) => expect(parseVideoDocument(text) !== null).toBe(ok));

  it("overlays playback on the normal defaults and toggles between the two presets", () => {
    const d = parseVideoDocument(doc({ playback: { muted: true } }))!;
    expect(effectivePlayback(d)).toEqual({ loop: false, muted: true, autoplay: false });
    expect(toggledPlayback(d)).toEqual({ loop: true, muted: true, autoplay: true });
    const loop = parseVideoDocument(doc({ playback: { loop: true, muted: true, autoplay: true } }))!;
    expect(isLoopDocument(loop)).toBe(true);
    expect(toggledPlayback(loop)).toEqual({ loop: false, muted: false, autoplay: false });
  });

  it.each([
    [undefined, null], [0, null], [-5, null], [59_400, "0:59"], [59_600, "1:00"], [3_599_400, "59:59"], [3_723_000, "1:02:03"],
  ])("duration %s is %s", (ms, label) => expect(durationLabel(ms)).toBe(label));

  it.each([
    [undefined, "video/mp4", "Video.mp4"], ["  ", "video/webm", "Video.webm"], ['a:b*?"c', "video/webm", "a-b-c.webm"],
    ["clip.WEBM", "video/webm", "clip.WEBM"], ["talk", "video/quicktime", "talk.mov"], ["x/y\\z", "video/x-matroska", "x-y-z.mp4"],
  ])("download name of %s (%s) is %s", (title, mime, name) => expect(downloadName(title, mime)).toBe(name));

  it("prefetch offsets and buffered segments stay inside the file", () => {
    expect(prefetchOffset(5, 10, 1000)).toBe(500);
    expect(prefetchOffset(50, 10, 1000)).toBe(1000);
    expect(prefetchOffset(NaN, 10, 1000)).toBe(0);
    expect(prefetchOffset(1, 0, 1000)).toBe(0);
    const ranges = { length: 3, start: (i: number) => [0, 4, 6][i], end: (i: number) => [2, 4, 12][i] };
    expect(bufferedSegments(ranges, 10)).toEqual([[0, 0.2], [0.6, 1]]);
  });
});

describe("classifying a playback error", () => {
  it.each([
    [{ code: 3, mode: "range" }, "decode", false],
    [{ code: 2, mode: "download" }, "decode", false],
    [{ code: 2, mode: "range", reconnects: true }, "retried", false],
    [{ code: 2, mode: "range", reconnects: true, retried: true, probe: false }, "transport", true],
    [{ code: 4, mode: "range", probe: true }, "decode", true],
    [{ code: null, mode: "range", probe: true }, "decode", true],
    [{ code: 2, mode: "range", probe: true }, "transport", true],
    [{ code: 4, mode: "range", probe: false }, "transport", true],
  ] as const)("%j is %s", async (c, want, probed) => {
    const probe = vi.fn(async () => ("probe" in c ? c.probe : false) as boolean);
    const got = await classifyVideoFailure({
      code: c.code, mode: c.mode, retriedSincePlay: "retried" in c ? c.retried : false,
      reconnect: "reconnects" in c ? async () => true : undefined, probe,
    });
    expect(got).toBe(want);
    expect(probe.mock.calls.length > 0).toBe(probed);
  });
});

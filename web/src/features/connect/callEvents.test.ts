import { describe, expect, it } from "vitest";
import { callDuration, callLine, endedCalls, readCallEvent, type CallEventPayload } from "./callEvents";

const room = "abcdefghijklmnop";
const path = `/rooms/${room}?title=Ada#${"A".repeat(43)}`;
const started = (callType: "voice" | "video"): CallEventPayload => ({ type: "call-event", v: 1, event: "started", callType, roomId: room, path });
const ended = (durationSecs: number): CallEventPayload => ({ type: "call-event", v: 1, event: "ended", callType: "video", roomId: room, durationSecs });

describe("call-event messages", () => {
  it.each([
    ["a started call", JSON.stringify(started("video")), true],
    ["an ended call", JSON.stringify(ended(65)), true],
    ["an ended call of no length", JSON.stringify(ended(0)), true],
    ["a negative length", JSON.stringify(ended(-1)), false],
    ["a length that is not a number", JSON.stringify({ ...ended(1), durationSecs: "1" }), false],
    ["a started call whose link leaves this app", JSON.stringify({ ...started("voice"), path: "https://evil.test/#x" }), false],
    ["a room id out of the alphabet", JSON.stringify({ ...ended(1), roomId: "ABCDEFGHIJKLMNOP" }), false],
    ["another event", JSON.stringify({ ...ended(1), event: "ringing" }), false],
    ["plain text", "hello", false],
    ["broken JSON", "{\"type\":", false],
  ])("%s", (_, content, ok) => {
    expect(readCallEvent(content) !== null).toBe(ok);
  });

  it.each([
    [started("video"), true, undefined, "Video call started"],
    [started("voice"), false, undefined, "Incoming voice call"],
    [started("video"), true, ended(125), "Video call · 2:05"],
    [started("voice"), false, ended(3725), "Voice call · 1:02:05"],
    [started("video"), true, ended(0), "Video call · No answer"],
    [started("video"), false, ended(0), "Missed video call"],
  ])("the line of %j, mine %s, ended %j", (start, mine, end, line) => {
    expect(callLine(start, mine, end)).toBe(line);
  });

  it("finds each call's end among the messages by room", () => {
    const ends = endedCalls([{ content: JSON.stringify(started("video")) }, { content: "hi" }, { content: JSON.stringify(ended(9)) }]);
    expect([...ends.keys()]).toEqual([room]);
    expect(callDuration(59.6)).toBe("1:00");
  });
});

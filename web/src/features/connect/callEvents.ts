// The "call-event" control messages a direct call leaves in its chat, and
// the line each call shows there.
import type { Rec } from "../../core/model/records";

export const CALL_EVENT = "call-event";
// "started" when a direct call begins; "ended" when the one who started it
// leaves, with how long someone else was in it (0: nobody came).
export type CallEventPayload = {
  type: typeof CALL_EVENT;
  v: 1;
  callType: "voice" | "video";
  roomId: string;
} & ({ event: "started"; path: string } | { event: "ended"; durationSecs: number });

export function readCallEvent(content: unknown): CallEventPayload | null {
  if (typeof content !== "string" || !content.startsWith("{")) return null;
  try {
    const o = JSON.parse(content) as Record<string, unknown>;
    if (o.type !== CALL_EVENT || (o.callType !== "voice" && o.callType !== "video")) return null;
    if (typeof o.roomId !== "string" || !/^[a-z2-7]{16}$/.test(o.roomId)) return null;
    if (o.event === "started") {
      if (typeof o.path !== "string" || !/^\/rooms\/[a-z2-7]{16}(\?[^#]*)?#[A-Za-z0-9_-]{43}$/.test(o.path)) return null;
      return o as CallEventPayload;
    }
    if (o.event === "ended") {
      const d = o.durationSecs;
      return typeof d === "number" && Number.isFinite(d) && d >= 0 ? (o as CallEventPayload) : null;
    }
    return null;
  } catch {
    return null;
  }
}

// "2:05", "1:02:05".
export function callDuration(secs: number): string {
  const s = Math.round(secs);
  const two = (n: number) => String(n).padStart(2, "0");
  return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}` : `${Math.floor(s / 60)}:${two(s % 60)}`;
}

// What a call left in the chat, on the line of its "started" message:
// mine or theirs, how it ended (if it has).
export function callLine(start: CallEventPayload, mine: boolean, ended: CallEventPayload | undefined): string {
  const kind = start.callType === "video" ? "Video call" : "Voice call";
  if (!ended || ended.event !== "ended") return mine ? `${kind} started` : `Incoming ${kind.toLowerCase()}`;
  if (ended.durationSecs > 0) return `${kind} · ${callDuration(ended.durationSecs)}`;
  return mine ? `${kind} · No answer` : `Missed ${kind.toLowerCase()}`;
}

// The "ended" message of each call in these messages, by room.
export function endedCalls(messages: Rec[]): Map<string, CallEventPayload> {
  const out = new Map<string, CallEventPayload>();
  for (const m of messages) {
    const e = readCallEvent(m.content);
    if (e?.event === "ended") out.set(e.roomId, e);
  }
  return out;
}


// Delivery of the shell's "voice:speaker" events and the commands sent to
// the speaker. A command may make the speaker answer at once, so no command
// goes out before the subscription is in place.
import { loadVoiceShell, type VoiceShell } from "./shell";

export const SPEAKER_EVENT = "voice:speaker";
export const SPEAKER_EVENT_TYPES = ["status", "started", "phrase", "ended", "error", "exited"] as const;

export type SpeakerEventType = (typeof SPEAKER_EVENT_TYPES)[number];
export type SpeakerEvent = { type: SpeakerEventType } & Record<string, unknown>;
export type SpeakerListener = (event: SpeakerEvent) => void;

export type SpeakerCommand =
  | { type: "prepare"; voice?: string }
  | { type: "speak"; id: string; text: string; final: boolean; voice?: string; speed?: number }
  | { type: "cancel"; id?: string };

export function isSpeakerEvent(p: unknown): p is SpeakerEvent {
  if (typeof p !== "object" || p === null || Array.isArray(p)) return false;
  return (SPEAKER_EVENT_TYPES as readonly unknown[]).includes((p as Record<string, unknown>).type);
}

export class SpeakerBridge {
  private listeners: SpeakerListener[] = [];
  readonly subscribed: Promise<void>;

  constructor(private readonly shell: VoiceShell) {
    this.subscribed = shell.listen<unknown>(SPEAKER_EVENT, (e) => this.deliver(e.payload)).then(() => undefined);
    // Commands see the failure; nobody else has to.
    this.subscribed.catch(() => undefined);
  }

  subscribe(listener: SpeakerListener): () => void {
    this.listeners.push(listener);
    return () => { this.listeners = this.listeners.filter((l) => l !== listener); };
  }

  async send(command: SpeakerCommand): Promise<void> {
    await this.subscribed;
    await this.shell.invoke("voice_speaker_send", { command });
  }

  private deliver(payload: unknown): void {
    if (!isSpeakerEvent(payload)) return;
    for (const l of [...this.listeners]) l(payload);
  }
}

// Only where the shell says a speaker exists; any failure to ask counts as
// no speaker.
export async function createSpeakerBridge(load: () => Promise<VoiceShell | null>): Promise<SpeakerBridge | null> {
  const shell = await load().catch(() => null);
  if (!shell) return null;
  const available = await shell.invoke<unknown>("voice_speaker_available").catch(() => false);
  return available === true ? new SpeakerBridge(shell) : null;
}

let bridge: Promise<SpeakerBridge | null> | undefined;

// Created once per page, shared by concurrent first uses.
export function speakerBridge(): Promise<SpeakerBridge | null> {
  bridge ??= createSpeakerBridge(loadVoiceShell);
  return bridge;
}

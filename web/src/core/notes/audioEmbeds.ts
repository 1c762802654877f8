// Audio embeds, on lines of their own:
// "!audio[label](fg-local://audio-embed-<note>-<ms> =12s)".

const AUDIO = /^!audio\[([^\]\n]*)\]\(fg-local:\/\/([^\s)]+)(?: =(\d+(?:\.\d+)?)s)?\)$/;
export const AUDIO_LABEL_FALLBACK = "Audio recording";

export function audioLabel(transcript: string): string {
  const label = [...transcript.trim()].slice(0, 50).join("").replace(/[[\]\r\n]/g, " ");
  return label.trim() ? label : AUDIO_LABEL_FALLBACK;
}

export function audioMediaId(noteId: string, timeMs: number): string {
  return `audio-embed-${noteId}-${timeMs}`;
}

export function audioEmbed(transcript: string, mediaId: string, seconds: number): string {
  const length = Math.round(seconds);
  return `!audio[${audioLabel(transcript)}](fg-local://${mediaId}${length > 0 ? ` =${length}s` : ""})`;
}

export function parseAudioEmbed(line: string): { label: string; mediaId: string; seconds: number } | null {
  const m = AUDIO.exec(line.trim());
  return m ? { label: m[1], mediaId: m[2], seconds: m[3] ? Number(m[3]) : 0 } : null;
}

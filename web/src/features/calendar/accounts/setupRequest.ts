// A connection form asked for from outside Settings (Oru opens it for the
// user): held here until Settings › Calendar shows it, so the address
// carries nothing that a reload or Back would ask again.
import { createSignal } from "solid-js";

export type SetupKind = "caldav" | "google";
const [pending, setPending] = createSignal<SetupKind | null>(null);

export const requestedSetup = pending;
export const requestSetup = (kind: SetupKind) => setPending(kind);
export const setupTaken = () => setPending(null);

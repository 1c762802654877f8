// Shows the view an area lends to a slot (core/feature.ts, `embeds`), loaded
// on first use, with what the hosting screen hands it; the fallback when no
// area fills the slot.
import { Suspense, lazy, type Component, type JSX } from "solid-js";
import { embedFor } from "../core/areas";

const loaded = new Map<string, Component<Record<string, unknown>>>();

export function Embed(props: { slot: string; fallback?: JSX.Element; with?: Record<string, unknown> }) {
  const def = embedFor(props.slot);
  if (!def) return <>{props.fallback}</>;
  let view = loaded.get(props.slot);
  if (!view) loaded.set(props.slot, (view = lazy(def.load) as Component<Record<string, unknown>>));
  const View = view;
  return <Suspense fallback={<p class="embed-loading" aria-live="polite">Loading…</p>}><View {...(props.with ?? {})} /></Suspense>;
}

// The theme of this page's app, as its provider set it up, for what changes
// it from outside the views (the assistant's theme tools). One page wears
// one theme, so one is current at a time.
import type { ThemeState } from "./controller";
import type { Theme, ThemeGroup } from "./themes";

export interface AppTheme {
  readonly state: ThemeState;
  applyCustom(theme: Theme | null): Promise<void>;
  applyStandard(group: ThemeGroup): Promise<void>;
}

let current: AppTheme | null = null;

// Answers a way to take it back (only while it is still the current one).
export function setAppTheme(theme: AppTheme): () => void {
  current = theme;
  return () => { if (current === theme) current = null; };
}

export const appTheme = (): AppTheme | null => current;

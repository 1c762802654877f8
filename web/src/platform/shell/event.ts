// The shell's event module. The shell delivers to a page only the events
// addressed to its own window or to every window, so a listener here hears
// both; events sent before the page listened are held and arrive now.
import { requireShellGlobal, type ShellEvent, type UnlistenFn } from "./global";

export type { ShellEvent, UnlistenFn };

const api = requireShellGlobal();

export function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return api.event.listen(event, handler as (e: ShellEvent) => void);
}

export function once<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return api.event.once(event, handler as (e: ShellEvent) => void);
}

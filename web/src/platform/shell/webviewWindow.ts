// The shell's webview-window module: events addressed to this webview.
import { listen, once, type ShellEvent, type UnlistenFn } from "./event";

export interface ShellWebviewWindow {
  listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn>;
  once<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn>;
}

export function getCurrentWebviewWindow(): ShellWebviewWindow {
  return { listen, once };
}

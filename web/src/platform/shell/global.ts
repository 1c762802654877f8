// The page-world object of the desktop shell and the checks every shell
// module shares.
export interface InvokeOptions {
  headers?: Record<string, string> | [string, string][] | Headers;
}

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export interface FerngroveGlobal {
  core: { invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown> };
  event: {
    listen(event: string, handler: (e: ShellEvent) => void): Promise<UnlistenFn>;
    once(event: string, handler: (e: ShellEvent) => void): Promise<UnlistenFn>;
  };
  deepLink?: { plugin: string };
  http?: { plugin: string };
  notification?: { plugin: string };
  process?: { plugin: string };
  shell?: { plugin: string };
  updater?: { plugin: string };
}

declare global {
  interface Window {
    __FERNGROVE__?: FerngroveGlobal;
    __ELECTRON__?: unknown;
  }
}

export function shellGlobal(): FerngroveGlobal | undefined {
  return typeof window === "undefined" ? undefined : window.__FERNGROVE__;
}

export function requireShellGlobal(): FerngroveGlobal {
  const api = shellGlobal();
  if (!api || !api.core || typeof api.core.invoke !== "function") {
    throw new Error("The desktop shell's global API object is not present");
  }
  return api;
}

// A plug-in module loads only where the shell announced that plug-in.
export function requirePlugin(member: "deepLink" | "http" | "notification" | "process" | "shell" | "updater"): FerngroveGlobal {
  const api = requireShellGlobal();
  if (!api[member]) throw new Error(`The shell has no ${member} plug-in`);
  return api;
}

// The shell's core module: native commands by name over the global API object
// the desktop shell injects into every page. Loaded with a dynamic import on
// first use; importing it outside the shell fails, which callers treat as
// "the shell is not there".
import { requireShellGlobal, type InvokeOptions } from "./global";

export type { InvokeOptions };

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

const api = requireShellGlobal();

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return api.core.invoke(cmd, args ?? {}, options) as Promise<T>;
}

// Plug-in commands are ordinary commands named "plugin:<plug-in>|<operation>".
export function pluginCommand(plugin: string, operation: string): string {
  return `plugin:${plugin}|${operation}`;
}

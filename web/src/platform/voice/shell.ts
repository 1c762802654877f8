// What the voice, speech and media bridges need of the shell: invoke and
// listen. Loaded once;
// a page without the shell (or whose modules fail to load) has no bridge.
import { shellGlobal, type InvokeOptions, type ShellEvent, type UnlistenFn } from "../shell/global";
import type { InvokeArgs } from "../shell/core";

export interface VoiceShell {
  invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn>;
}

let loading: Promise<VoiceShell | null> | undefined;

export function loadVoiceShell(): Promise<VoiceShell | null> {
  if (!loading) {
    loading = (async () => {
      if (!shellGlobal()) return null;
      try {
        const [core, event] = await Promise.all([import("../shell/core"), import("../shell/event")]);
        return { invoke: (cmd, args, options) => core.invoke(cmd, args, options), listen: (name, h) => event.listen(name, h) } as VoiceShell;
      } catch {
        return null;
      }
    })();
  }
  return loading;
}

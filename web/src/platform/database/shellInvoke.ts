// The database commands' sender over the shell's invoke, loaded on first
// use: outside the desktop shell that load fails, and the failure reaches
// the first command's caller.
import { loadInvoke } from "../shell/lazyInvoke";
import type { Send } from "./nativeLeaf";

export const shellInvoke: Send = async (command, args) => (await loadInvoke())(command, args);

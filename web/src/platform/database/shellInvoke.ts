// The shell's invoke, loaded on first use: importing the shell's core
// module outside the desktop shell fails, and that failure reaches the
// first command's caller.
import type { Send } from "./nativeLeaf";

let core: Promise<Send> | undefined;

export const shellInvoke: Send = async (command, args) => {
  const invoke = await (core ??= import("../shell/core").then((m) => (c: string, a: Record<string, unknown>) => m.invoke(c, a)));
  return invoke(command, args);
};

// The shell's invoke, loaded on first use: importing the core module
// outside the shell fails, and callers turn that failure into their own
// error like any other rejection.
import type { InvokeArgs } from "./core";

export type Invoke = <T>(cmd: string, args?: InvokeArgs) => Promise<T>;

let core: Promise<Invoke> | undefined;
export const loadInvoke = (): Promise<Invoke> => (core ??= import("./core").then((m) => m.invoke));

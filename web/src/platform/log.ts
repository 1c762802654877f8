// Debug and info lines only with the labs switch on; warnings and errors
// always.
import { readLocal } from "./storage";
import { LABS_KEY } from "./keys";

function labs(): boolean {
  return readLocal(LABS_KEY) === "1";
}

export const log = {
  debug: (...args: unknown[]) => { if (labs()) console.debug(...args); },
  info: (...args: unknown[]) => { if (labs()) console.info(...args); },
  warn: (...args: unknown[]) => console.warn(...args),
  error: (...args: unknown[]) => console.error(...args),
};

// Types of spawn.mjs for the front end's TypeScript tests.
export interface RunningDouble {
  url: string;
  pid: number;
  log(): string;
  stop(): Promise<void>;
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
}
export function startDouble(args?: string[], options?: { captureLog?: boolean }): Promise<RunningDouble>;

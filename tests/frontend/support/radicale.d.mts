export const RADICALE: string;
export interface RunningRadicale {
  origin: string;
  dir: string;
  user: string;
  password: string;
  raw(path: string, init?: RequestInit): Promise<Response>;
  stop(): void;
  calendar(path: string, name: string): Promise<void>;
  put(path: string, ics: string): Promise<void>;
  report(path: string): Promise<Record<string, string>>;
}
export function startRadicale(options?: { user?: string; password?: string }): Promise<RunningRadicale>;
export function icsEvent(uid: string, title: string, start: string): string;

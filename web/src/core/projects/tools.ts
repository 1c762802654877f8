// The assistant's project tools on the desktop: find a project here, read
// from its repositories, show a folder. Each gives up when the assistant's
// run was replaced before or while it ran, and answers JSON text.
import { PROJECTS_NOT_ON_DEVICE, toProjectError, type ProjectsClient, type RevealTarget } from "./client";

export const RUN_SUPERSEDED = "oru_run_superseded";

export interface ProjectTools {
  locate(selector: string): Promise<string | null>;
  read(request: string): Promise<string>;
  reveal(target: string): Promise<string>;
}

function plainError(e: unknown): Error {
  const p = toProjectError(e);
  const code = p.code === PROJECTS_NOT_ON_DEVICE ? "project_not_on_device" : p.code;
  return new Error(`${code}: ${p.message}`);
}

export function projectTools(client: ProjectsClient, isCurrent: () => boolean): ProjectTools {
  const guarded = async <T>(work: () => Promise<T>): Promise<T> => {
    if (!isCurrent()) throw new Error(RUN_SUPERSEDED);
    const result = await work();
    if (!isCurrent()) throw new Error(RUN_SUPERSEDED);
    return result;
  };
  const parse = (text: string): unknown => {
    try { return JSON.parse(text); } catch (e) { throw new Error(`projects_failed: ${(e as Error).message}`); }
  };
  return {
    locate: (selector) => guarded(async () => {
      try { return JSON.stringify(await client.inspect(selector)); } catch (e) {
        if (toProjectError(e).code === PROJECTS_NOT_ON_DEVICE) return null;
        throw plainError(e);
      }
    }),
    read: (request) => guarded(async () => {
      const parsed = parse(request);
      try { return JSON.stringify(await client.read(parsed)); } catch (e) { throw plainError(e); }
    }),
    reveal: (target) => guarded(async () => {
      const parsed = parse(target) as RevealTarget;
      try { return JSON.stringify(await client.reveal(parsed)); } catch (e) { throw plainError(e); }
    }),
  };
}

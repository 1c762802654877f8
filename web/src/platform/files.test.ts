import { describe, expect, it } from "vitest";
import { awaitDesktopDownload, DOWNLOAD_EVENT, SaveFailedError, type DownloadNotice } from "./files";
import type { ShellEvent } from "./shell/global";

// A shell whose download notices the test sends.
function fakeShell() {
  const handlers = new Set<(e: ShellEvent) => void>();
  return {
    listening: () => handlers.size,
    send(payload: DownloadNotice) { for (const h of handlers) h({ event: DOWNLOAD_EVENT, id: 1, payload }); },
    event: {
      async listen(name: string, h: (e: ShellEvent) => void) {
        expect(name).toBe(DOWNLOAD_EVENT);
        handlers.add(h);
        return () => handlers.delete(h);
      },
      async once(): Promise<() => void> { throw new Error("unused"); },
    },
  };
}

describe("desktop downloads", () => {
  it("answers with the saved path, ignoring other downloads' notices", async () => {
    const shell = fakeShell();
    const saved = awaitDesktopDownload(shell, "blob:fgapp://localhost/a", () => {
      shell.send({ url: "blob:fgapp://localhost/other", state: "failed", error: "not ours" });
      shell.send({ url: "blob:fgapp://localhost/a", state: "finished", path: "/home/u/Downloads/n (2).md", fileName: "n (2).md" });
    });
    await expect(saved).resolves.toEqual({ delivered: "file", path: "/home/u/Downloads/n (2).md", fileName: "n (2).md" });
    expect(shell.listening()).toBe(0);
  });

  it("reports a failed download as a failure with the shell's reason", async () => {
    const shell = fakeShell();
    const saved = awaitDesktopDownload(shell, "blob:x", () => shell.send({ url: "blob:x", state: "failed", error: "disk full" }));
    await expect(saved).rejects.toThrow(SaveFailedError);
    await expect(saved).rejects.toThrow("The file could not be saved: disk full");
    expect(shell.listening()).toBe(0);
  });

  it("fails when the shell never answers", async () => {
    const shell = fakeShell();
    await expect(awaitDesktopDownload(shell, "blob:y", () => {}, 5)).rejects.toThrow("did not report");
    expect(shell.listening()).toBe(0);
  });
});

// The worker scripts compile and run in: the compiler and the stream engine
// are loaded here, off the page's thread, so that a script the engine
// cannot interrupt (a regular expression that backtracks for ever) is ended
// by ending the worker, and the page never waits on a run.
import { COMPILE_OPTIONS, compileMessages, scriptHost, type WorkerRequest } from "./host";
import esbuildWasm from "esbuild-wasm/esbuild.wasm?url";

const handle = scriptHost({
  async compiler() {
    const esbuild = await import("esbuild-wasm/esm/browser.js");
    // Already in a worker: the compiler runs on this one's thread.
    await esbuild.initialize({ wasmURL: esbuildWasm, worker: false });
    return async (source: string) => {
      try {
        const out = await esbuild.transform(source, COMPILE_OPTIONS);
        return { code: out.code, map: out.map };
      } catch (e) {
        const messages = compileMessages(e);
        if (messages) return { messages };
        throw e;
      }
    };
  },
  async engine() {
    const stream = await (await import("@ferngrove/stream-wasm")).load();
    return (code: string, input: string) => stream.runStream(code, input);
  },
});

let queue = Promise.resolve();
self.addEventListener("message", (e: MessageEvent<WorkerRequest>) => {
  queue = queue.then(async () => self.postMessage(await handle(e.data)));
});

// The script worker's job on a Node thread for the runner's tests: the
// stream engine of the build tree, each request answered as the page's
// worker answers it (compiling is done on the test's side).
import { parentPort } from "node:worker_threads";
import { testEngine } from "../../../../scripts/test-engine.mjs";

const { module, engine } = await testEngine("stream");
const stream = module.createStreamModule(engine);
parentPort.on("message", (req) => {
  parentPort.postMessage({ id: req.id, kind: "run", result: stream.runStream(req.code, req.input) });
});
parentPort.postMessage({ ready: true });

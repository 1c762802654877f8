// The small test speech model served from loopback HTTPS under a
// certificate for 127.0.0.1 that only this run trusts (the window takes it
// through FG_TEST_SPEECH_CA), and the page settings that point the speech
// client at it with the model's digest.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";

const NAME = "ggml-tiny.en-q5_1.bin";

// `pieces` > 1 sends the body in that many parts `pause` ms apart, so that a
// page shows its download's progress on the way.
export async function serveTinySpeechModel(home, tinyModelTool, { pieces = 1, pause = 0 } = {}) {
  const cert = join(home, "cert.pem"), key = join(home, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const modelFile = join(home, NAME);
  execFileSync(tinyModelTool, [modelFile]);
  const model = readFileSync(modelFile);
  const digest = createHash("sha256").update(model).digest("hex");
  const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, async (req, res) => {
    if (req.url !== `/whisper/v1/${NAME}`) { res.writeHead(404).end(); return; }
    res.writeHead(200, { "content-length": model.length, "content-type": "application/octet-stream" });
    const step = Math.ceil(model.length / pieces);
    for (let at = 0; at < model.length; at += step) {
      res.write(model.subarray(at, at + step));
      if (pause) await new Promise((r) => setTimeout(r, pause));
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `https://127.0.0.1:${server.address().port}/whisper/v1`;
  return {
    cert,
    // A statement for a driven page: the speech client downloads the test
    // model from here and checks it by its digest.
    pageSettings: `localStorage.setItem("ferngrove_speech_model_base_url", ${JSON.stringify(base)});
      localStorage.setItem("ferngrove_speech_model_digests", ${JSON.stringify(JSON.stringify({ "tiny.en-q5_1": digest, "base.en-q5_1": null, "small.en-q5_1": null }))});`,
    close: () => server.close(),
  };
}

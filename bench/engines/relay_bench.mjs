// A turn's reply relayed between two devices, under Node: a 20,000-character
// reply cut into frames by the assistant engine, each encoded, sealed to the
// other device with the crypto engine's device channel, opened and decoded
// there; against libsodium-wrappers' crypto_box of each frame's JSON and its
// open plus JSON.parse (target <= 2x). Then end to end over the service
// double (each frame posted to devices/messages by one device, read page by
// page, acknowledged and opened by the other) against the same bodies
// posted to a bare loopback echo server (target <= 1.5x).
//   node relay_bench.mjs <engines dist> <libsodium-wrappers-sumo .mjs>
import { createServer } from "node:http";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { args, interleaved, interleavedAsync, loadAverage, print_, readBytes, testRandom } from "./common.mjs";

const [dist, oraclePath] = args;
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createOru } = await import(pathToFileURL(join(dist, "oru", "module.js")).href);
const { createCrypto } = await import(pathToFileURL(join(dist, "crypto", "wrapper.js")).href);
const oru = createOru(await glue.loadEngine(await readBytes(join(dist, "oru", "ferngrove_oru.wasm"))));
const c = createCrypto(await glue.loadEngine(await readBytes(join(dist, "crypto", "ferngrove_crypto.wasm")), { fallbackRandom: testRandom }));
const sodium = (await import(oraclePath)).default;
await sodium.ready;

const reply = "Ferns unfurl — naïve 🌿 café. ".repeat(700).slice(0, 20_000);
const a = c.generateDeviceChannelKeyPair(), b = c.generateDeviceChannelKeyPair();
const sa = sodium.crypto_box_keypair(), sb = sodium.crypto_box_keypair();
const ids = (i) => ({ senderDeviceId: "dev-a", recipientDeviceId: "dev-b", messageId: `m${i}` });
const subject = oru.oruTurnSubject("rq_bench", "delta");

// The sending side's frames, sealed; the receiving side's pass over them.
const sealFrames = () => oru.oruTurnSplitText("delta", 0, 0, reply).map((f, i) =>
  c.sealDeviceMessage(JSON.stringify({ subject, text: oru.oruTurnEncodeFrame({ type: "delta", seq: f.seq, offset: f.offset, text: f.text }) }), a.secretKey, b.publicKey, ids(i)));
const openFrames = (sealed) => {
  let text = "";
  sealed.forEach((s, i) => { text += oru.oruTurnDecodeFrame(JSON.parse(c.openDeviceMessage(s, b.secretKey, a.publicKey, ids(i))).text).text; });
  return text;
};
const theirs = () => {
  const boxes = [];
  for (let at = 0, seq = 0; at < reply.length; at += 512, seq++) {
    const nonce = sodium.randombytes_buf(sodium.crypto_box_NONCEBYTES);
    boxes.push({ nonce, box: sodium.crypto_box_easy(JSON.stringify({ type: "delta", seq, offset: at, text: reply.slice(at, at + 512) }), nonce, sb.publicKey, sa.privateKey) });
  }
  let text = "";
  for (const x of boxes) text += JSON.parse(sodium.to_string(sodium.crypto_box_open_easy(x.box, x.nonce, sa.publicKey, sb.privateKey))).text;
  return text;
};
if (openFrames(sealFrames()) !== reply || theirs() !== reply) throw new Error("the reply did not come through whole");
const frames = oru.oruTurnSplitText("delta", 0, 0, reply).length;
const pass = interleaved({ ours: () => openFrames(sealFrames()), theirs }, 21);
print_(`node relay frame pass, ${reply.length} characters in ${frames} frames: ours ${pass.ours.toFixed(2)} ms, libsodium box/open + JSON ${pass.theirs.toFixed(2)} ms; ` +
  `ratio ${pass.ratio("ours", "theirs").toFixed(2)}x (target <= 2.00x); load ${await loadAverage()}`);

// End to end: the double's device channel against a bare echo on loopback.
const { startDouble } = await import(new URL("../../tests/service-double/spawn.mjs", import.meta.url));
const { signedIn } = await import(new URL("../../tests/service-double/testing.mjs", import.meta.url));
const d = await startDouble(["--control"]);
try {
  const da = await signedIn(d, "bench@x.test", 1);
  const db = await signedIn(d, "bench@x.test", 2);
  const call = async (who, method, path, body) => {
    const r = await fetch(d.url + path, { method, headers: { ...who.auth, "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: body === undefined ? undefined : JSON.stringify(body) });
    return r.json();
  };
  const echo = createServer((req, res) => { const parts = []; req.on("data", (x) => parts.push(x)); req.on("end", () => { res.setHeader("content-type", "application/json"); res.end(Buffer.concat(parts)); }); });
  await new Promise((r) => echo.listen(0, "127.0.0.1", r));
  const echoUrl = `http://127.0.0.1:${echo.address().port}/`;
  let round = 0;
  const r = await interleavedAsync({
    ours: async () => {
      const sealed = sealFrames();
      const tag = ++round;
      for (let i = 0; i < sealed.length; i++) await call(da, "POST", "/api/v1/devices/messages", { to: db.s.deviceId, message: { id: `r${tag}f${i}`, kind: "frame", subject, sealed: sealed[i] } });
      const got = [];
      for (let after = null; ;) {
        const page = await call(db, "GET", `/api/v1/devices/messages?limit=100${after ? `&after=${after}` : ""}`);
        got.push(...page.messages);
        after = page.cursor;
        if (!page.more) break;
      }
      await call(db, "POST", "/api/v1/devices/messages/ack", { ids: got.map((m) => m.id) });
      if (openFrames(got.map((m) => m.message.sealed)) !== reply) throw new Error("the relayed reply differs");
    },
    echo: async () => {
      const sealed = sealFrames();
      const back = [];
      for (const s of sealed) back.push(await (await fetch(echoUrl, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ to: "dev-b", message: { kind: "frame", subject, sealed: s } }) })).json());
      if (openFrames(back.map((m) => m.message.sealed)) !== reply) throw new Error("the echoed reply differs");
    },
  }, 11, 2);
  print_(`node relay over the double, ${frames} frames: ours ${r.ours.toFixed(1)} ms, bare loopback POST echo ${r.echo.toFixed(1)} ms; ` +
    `ratio ${r.ratio("ours", "echo").toFixed(2)}x (target <= 1.50x); load ${await loadAverage()}`);
  echo.close();
} finally {
  d.stop();
}

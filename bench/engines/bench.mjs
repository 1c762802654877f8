// Crypto engine benchmarks, printing ratios against libsodium-wrappers-sumo
// (prebuilt) measured in the same runtime and run:
//   node bench.mjs <engines dist> <libsodium-wrappers-sumo .mjs>
//   jsc -m bench.mjs -- <engines dist> <libsodium-wrappers-sumo .mjs>
// Argon2id target: ours ≤ 1.0× theirs at 64 MiB / 3 passes (theirs runs one
// lane, ours four; the work, memory × passes, is the same). The small call
// shows what each call through the glue costs (argument copy, result, and
// the stack wipe after it) against libsodium-wrappers' own glue.
import { args, interleaved, loadAverage, median, now, print_, readBytes, rt, testRandom, time } from "./common.mjs";

const [dist, oraclePath] = args;

const glue = await import(`${dist}/glue/engine.js`);
const { createCrypto } = await import(`${dist}/crypto/wrapper.js`);
const sodium = (await import(oraclePath)).default;
await sodium.ready;
const wasm = await readBytes(`${dist}/crypto/ferngrove_crypto.wasm`);
const c = createCrypto(await glue.loadEngine(wasm, { fallbackRandom: testRandom }));

const compileMs = median(await (async () => {
  const t = [];
  for (let i = 0; i < 15; i++) {
    const s = now();
    await WebAssembly.compile(wasm);
    t.push(now() - s);
  }
  return t;
})());
print_(`${rt} module compile (${(wasm.length / 1024).toFixed(0)} KiB): ${compileMs.toFixed(2)} ms`);

const salt = new Uint8Array(16).fill(7);
const argonOurs = () => c.deriveAccountKey("benchmark password", salt);
const argonTheirs = () => sodium.crypto_pwhash(32, "benchmark password", salt, 3, 65536 * 1024, sodium.crypto_pwhash_ALG_ARGON2ID13);
// Each side's first call, on memory the module has not grown yet and code
// the runtime has not optimised yet: what one sign-in in a fresh page pays.
// For the record; the target is the warmed-up ratio below.
const first = (f) => {
  const s = now();
  f();
  return now() - s;
};
const oursFirst = first(argonOurs);
const theirFirst = first(argonTheirs);
const loadBefore = await loadAverage();
// Only the two compared calls alternate, so each round's pair runs back to
// back; the one-lane figure is taken apart. 21 rounds: at a load of 30–45
// on 8 cores one round's ratio strays by 20–30 %, the median of 21 far less.
const argon = interleaved({ ours: argonOurs, theirs: argonTheirs }, 21, 2);
const [q1, q3] = argon.quartiles("ours", "theirs");
const lane = interleaved({
  ours1: () => c.deriveAccountKey("benchmark password", salt, 65536, 3, 1),
  theirs: argonTheirs,
}, 7, 1);
print_(`${rt} argon2id 64 MiB/3: ours ${argon.ours.toFixed(0)} ms (4 lanes), libsodium-wrappers ${argon.theirs.toFixed(0)} ms (1 lane), ` +
  `ratio ${argon.ratio("ours", "theirs").toFixed(2)}x (target <= 1.00x; rounds' quartiles ${q1.toFixed(2)}-${q3.toFixed(2)}x); ` +
  `ours at 1 lane ${lane.ours1.toFixed(0)} ms, ${lane.ratio("ours1", "theirs").toFixed(2)}x; ` +
  `first calls ${oursFirst.toFixed(0)} ms against ${theirFirst.toFixed(0)} ms` +
  (loadBefore ? `; load ${loadBefore} before, ${await loadAverage()} after` : ""));

const chunk = new Uint8Array(16 * 1024 * 1024);
for (let i = 0; i < chunk.length; i += 65536) crypto.getRandomValues(chunk.subarray(i, i + 65536));
const key = c.generateVaultKey();
const sealed = c.encryptBlob(chunk, key);
const nonce = new Uint8Array(24);
const blob = interleaved({
  seal: () => c.encryptBlob(chunk, key),
  open: () => c.decryptBlob(sealed, key),
  theirSeal: () => sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(chunk, null, null, nonce, key),
}, 7);
const mibs = (ms) => (16 / (ms / 1000)).toFixed(0);
print_(`${rt} seal 16 MiB: ${mibs(blob.seal)} MiB/s, open ${mibs(blob.open)} MiB/s; libsodium-wrappers seal ${mibs(blob.theirSeal)} MiB/s; ratio ${blob.ratio("seal", "theirSeal").toFixed(2)}x`);

const small = new Uint8Array(32).fill(3);
const perCall = (fn) => {
  const n = 20000;
  for (let i = 0; i < 2000; i++) fn();
  return time(() => { for (let i = 0; i < n; i++) fn(); }, 5) * 1000 / n;
};
const oursCall = perCall(() => c.sha256Hex(small));
const theirCall = perCall(() => sodium.to_hex(sodium.crypto_hash_sha256(small)));
print_(`${rt} sha256 of 32 bytes per call: ours ${oursCall.toFixed(2)} us, libsodium-wrappers ${theirCall.toFixed(2)} us, ratio ${(oursCall / theirCall).toFixed(2)}x`);

// A chat message's seal and open (sealMessage/openMessage, 1 KiB of text,
// 1,000 of each) against crypto_box_easy and its open in libsodium-wrappers,
// which also hand back base64 as the message travels. Target ≤ 1.3×.
{
  const alice = c.generateMessagingKeyPair();
  const bob = c.generateMessagingKeyPair();
  const text = "x".repeat(1024);
  const a = sodium.crypto_box_keypair();
  const b = sodium.crypto_box_keypair();
  const textBytes = sodium.from_string(text);
  const ours = () => {
    for (let i = 0; i < 1000; i++) {
      const s = c.sealMessage(text, alice.secretKey, alice.publicKey, bob.publicKey);
      c.openMessage(s, bob.secretKey, alice.publicKey);
    }
  };
  const theirs = () => {
    for (let i = 0; i < 1000; i++) {
      const n = sodium.randombytes_buf(sodium.crypto_box_NONCEBYTES);
      const sealed = { nonce: sodium.to_base64(n), ciphertext: sodium.to_base64(sodium.crypto_box_easy(textBytes, n, b.publicKey, a.privateKey)) };
      sodium.to_string(sodium.crypto_box_open_easy(sodium.from_base64(sealed.ciphertext), sodium.from_base64(sealed.nonce), a.publicKey, b.privateKey));
    }
  };
  // The engine keeps the last pairs' shared points, so the like-for-like
  // anchor computes the pair's shared key once as well.
  const k = sodium.crypto_box_beforenm(b.publicKey, a.privateKey);
  const precomputed = () => {
    for (let i = 0; i < 1000; i++) {
      const n = sodium.randombytes_buf(sodium.crypto_box_NONCEBYTES);
      const sealed = { nonce: sodium.to_base64(n), ciphertext: sodium.to_base64(sodium.crypto_box_easy_afternm(textBytes, n, k)) };
      sodium.to_string(sodium.crypto_box_open_easy_afternm(sodium.from_base64(sealed.ciphertext), sodium.from_base64(sealed.nonce), k));
    }
  };
  const box = interleaved({ ours, theirs, precomputed }, 9, 1);
  print_(`${rt} message seal+open 1 KiB x 1,000: ours ${box.ours.toFixed(1)} ms, libsodium-wrappers crypto_box ${box.theirs.toFixed(1)} ms, ` +
    `ratio ${box.ratio("ours", "theirs").toFixed(2)}x (target <= 1.30x); with its shared key computed once (beforenm, afternm) ` +
    `${box.precomputed.toFixed(1)} ms, ratio ${box.ratio("ours", "precomputed").toFixed(2)}x (target <= 1.30x)`);
}

// Record store engine benchmarks, printing ratios against anchors measured
// in the same runtime and run:
//   node store_bench.mjs <engines dist> <libsodium-wrappers-sumo .mjs>
//   jsc -m store_bench.mjs -- <engines dist> <libsodium-wrappers-sumo .mjs>
// Targets: seal and open of 16 MiB within 1.3x of libsodium-wrappers'
// XChaCha20-Poly1305; a 64 KiB range of the largest payload a record may
// hold opens at most 2 chunks; a query of 10,000 tasks within 2x of a
// TypeScript filter and sort of the same JSON; createId against
// crypto.randomUUID(); module size and compile time per MB against the
// crypto engine.
import { args, interleaved, median, now, print_, readBytes, rt, testRandom, time } from "./common.mjs";

const [dist, oraclePath] = args;

const glue = await import(`${dist}/glue/engine.js`);
const { createStoreModule } = await import(`${dist}/store/module.js`);
const sodium = (await import(oraclePath)).default;
await sodium.ready;
const storeWasm = await readBytes(`${dist}/store/ferngrove_store.wasm`);
const cryptoWasm = await readBytes(`${dist}/crypto/ferngrove_crypto.wasm`);
const store = createStoreModule(await glue.loadEngine(storeWasm, { fallbackRandom: testRandom }));

// Module size and compile time per MB, against the crypto engine.
const compilePerMb = async (bytes) => {
  const t = [];
  for (let i = 0; i < 11; i++) {
    const s = now();
    await WebAssembly.compile(bytes);
    t.push(now() - s);
  }
  return median(t) / (bytes.length / 1048576);
};
const storeMs = await compilePerMb(storeWasm), cryptoMs = await compilePerMb(cryptoWasm);
print_(`${rt} store module ${(storeWasm.length / 1024).toFixed(0)} KiB (crypto ${(cryptoWasm.length / 1024).toFixed(0)} KiB, ` +
  `${(storeWasm.length / cryptoWasm.length).toFixed(2)}x); compile ${storeMs.toFixed(1)} ms/MB against ${cryptoMs.toFixed(1)} ms/MB, ratio ${(storeMs / cryptoMs).toFixed(2)}x`);

// Seal and open 16 MiB, single piece.
const key = new Uint8Array(32).fill(3);
const n = 16 << 20;
const plain = new Uint8Array(n).map((_, i) => i & 255);
const ref = (len) => JSON.stringify({ id: "bench", byteLength: len, mediaType: "application/octet-stream" });
const sealed = store.sealV2Payload("acct", 1, ref(n), plain, key);
const nonce = sodium.randombytes_buf(24), ad = new Uint8Array(64);
const theirSealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, ad, null, nonce, key);
const payload = interleaved({
  seal: () => store.sealV2Payload("acct", 1, ref(n), plain, key),
  open: () => store.openV2Payload("acct", 1, ref(n), sealed, key),
  theirSeal: () => sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, ad, null, nonce, key),
  theirOpen: () => sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(null, theirSealed, ad, nonce, key),
}, 9);
const { seal, open, theirSeal, theirOpen } = payload;
print_(`${rt} payload 16 MiB: seal ${seal.toFixed(1)} ms against ${theirSeal.toFixed(1)} ms, ratio ${payload.ratio("seal", "theirSeal").toFixed(2)}x; ` +
  `open ${open.toFixed(1)} ms against ${theirOpen.toFixed(1)} ms, ratio ${payload.ratio("open", "theirOpen").toFixed(2)}x (target <= 1.30x)`);

// A 64 KiB range of the largest payload one record may hold.
{
  const big = (250 << 20) - 40;
  const body = new Uint8Array(big);
  const chunked = store.sealV2PayloadChunked("acct", 1, ref(big), body, key, 0);
  const header = chunked.slice(0, 37);
  let worst = 0, total = 0, runs = 0;
  for (const start of [0, 1 << 20, (1 << 20) - 100, 123456789, big - 65536]) {
    const span = JSON.parse(store.v2ChunkedSpanForRange(header, start, start + 65536));
    worst = Math.max(worst, span.chunkCount);
    const bytes = JSON.parse(store.v2ChunkedSpanForChunks(header, span.firstChunk, span.chunkCount));
    const covered = chunked.subarray(bytes.sealedStart, bytes.sealedEnd);
    total += time(() => store.openV2PayloadRange("acct", 1, ref(big), header, start, start + 65536, covered, key), 5);
    runs++;
  }
  const whole = time(() => store.openV2PayloadChunks("acct", 1, ref(big), header, 0, 1, chunked.subarray(37, 37 + (1 << 20) + 16), key), 3);
  print_(`${rt} 64 KiB range of ${(big / 1048576).toFixed(0)} MiB: at most ${worst} chunks opened (target <= 2), ` +
    `${(total / runs).toFixed(2)} ms per range, against ${whole.toFixed(2)} ms for one chunk, ratio ${(total / runs / whole).toFixed(2)}x`);
}

// A query of 10,000 tasks against a TypeScript filter and sort of the same JSON.
{
  const tasks = Array.from({ length: 10000 }, (_, i) => ({
    id: `t${i}`, profileId: i % 3 ? "human" : "oru", title: `Task ${i}`, description: "", completed: i % 4 === 0,
    completedAt: null, priority: ["none", "low", "medium", "high"][i % 4], dueDate: null, recurrence: null, tagIds: ["a"],
    parentId: null, listId: i % 5 ? "l1" : null, rank: (i * 7919) % 10007, sortOrder: i, archivedAt: null, deleted: false,
    createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "2026-01-01T00:00:00.000Z",
  }));
  const text = JSON.stringify(tasks);
  const query = { profileId: "human", listId: "l1", completed: false };
  const ours = time(() => JSON.parse(store.v2WorkspaceQueryTasks(text, JSON.stringify(query))), 9);
  const theirs = time(() => {
    const all = JSON.parse(text);
    const hits = all.filter((t) => !t.deleted && t.profileId === "human" && t.listId === "l1" && t.completed === false && !t.archivedAt);
    hits.sort((a, b) => a.rank - b.rank || a.sortOrder - b.sortOrder);
    return JSON.parse(JSON.stringify(hits));
  }, 9);
  print_(`${rt} query of 10,000 tasks: ${ours.toFixed(2)} ms against a TypeScript filter and sort ${theirs.toFixed(2)} ms, ratio ${(ours / theirs).toFixed(2)}x (target <= 2.00x)`);
}

// createId against crypto.randomUUID().
{
  const count = 10000;
  const ours = time(() => { for (let i = 0; i < count; i++) store.createId(); }, 5) / count * 1000;
  if (typeof globalThis.crypto?.randomUUID === "function") {
    const theirs = time(() => { for (let i = 0; i < count; i++) crypto.randomUUID(); }, 5) / count * 1000;
    print_(`${rt} createId: ${ours.toFixed(2)} us against crypto.randomUUID() ${theirs.toFixed(2)} us, ratio ${(ours / theirs).toFixed(2)}x`);
  } else {
    print_(`${rt} createId: ${ours.toFixed(2)} us (this runtime has no crypto.randomUUID() to compare with)`);
  }
}

// The crypto engine's suite, run unchanged under Node (V8), jsc
// (JavaScriptCore) and in a Chromium page (tests/run.mjs). Its env gives,
// beside the runner's: crypto (the wrapper over the loaded engine), vectors
// (the test-only primitives module, not in the page), wrapper (the wrapper
// module), wasmBytes and oracle (libsodium-wrappers-sumo, where it loads).
import { cases as roomCases } from "./suite_rooms.mjs";
import { cases as linkCases } from "./suite_links.mjs";
import { cases as wrapperCases } from "./suite_wrapper.mjs";
import { hex, toHex, fill, cat, utf8, contains, assert, eq, throwsWith, rejectsWith } from "../../tests/helpers.mjs";

const DECRYPT_FAILED = "decryption failed: wrong key or corrupted data";

const vectorCases = [
  ["RFC 8032 Ed25519 vectors sign and verify", ({ crypto }) => {
    const vectors = [
      ["9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"],
      ["4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
        "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"],
      ["c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
        "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
        "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"],
    ];
    for (const [seed, pk, msg, sig] of vectors) {
      const s = crypto.sign(hex(msg), cat(hex(seed), hex(pk)));
      eq(toHex(s), sig, `signature over ${msg || "empty"}`);
      assert(crypto.verify(hex(msg), s, hex(pk)), "verifies");
      const bad = s.slice();
      bad[5] ^= 1;
      assert(!crypto.verify(hex(msg), bad, hex(pk)), "flipped signature refused");
      assert(!crypto.verify(cat(hex(msg), hex("00")), s, hex(pk)), "other message refused");
    }
  }],

  ["RFC 7748 X25519 vectors", ({ crypto, vectors }) => {
    eq(toHex(vectors.call("x25519", hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
      hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
      "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552", "scalar multiplication");
    const alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    eq(toHex(crypto.messagingPublicKey(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a", "Alice's public key");
    eq(toHex(crypto.messagingPublicKey(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f", "Bob's public key");
    const shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    eq(toHex(crypto.deriveMessagingSecret(alice, crypto.messagingPublicKey(bob))), shared, "Alice's shared secret");
    eq(toHex(crypto.deriveMessagingSecret(bob, crypto.messagingPublicKey(alice))), shared, "Bob's shared secret");
    throwsWith(() => crypto.deriveMessagingSecret(alice, new Uint8Array(32)), "invalid public key", "low-order point");
  }],

  ["RFC 5869 HKDF-SHA256 vectors", ({ vectors }) => {
    const ikm = fill(22, 0x0b);
    eq(toHex(vectors.call("hkdf", ikm, hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
      "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865", "test case 1");
    eq(toHex(vectors.call("hkdf", ikm, new Uint8Array(0), new Uint8Array(0), 42)),
      "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8", "test case 3");
  }],

  ["Argon2id reference vector with four lanes", ({ vectors }) => {
    const tag = vectors.call("argon2id", fill(32, 1), fill(16, 2), fill(8, 3), fill(12, 4), 32, 3, 4, 32);
    eq(toHex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659", "RFC 9106 tag");
  }],

  // The modules carry their own memcpy, memmove and memset (bulk memory above
  // 32 bytes, loops below): lengths on both sides of that line, moves that
  // overlap forwards and backwards, against the script's own copyWithin.
  ["memcpy, memmove and memset of the modules", ({ vectors }) => {
    const buf = new Uint8Array(10000).map((_, i) => (i * 131 + 7) & 255);
    const cases = [];
    for (const n of [0, 1, 7, 31, 32, 33, 64, 1024, 4000]) {
      cases.push(["copy", 0, 9999 - n, 0, n], ["move", 1, 10, 13, n], ["move", 1, 13, 10, n], ["move", 1, 500, 0, n],
        ["move", 1, 0, 3, n], ["fill", 2, 5, 0, n]);
    }
    for (const [what, op, dst, src, n] of cases) {
      const got = vectors.call("memoryOp", buf, op, dst, src, n, 0xa5);
      const want = buf.slice();
      if (op === 2) want.fill(0xa5, dst, dst + n);
      else want.copyWithin(dst, src, src + n);
      const differs = want.findIndex((b, i) => got[i] !== b);
      eq(differs, -1, `first byte that differs after a ${what} of ${n} bytes from ${src} to ${dst}`);
    }
  }],

  ["account key: defaults, independent oracle, bounds", ({ crypto, oracle }) => {
    eq(JSON.stringify(crypto.DEFAULT_KDF_PARAMS), '{"memory":65536,"iterations":3,"parallelism":4}', "defaults");
    const salt = hex("000102030405060708090a0b0c0d0e0f");
    const k4 = crypto.deriveAccountKey("correct horse", salt);
    eq(k4.length, 32, "key length");
    assert(toHex(k4) === toHex(crypto.deriveAccountKey("correct horse", salt, 65536, 3, 4)), "defaults are 64 MiB / 3 / 4");
    const k1 = crypto.deriveAccountKey("correct horse", salt, 65536, 3, 1);
    assert(toHex(k1) !== toHex(k4), "lanes change the key");
    if (oracle) {
      const want = oracle.crypto_pwhash(32, "correct horse", salt, 3, 65536 * 1024, oracle.crypto_pwhash_ALG_ARGON2ID13);
      eq(toHex(k1), toHex(want), "one lane matches libsodium-wrappers-sumo's crypto_pwhash");
    }
    const bounds = [
      [[1024, 3, 4], "KDF memory must be between 65536 and 262144 KiB"],
      [[1 << 20, 3, 4], "KDF memory must be between 65536 and 262144 KiB"],
      [[65536, 1, 4], "KDF iterations must be between 3 and 10"],
      [[65536, 1000, 4], "KDF iterations must be between 3 and 10"],
      [[65536, 3, 0], "KDF parallelism must be between 1 and 16"],
      [[65536, 3, 255], "KDF parallelism must be between 1 and 16"],
      [[-1, 3, 4], "KDF memory must be between 65536 and 262144 KiB"],
      [[65536.5, 3, 4], "KDF memory must be between 65536 and 262144 KiB"],
    ];
    for (const [p, msg] of bounds) throwsWith(() => crypto.deriveAccountKey("pw", salt, ...p), msg, `params ${p}`);
    throwsWith(() => crypto.deriveAccountKey("pw", new Uint8Array(8)), "WASM boundary: expected salt to be 16 bytes, got 8", "short salt");
  }],

  ["sealed values round-trip and have the documented shapes", ({ crypto }) => {
    const key = crypto.generateVaultKey();
    const s = crypto.encrypt("grüße ✓", key);
    eq(s.v, 1, "version");
    eq(crypto.fromBase64(s.nonce).length, 24, "nonce bytes");
    eq(crypto.fromBase64(s.ciphertext).length, utf8("grüße ✓").length + 16, "ciphertext bytes");
    eq(crypto.decrypt(s, key), "grüße ✓", "round trip");
    eq(JSON.stringify(crypto.decryptJSON(crypto.encryptJSON({ a: [1, "x"] }, key), key)), '{"a":[1,"x"]}', "JSON");
    const blob = crypto.encryptBlob(fill(1000, 7), key);
    eq(blob.length, 1040, "single-piece overhead is 40 bytes");
    eq(toHex(crypto.decryptBlob(blob, key)), toHex(fill(1000, 7)), "blob round trip");
    eq(crypto.decryptBlob(crypto.encryptBlob(new Uint8Array(0), key), key).length, 0, "empty blob");
    assert(crypto.encrypt("x", key).nonce !== crypto.encrypt("x", key).nonce, "fresh nonce each time");
  }],

  ["many blobs open in one call; each one that does not is refused in its place", ({ crypto }) => {
    const key = crypto.generateVaultKey();
    const other = crypto.generateVaultKey();
    const plain = [fill(0, 1), fill(1, 2), fill(300, 3), fill(5, 4), fill(70_000, 5)];
    const blobs = plain.map((p) => crypto.encryptBlob(p, key));
    const flipped = blobs[2].slice();
    flipped[60] ^= 1;
    const list = [blobs[0], blobs[1], flipped, crypto.encryptBlob(fill(5, 4), other), new Uint8Array(39), new Uint8Array(0), blobs[3], blobs[4]];
    const opened = crypto.decryptBlobs(list, key);
    eq(opened.length, list.length, "one answer a blob");
    const want = [plain[0], plain[1], null, null, null, null, plain[3], plain[4]];
    want.forEach((w, i) => eq(opened[i] === null ? null : toHex(opened[i]), w === null ? null : toHex(w), `blob ${i}`));
    eq(crypto.decryptBlobs([], key).length, 0, "no blobs");
    throwsWith(() => crypto.decryptBlobs([blobs[0]], new Uint8Array(16)), "WASM boundary: expected key to be 32 bytes, got 16", "key");
  }],

  ["tampered values, wrong keys and wrong labels fail to open", ({ crypto }) => {
    const key = crypto.generateVaultKey();
    const other = crypto.generateVaultKey();
    const s = crypto.encrypt("secret text", key);
    const flip = (b64, i) => {
      const b = crypto.fromBase64(b64);
      b[i % b.length] ^= 0x80;
      return crypto.toBase64(b);
    };
    const blob = crypto.encryptBlob(utf8("secret text"), key);
    const tamperedBlob = (i) => {
      const b = blob.slice();
      b[i] ^= 1;
      return b;
    };
    const vaultKey = crypto.generateVaultKey();
    const wrapped = crypto.wrapVaultKey(vaultKey, key);
    const me = crypto.generateMessagingKeyPair();
    const peer = crypto.generateMessagingKeyPair();
    const wrappedForPeer = crypto.wrapKeyForRecipient(vaultKey, me.secretKey, peer.publicKey, "file:1");
    const scope = { groupId: "g1", keyId: "k1", groupEpoch: 3 };
    const scoped = crypto.wrapScopeKey(vaultKey, scope, key);
    const table = [
      ["ciphertext byte flipped", () => crypto.decrypt({ ...s, ciphertext: flip(s.ciphertext, 3) }, key)],
      ["tag byte flipped", () => crypto.decrypt({ ...s, ciphertext: flip(s.ciphertext, 26) }, key)],
      ["nonce byte flipped", () => crypto.decrypt({ ...s, nonce: flip(s.nonce, 0) }, key)],
      ["wrong key", () => crypto.decrypt(s, other)],
      ["blob first byte", () => crypto.decryptBlob(tamperedBlob(0), key)],
      ["blob last byte", () => crypto.decryptBlob(tamperedBlob(blob.length - 1), key)],
      ["blob wrong key", () => crypto.decryptBlob(blob, other)],
      ["vault key, wrong account key", () => crypto.unwrapVaultKey(wrapped, other)],
      ["vault key opened as a recovery wrapping", () => crypto.unwrapVaultKeyWithRecovery(wrapped, key)],
      ["plain sealed value opened as a vault key", () => crypto.unwrapVaultKey(s, key)],
      ["key wrap, other context", () => crypto.unwrapKeyFromSender(wrappedForPeer, peer.secretKey, me.publicKey, "file:2")],
      ["key wrap, other sender", () => crypto.unwrapKeyFromSender(wrappedForPeer, peer.secretKey, peer.publicKey, "file:1")],
      ["key wrap, other recipient", () => crypto.unwrapKeyFromSender(wrappedForPeer, me.secretKey, me.publicKey, "file:1")],
      ["scope key, other epoch", () => crypto.unwrapScopeKey(scoped, { ...scope, groupEpoch: 4 }, key)],
      ["scope key, other group", () => crypto.unwrapScopeKey(scoped, { ...scope, groupId: "g2" }, key)],
    ];
    for (const [what, fn] of table) throwsWith(fn, DECRYPT_FAILED, what);
    eq(toHex(crypto.unwrapVaultKey(wrapped, key)), toHex(vaultKey), "untouched vault key opens");
    eq(toHex(crypto.unwrapKeyFromSender(wrappedForPeer, peer.secretKey, me.publicKey, "file:1")), toHex(vaultKey), "key wrap opens");
    eq(toHex(crypto.unwrapScopeKey(scoped, scope, key)), toHex(vaultKey), "scope key opens");
    throwsWith(() => crypto.unwrapKeyFromSender(wrappedForPeer, peer.secretKey, me.publicKey, "file:1", 16),
      "Invalid key length: 32, expected 16", "expected key length");
    throwsWith(() => crypto.decrypt({ ...s, v: 2 }, key), "unsupported sealed value version 2", "version");
    throwsWith(() => crypto.decrypt({ ...s, nonce: "AAAA" }, key), "invalid sealed value", "short nonce");
    throwsWith(() => crypto.decrypt({ ...s, nonce: "!!!!" }, key), "invalid sealed value", "bad base64");
  }],

  ["messages between two people", ({ crypto }) => {
    const a = crypto.generateMessagingKeyPair();
    const b = crypto.generateMessagingKeyPair();
    const c = crypto.generateMessagingKeyPair();
    const sealed = crypto.sealMessage("hello", a.secretKey, a.publicKey, b.publicKey);
    eq(crypto.openMessage(sealed, b.secretKey, a.publicKey), "hello", "recipient opens");
    throwsWith(() => crypto.openMessage(sealed, c.secretKey, a.publicKey), DECRYPT_FAILED, "third party");
    throwsWith(() => crypto.openMessage(sealed, b.secretKey, c.publicKey), DECRYPT_FAILED, "claimed other sender");
    throwsWith(() => crypto.sealMessage("x", a.secretKey, c.publicKey, b.publicKey),
      "sender public key does not belong to the sender secret key", "mismatched sender pair");
    // The last pairs' shared points are kept: many people in turn, then the
    // first again once theirs made room, each only between its two keys.
    const people = Array.from({ length: 20 }, () => crypto.generateMessagingKeyPair());
    for (const round of [0, 1]) {
      for (const [i, p] of people.entries()) {
        const text = `round ${round} to ${i}`;
        const out = crypto.sealMessage(text, a.secretKey, a.publicKey, p.publicKey);
        eq(crypto.openMessage(out, p.secretKey, a.publicKey), text, `person ${i} opens in round ${round}`);
        eq(crypto.openMessage(crypto.sealMessage(text, p.secretKey, p.publicKey, a.publicKey), a.secretKey, p.publicKey), text, `and back`);
        throwsWith(() => crypto.openMessage(out, people[(i + 1) % people.length].secretKey, a.publicKey), DECRYPT_FAILED, `the next person cannot`);
      }
    }
    // A message sealed by the engine before it kept pairs opens, both ways
    // of the pair already kept or not.
    const before = { v: 1, nonce: "irPqdWXE7QRGHhlkuciomeru3V+hfpIz", ciphertext: "5KIuBh4RHMAYJY2QRXOGRoOqNtcBdjTr9RAtrIz82sDZz9Nftm363bTuj/bVidmy9Q==" };
    const [ada, bob] = [hex("fd9a8602e68654b9c55eb4264a47a1d42e2ad9bbda0be4c1a0bf6ff74ad97325"), hex("651b39ff02752b31bcc3dc944017004f650d903f33744c47fa18376b1615accb")];
    const adaPublic = hex("e97aa713bc8d523942fac800e64fc9de06a89dd4dc139ccb782a9fbc412ac608");
    for (const time of ["first", "kept"]) eq(crypto.openMessage(before, bob, adaPublic), "sealed before the pairs were kept", `an older message opens (${time})`);
    const near = b.secretKey.slice();
    near[31] ^= 1;
    throwsWith(() => crypto.sealMessage("x", near, b.publicKey, a.publicKey),
      "sender public key does not belong to the sender secret key", "a secret a bit off a kept one is not taken for it");
    const shared1 = crypto.deriveSharedKey(a.secretKey, b.publicKey, "ctx");
    eq(toHex(shared1), toHex(crypto.deriveSharedKey(b.secretKey, a.publicKey, "ctx")), "shared key is symmetric");
    assert(toHex(shared1) !== toHex(crypto.deriveSharedKey(a.secretKey, b.publicKey, "other")), "context separates");
    const fp = crypto.messagingFingerprint(a.publicKey);
    eq(fp.length, 32, "fingerprint length");
    const b64 = crypto.toBase64(a.publicKey);
    eq(toHex(crypto.messagingKeyForFingerprint(b64, fp.toUpperCase())), toHex(a.publicKey), "fingerprint matches");
    eq(crypto.messagingKeyForFingerprint(crypto.toBase64(b.publicKey), fp), null, "other key does not match");
    const ser = crypto.serializeMessagingKeyPair(a);
    eq(toHex(crypto.deserializeMessagingKeyPair(ser).secretKey), toHex(a.secretKey), "serialised pair");
    throwsWith(() => crypto.deserializeMessagingKeyPair(ser.replace(crypto.toBase64(a.publicKey), crypto.toBase64(b.publicKey))),
      "invalid messaging key pair", "pair whose halves differ");
    throwsWith(() => crypto.messagingPublicKey(new Uint8Array(31)), "Messaging secret key must be 32 bytes", "short secret");
  }],

  ["device messages and clips", ({ crypto }) => {
    const s = crypto.generateDeviceChannelKeyPair();
    const r = crypto.generateDeviceChannelKeyPair();
    const x = crypto.generateDeviceChannelKeyPair();
    const ids = { senderDeviceId: "d1", recipientDeviceId: "d2", messageId: "m1" };
    const box = crypto.sealDeviceMessage('{"k":1}', s.secretKey, r.publicKey, ids);
    eq(crypto.fromBase64(box.epk).length, 32, "ephemeral key bytes");
    eq(crypto.openDeviceMessage(box, r.secretKey, s.publicKey, ids), '{"k":1}', "recipient opens");
    const bad = [
      ["other message id", () => crypto.openDeviceMessage(box, r.secretKey, s.publicKey, { ...ids, messageId: "m2" })],
      ["other sender", () => crypto.openDeviceMessage(box, r.secretKey, x.publicKey, ids)],
      ["other recipient", () => crypto.openDeviceMessage(box, x.secretKey, s.publicKey, ids)],
    ];
    for (const [what, fn] of bad) {
      const e = throwsWith(fn, DECRYPT_FAILED, what);
      eq(e.name, "DeviceChannelOpenError", `${what}: error type`);
    }
    const e = throwsWith(() => crypto.openDeviceMessage({ v: 1, epk: "x" }, r.secretKey, s.publicKey, ids),
      "Invalid device message: not a v1 sealed message", "not a box");
    eq(e.name, "DeviceChannelOpenError", "not a box: type");
    throwsWith(() => crypto.deviceChannelPublicKey(new Uint8Array(16)), "Device channel secret key must be 32 bytes", "short key");

    const ck = crypto.generateClipKeyPair();
    const clip = crypto.sealClip("clipboard text", ck.publicKey);
    assert(crypto.isClipSealed(clip), "sealed clip recognised");
    eq(crypto.openClip(clip, ck.secretKey), "clipboard text", "clip opens");
    const noNonce = { ...clip, payload: { v: 1, ciphertext: clip.payload.ciphertext } };
    assert(!crypto.isClipSealed(noNonce), "payload without nonce is not sealed");
    const ce = throwsWith(() => crypto.openClip(noNonce, ck.secretKey), "Invalid clip: not a v1 sealed clip", "no nonce");
    eq(ce.name, "ClipOpenError", "clip error type");
    eq(throwsWith(() => crypto.openClip(clip, crypto.generateClipKeyPair().secretKey), DECRYPT_FAILED, "wrong clip key").name,
      "ClipOpenError", "wrong key type");
    throwsWith(() => crypto.clipPublicKey(new Uint8Array(33)), "Clip secret key must be 32 bytes", "clip key length");
    eq(crypto.clipKeyFingerprint(utf8("abc")), "ba78 16bf 8f01 cfea", "fingerprint of a known digest");
    eq(crypto.sha256Hex(utf8("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "SHA-256");
  }],

  ["recovery key: standard words, texts of its errors", ({ crypto }) => {
    const zero = ["abandon", "abandon", "abandon", "abandon", "abandon", "abandon", "abandon", "abandon", "abandon",
      "abandon", "abandon", "about"];
    const fromZero = crypto.recoveryKeyFromWords(zero);
    eq(fromZero.words.join(" "), zero.join(" "), "BIP39 zero-entropy phrase");
    eq(crypto.recoveryKeyFromWords(" Abandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about\n").key.length,
      32, "spacing and case");
    const legal = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    eq(crypto.recoveryKeyFromWords(legal).words.join(" "), legal, "BIP39 7f7f… phrase");
    throwsWith(() => crypto.recoveryKeyFromWords(zero.slice(0, 11)), "expected 12 words, got 11", "11 words");
    throwsWith(() => crypto.recoveryKeyFromWords([...zero, "abandon"]), "expected 12 words, got 13", "13 words");
    const checksum = "invalid recovery key checksum — check your words and try again";
    throwsWith(() => crypto.recoveryKeyFromWords(Array(12).fill("abandon")), checksum, "bad checksum");
    throwsWith(() => crypto.recoveryKeyFromWords([...zero.slice(0, 11), "notaword"]), checksum, "unknown word");
    const rk = crypto.generateRecoveryKey();
    eq(rk.words.length, 12, "twelve words");
    eq(toHex(crypto.recoveryKeyFromWords(rk.words).key), toHex(rk.key), "words give the same key");
    const vk = crypto.generateVaultKey();
    const w = crypto.wrapVaultKeyWithRecovery(vk, rk.key);
    eq(toHex(crypto.unwrapVaultKeyWithRecovery(w, crypto.recoveryKeyFromWords(rk.words.join(" ")).key)), toHex(vk), "vault opens");
  }],

  ["vault proofs and the re-wrap subject", ({ crypto, glue }) => {
    const vk = crypto.generateVaultKey();
    const kp = crypto.deriveVaultProofKeypair(vk, "acct-1");
    eq(toHex(crypto.deriveVaultProofKeypair(vk, "acct-1").publicKey), toHex(kp.publicKey), "deterministic");
    assert(toHex(crypto.deriveVaultProofKeypair(vk, "acct-2").publicKey) !== toHex(kp.publicKey), "per account");
    eq(crypto.VAULT_PROOF_VERSION.length, 24, "label length");
    const payload = crypto.buildVaultProofPayload("vault_key_rewrap", "chal", "acct-1", "subj");
    eq(payload, `${crypto.VAULT_PROOF_VERSION}\nvault_key_rewrap\nchal\nacct-1\nsubj`, "payload lines");
    const sig = crypto.signVaultProof(payload, kp.secretKey);
    assert(crypto.verify(glue.utf8Encode(payload), crypto.fromBase64(sig), kp.publicKey), "proof verifies");
    const p1 = crypto.deriveProfileSigningKeypair(vk, "acct-1", "p1");
    assert(toHex(p1.publicKey) !== toHex(crypto.deriveProfileSigningKeypair(vk, "acct-1", "p2").publicKey), "per profile");
    // Subject over length-prefixed parts, computed here by hand.
    const rec = { wrappedVaultKey: "W", kdfSalt: crypto.toBase64(hex("0102")), kdfParams: { memory: 65536 }, kdfVersion: 1 };
    const be = (n) => new Uint8Array([n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]);
    let buf = new Uint8Array(0);
    for (const p of [utf8("W"), hex("0102"), utf8('{"memory":65536}'), utf8("1"), new Uint8Array(0), new Uint8Array(0)])
      buf = cat(cat(buf, be(p.length)), p);
    eq(crypto.vaultRewrapSubject(rec), crypto.toBase64(hex(crypto.sha256Hex(buf))), "subject");
    assert(crypto.vaultRewrapSubject({ ...rec, wrappedVaultKeyRecovery: "R" }) !== crypto.vaultRewrapSubject(rec), "recovery counts");
  }],

  ["boundary checks name the argument, its type and its JSON", ({ crypto }) => {
    const key = crypto.generateVaultKey();
    throwsWith(() => crypto.encrypt("x", "k"), 'WASM boundary: expected key to be Uint8Array, got string: "k"', "key type");
    throwsWith(() => crypto.encrypt("x", new Uint8Array(31)), "WASM boundary: expected key to be 32 bytes, got 31", "key length");
    throwsWith(() => crypto.deriveAccountKey("", new Uint8Array(16)), 'WASM boundary: expected password to be a non-empty string, got string: ""', "empty");
    throwsWith(() => crypto.decrypt(null, key), "WASM boundary: expected sealed to be an object, got null: null", "null sealed");
    throwsWith(() => crypto.decrypt({ v: "1", nonce: "a", ciphertext: "b" }, key),
      'WASM boundary: expected sealed.v to be a number, got string: "1"', "v type");
    throwsWith(() => crypto.deriveAccountKey("pw", new Uint8Array(16), "a"), 'WASM boundary: expected memory to be a number, got string: "a"', "memory");
    throwsWith(() => crypto.expectArray("words", {}), "WASM boundary: expected words to be an array, got object: {}", "array");
  }],

  ["glue: strict UTF-8, data URLs, memory wiped, handles", async ({ crypto, engine, glue, wasmBytes, name, loadOptions }) => {
    const key = crypto.generateVaultKey();
    const bad = crypto.encryptBlob(new Uint8Array([0x66, 0xff, 0x6f]), key);
    const asSealed = { v: 1, nonce: crypto.toBase64(bad.slice(0, 24)), ciphertext: crypto.toBase64(bad.slice(24)) };
    let threw = false;
    try {
      crypto.decrypt(asSealed, key);
    } catch (e) {
      threw = e instanceof TypeError;
    }
    assert(threw, "invalid UTF-8 plaintext is an error, not replacement characters");
    for (const b of [[0xc0, 0x80], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xe2, 0x82]]) {
      let t = false;
      try { glue.utf8Decode(new Uint8Array(b)); } catch { t = true; }
      assert(t, `strict decoder refuses ${b}`);
    }
    eq(glue.utf8Decode(glue.utf8Encode("a€😀")), "a€😀", "round trip");
    // Long texts, where a runtime without TextDecoder decodes a block at a
    // time: a pair and multi-byte characters on each side of a block's end,
    // and a bad byte far past the first block still refused.
    eq([...glue.utf8Encode("é€😀")].join(), "195,169,226,130,172,240,159,152,128", "bytes of each length");
    for (const at of [8190, 8191, 8192, 8193, 16383]) {
      const text = "a".repeat(at) + "😀é€" + "b".repeat(9000) + "😀" + "\u0000\u007f\u0080\uffff";
      eq(glue.utf8Decode(glue.utf8Encode(text)), text, `round trip across a block at ${at}`);
    }
    eq(glue.utf8Decode(new Uint8Array(0)), "", "nothing");
    const far = glue.utf8Encode("a".repeat(20000));
    far[17000] = 0xff;
    let farRefused = false;
    try { glue.utf8Decode(far); } catch (e) { farRefused = e instanceof TypeError; }
    assert(farRefused, "a bad byte past the first block is refused");

    // Nothing of a plaintext or a password stays in linear memory.
    const marker = "marker-7c1d9e-plaintext-that-must-not-linger";
    crypto.encrypt(marker, key);
    crypto.deriveAccountKey("marker-password-0b5e2a-lingering", crypto.generateSalt());
    crypto.sealClip(marker, crypto.generateClipKeyPair().publicKey);
    const mem = new Uint8Array(engine.exports.memory.buffer);
    for (const m of [marker, "marker-password-0b5e2a-lingering"]) {
      const needle = glue.utf8Encode(m);
      let found = false;
      outer: for (let i = 0; i + needle.length <= mem.length; i++) {
        if (mem[i] !== needle[0]) continue;
        for (let j = 1; j < needle.length; j++) if (mem[i + j] !== needle[j]) continue outer;
        found = true;
        break;
      }
      assert(!found, `"${m}" wiped from linear memory`);
    }
    eq(engine.refs.size, 0, "reference table empty after calls");

    let b64 = null;
    if (typeof btoa === "function") {
      let s = "";
      for (const x of wasmBytes) s += String.fromCharCode(x);
      b64 = btoa(s);
    }
    const url = `data:application/wasm;base64,${b64 ?? "AGFzbQ=="}`;
    if (typeof atob === "function" || typeof globalThis.Buffer === "function") {
      const e2 = await glue.loadEngine(url, loadOptions);
      assert(e2.has("encrypt"), `${name}: data URL module loads`);
    } else {
      await rejectsWith(glue.loadEngine(url, loadOptions), "Cannot decode base64-encoded data URL", `${name}: no base64 decoder`);
    }

    const released = [];
    const o = new glue.EngineObject(42, (h) => released.push(h));
    o.free();
    o.free();
    eq(released.join(), "42", "free releases once");
  }],
];

// Calls that take or give a secret, each with the secrets it must not leave
// in linear memory once it has returned. Every secret is fresh, so what an
// earlier row left cannot be mistaken for this row's. Each of these stayed on
// the stack before the glue wiped it after every call (libsodium's ChaCha20
// leaves a final block shorter than 64 bytes there, Argon2id its output).
const T1 = 1765000000000;
const secretCalls = (crypto, glue) => {
  const marker = () => `marker-${toHex(crypto.generateSalt()).slice(0, 16)}-must-not-linger`;
  const text = (what, m) => [what, glue.utf8Encode(m)];
  const pair = () => crypto.generateDeviceChannelKeyPair();
  const ids = { senderDeviceId: "dev-a", recipientDeviceId: "dev-b", messageId: "msg-1" };
  return [
    ["decrypt", () => {
      const k = crypto.generateVaultKey(), m = marker();
      crypto.decrypt(crypto.encrypt(m, k), k);
      return [text("plaintext", m)];
    }],
    // Not ASCII: the glue encodes it in two buffers, the first (its ASCII
    // start) freed as soon as the rest is written into the second.
    ["encrypt of a text that is not ASCII", () => {
      // The heap's free list writes over a freed block's first few dozen
      // bytes, so the check looks for what follows them.
      const k = crypto.generateVaultKey(), half = marker(), m = `${"z".repeat(96)}-${half}-überall-€-😀`;
      crypto.encrypt(m, k);
      return [text("plaintext", m), text("its ASCII start", half)];
    }],
    ["decryptBlob", () => {
      const k = crypto.generateVaultKey(), m = crypto.generateVaultKey();
      crypto.decryptBlob(crypto.encryptBlob(m, k), k);
      return [["plaintext", m]];
    }],
    ["decryptBlobs", () => {
      const k = crypto.generateVaultKey(), m = crypto.generateVaultKey(), n = crypto.generateVaultKey();
      crypto.decryptBlobs([crypto.encryptBlob(m, k), crypto.encryptBlob(n, k)], k);
      return [["first plaintext", m], ["second plaintext", n]];
    }],
    ["deriveAccountKey", () => [["account key", crypto.deriveAccountKey(marker(), crypto.generateSalt())]]],
    ["unwrapVaultKey", () => {
      const vk = crypto.generateVaultKey(), ak = crypto.generateVaultKey();
      crypto.unwrapVaultKey(crypto.wrapVaultKey(vk, ak), ak);
      return [["vault key", vk]];
    }],
    ["unwrapVaultKeyWithRecovery", () => {
      const vk = crypto.generateVaultKey(), rk = crypto.generateRecoveryKey().key;
      crypto.unwrapVaultKeyWithRecovery(crypto.wrapVaultKeyWithRecovery(vk, rk), rk);
      return [["vault key", vk]];
    }],
    ["openMessage", () => {
      const a = crypto.generateMessagingKeyPair(), b = crypto.generateMessagingKeyPair(), m = marker();
      crypto.openMessage(crypto.sealMessage(m, a.secretKey, a.publicKey, b.publicKey), b.secretKey, a.publicKey);
      return [text("plaintext", m)];
    }],
    ["unwrapKeyFromSender", () => {
      const a = crypto.generateMessagingKeyPair(), b = crypto.generateMessagingKeyPair(), k = crypto.generateVaultKey();
      crypto.unwrapKeyFromSender(crypto.wrapKeyForRecipient(k, a.secretKey, b.publicKey, "ctx"), b.secretKey, a.publicKey, "ctx");
      return [["wrapped key", k]];
    }],
    ["unwrapScopeKey", () => {
      const wk = crypto.generateVaultKey(), k = crypto.generateVaultKey(), scope = { groupId: "g", keyId: "k", groupEpoch: 2 };
      crypto.unwrapScopeKey(crypto.wrapScopeKey(k, scope, wk), scope, wk);
      return [["scope key", k]];
    }],
    ["openDeviceMessage", () => {
      const a = pair(), b = pair(), m = marker();
      crypto.openDeviceMessage(crypto.sealDeviceMessage(m, a.secretKey, b.publicKey, ids), b.secretKey, a.publicKey, ids);
      return [text("plaintext", m)];
    }],
    ["openClip", () => {
      const b = crypto.generateClipKeyPair(), m = marker();
      crypto.openClip(crypto.sealClip(m, b.publicKey), b.secretKey);
      return [text("plaintext", m)];
    }],
    ["connectOpenIntro", () => {
      const owner = crypto.generateMessagingKeyPair(), visitor = crypto.generateMessagingKeyPair(), m = marker();
      const signing = crypto.deriveVaultProofKeypair(crypto.generateVaultKey(), "acct");
      const id = crypto.connectNewLinkId(), exp = T1 + 3600000;
      const link = crypto.connectCreateLink(owner.secretKey, signing.publicKey, null, id, exp);
      const intro = crypto.connectSealIntro(m, visitor.secretKey, link.card, link.fragment, id, exp, T1);
      crypto.connectOpenIntro(intro, owner.secretKey, visitor.publicKey, T1, T1);
      return [text("introduction", m)];
    }],
    ["indexRecordOpen", () => {
      const k = crypto.generateVaultKey(), m = marker();
      crypto.indexRecordOpen(crypto.indexRecordSeal(m, k, "rec"), k, "rec");
      return [text("record", m)];
    }],
    ["openRoomSenderKey", () => {
      const rk = crypto.roomKeys, a = pair(), b = pair(), room = rk.roomPublicKey(rk.generateRoomSecret());
      const key = rk.generateRoomSenderKey();
      rk.openRoomSenderKey(rk.sealRoomSenderKey(key, a.secretKey, b.publicKey, room, 7, 1), b.secretKey, a.publicKey, room, 7, 1);
      return [["sender key", key]];
    }],
    ["broadcastGroupOpenSealedKey", () => {
      const owner = pair(), member = pair();
      const group = crypto.broadcastGroupAddMember(crypto.broadcastGroupCreate("grp"), "m", member.publicKey);
      crypto.broadcastGroupOpenSealedKey(crypto.broadcastGroupSealKeyFor(group, "m", owner.secretKey), member.secretKey, owner.publicKey);
      return [["group key", crypto.fromBase64(group.key)]];
    }],
  ];
};

// Linear memory's initial stack pointer, as the module exports it.
const stackPointer = (engine) => engine.exports.__stack_pointer;

// Fills `band` bytes beneath the stack pointer with a pattern, runs `f`, and
// checks that the glue's wipe zeroed every byte the call changed: nothing
// but zeros and untouched pattern is left. Answers how deep the wipe reached.
const stackWiped = (engine, band, what, f) => {
  const top = stackPointer(engine).value;
  new Uint8Array(engine.exports.memory.buffer).fill(0x5a, top - band, top);
  f();
  const mem = new Uint8Array(engine.exports.memory.buffer);
  let bottom = top - band;
  while (bottom < top && mem[bottom] === 0x5a) bottom++;
  let left = -1;
  for (let i = bottom; i < top; i++) if (mem[i] !== 0) { left = top - i; break; }
  eq(left, -1, `${what}: bytes beneath the stack pointer the call changed and the wipe left (depth of the first)`);
  return top - bottom;
};

const memoryCases = [
  // A call that traps, or runs the module's memory out, fails alone: the
  // instance it left in pieces is replaced, and the next call is answered
  // by a fresh one (with all of its memory to use again).
  ["a trap or running out of memory fails that call only", async ({ vectors, glue, name }) => {
    if (!vectors) return;
    const hkdf = () => toHex(vectors.call("hkdf", utf8("ikm"), utf8("salt"), utf8("info"), 8));
    const want = hkdf();
    // An engine object of the instance a trap replaces: its handle would
    // name whatever the fresh instance numbers alike, so it reads as freed
    // and is never released there.
    const released = [];
    class Held extends glue.EngineObject { get id() { return this.handle; } }
    const before = new Held(1, (h) => released.push(h), vectors);
    // The memory grows in steps larger than asked for; the last one that
    // would pass the maximum is cut to what was asked, so 1,010 blocks of
    // 1 MiB still fit under the 1 GiB (under Node only, as it fills it).
    if (name === "node") eq(vectors.call("exhaust", 1, 1010), 1010, "blocks kept up to the maximum");
    const traps = [
      // One block more than the memory may ever hold, then (under Node
      // only, as it fills the whole gibibyte) block after block until full.
      [() => vectors.call("exhaust", 1536, 1), /^exhaust: the engine stopped \(engine memory exhausted: no room for 1610612736 bytes\) and was started again$/],
      ...(name === "node" ? [[() => vectors.call("exhaust", 64, 64), /^exhaust: the engine stopped \(engine memory exhausted: no room for 67108864 bytes\)/]] : []),
      [() => vectors.call("trap"), /^trap: the engine stopped \(.*unreachable.*\) and was started again$/i],
    ];
    for (const [i, [call, text]] of traps.entries()) {
      let e = null;
      try { call(); } catch (x) { e = x; }
      assert(e instanceof glue.EngineTrap, `trap ${i} fails the call (${e})`);
      assert(text.test(e.message), `trap ${i}'s text: ${e.message}`);
      await vectors.ready();
      eq(vectors.restarts, i + 1, "instances replaced");
      eq(hkdf(), want, `answered after trap ${i}`);
      eq(vectors.refs.size, 0, "reference table empty");
    }
    assert(vectors.exports.memory.buffer.byteLength < 64 << 20, "the fresh instance starts small");
    eq(before.id, 0, "an object of the old instance reads as freed");
    before.free();
    const after = new Held(2, (h) => released.push(h), vectors);
    eq(after.id, 2, "an object of the running instance keeps its handle");
    after.free();
    eq(released.join(), "2", "only the running instance's object is released");
    eq(vectors.call("exhaust", 16, 8), 8, "memory usable again");
  }],
  ["no secret stays in linear memory after the call that took it", ({ crypto, engine, glue }) => {
    const left = [];
    for (const [call, f] of secretCalls(crypto, glue)) {
      const secrets = f();
      const mem = new Uint8Array(engine.exports.memory.buffer);
      for (const [what, needle] of secrets) if (contains(mem, needle)) left.push(`${call}: ${what}`);
    }
    eq(left.join("; "), "", "secrets left in linear memory");
    eq(engine.refs.size, 0, "reference table empty after calls");
  }],

  // The stack beneath the pointer is filled with a pattern before a call; the
  // glue's wipe after it must zero every byte the call changed (so nothing
  // but zeros and untouched pattern is left), and reach no deeper than the
  // call went plus the red zone. Answers how deep the wipe reached.
  ["the glue wipes the stack as deep as each call went", ({ crypto, engine, glue }) => {
    const sp = stackPointer(engine);
    assert(sp instanceof WebAssembly.Global, "the module exports its stack pointer");
    assert(engine.exports.fg_stack_low instanceof WebAssembly.Global, "the module keeps its stack's low-water mark");
    const top = sp.value;
    const band = 16 * glue.STACK_WIPE_BYTES;
    const wiped = (what, f) => stackWiped(engine, band, what, f);
    try {
      const rows = secretCalls(crypto, glue).map(([name, f]) => [name, wiped(name, f)]);
      const hash = wiped("sha256", () => crypto.sha256Hex(new Uint8Array(32)));
      assert(hash < 4096, `a hash's wipe stays shallow (${hash} bytes)`);
      const argon = wiped("deriveAccountKey at 16 lanes", () => crypto.deriveAccountKey("deep", crypto.generateSalt(), 65536, 3, 16));
      assert(argon > 2048, `Argon2id's wipe covers its block buffers (${argon} bytes)`);
      // JSON nested to the engine reader's limit, the deepest recursion.
      let nested = "1";
      for (let i = 0; i < 62; i++) nested = `[${nested}]`;
      const att = `{"v":1,"statement":{"kind":"signature","fileId":${nested}},"signature":""}`;
      const deep = wiped("verifyAttestation", () =>
        eq(crypto.verifyAttestation(att).code, "attestation_invalid_field", "deep statement read and refused"));
      assert(deep > hash, `the deepest recursion's wipe (${deep} bytes) is deeper than a hash's (${hash})`);
      wiped("capabilitySchemaVerify", () =>
        assert(!crypto.capabilitySchemaVerify(`{"schema":${nested},"signature":"","signerPublicKey":""}`), "deep schema refused"));
      wiped("capabilitySchemaAcceptOver", () =>
        throwsWith(() => crypto.capabilitySchemaAcceptOver(nested, nested), "invalid capability schema: not an object", "deep schemas compared"));
      const signer = crypto.deriveVaultProofKeypair(crypto.generateVaultKey(), "deep");
      const input = { fileId: "f", contentSha256: "ab".repeat(32), signedAt: T1, signer: { name: "A" }, marks: [], deep: JSON.parse(nested) };
      wiped("attestSignature", () => throwsWith(() => crypto.attestSignature(input, signer.secretKey),
        "attestation_invalid_field: statement has an unknown field deep", "deep statement refused"));
      for (const [name, depth] of rows) assert(depth > glue.STACK_RED_ZONE_BYTES, `${name} wiped ${depth} bytes`);
    } finally {
      new Uint8Array(engine.exports.memory.buffer).fill(0, top - band, top);
    }
  }],

  // Texts go into the module's memory without an encoded copy in script; a
  // text that is not ASCII takes a second buffer for the rest, so the cases
  // are where the two meet. The reference is the helpers' own encoder; the
  // SHA-256 of the bytes sent as bytes says what the engine was given.
  ["text arguments reach the engine as their UTF-8", ({ crypto, engine, glue }) => {
    const long = "x".repeat(70000);
    const texts = [
      "", "plain ascii", "é", "a€😀", "😀", "€".repeat(5), "ab😀", `${long}é`, `é${long}`, `${long}😀${long}€`,
      "tab\tnul\u0000end", "\u007f\u0080\u07ff\u0800\uffff",
    ];
    for (const t of texts) {
      const want = utf8(t);
      eq(toHex(glue.utf8Encode(t)), toHex(want), `utf8Encode of ${JSON.stringify(t.slice(0, 12))}`);
      eq(toHex(engine.call("sha256", t)), crypto.sha256Hex(want), `engine's bytes of ${JSON.stringify(t.slice(0, 12))} (${t.length} units)`);
    }
    // Lone surrogates become the replacement character, as TextEncoder does.
    for (const [t, want] of [["\ud800", "efbfbd"], ["a\udc00b", "61efbfbd62"], ["\ud83d\ud83d\ude00", "efbfbdf09f9880"]]) {
      eq(toHex(glue.utf8Encode(t)), want, `utf8Encode of lone surrogate ${want}`);
      eq(toHex(engine.call("sha256", t)), crypto.sha256Hex(hex(want)), `engine's bytes of lone surrogate ${want}`);
    }
    // encodeInto's contract: only whole characters, and how far it got.
    for (const [t, room, read, written] of [["a€b", 2, 1, 1], ["a€b", 4, 2, 4], ["😀a", 3, 0, 0], ["😀a", 5, 3, 5], ["abc", 0, 0, 0]]) {
      const out = new Uint8Array(room);
      const r = glue.utf8EncodeInto(t, out);
      eq(`${r.read}/${r.written}`, `${read}/${written}`, `encodeInto ${JSON.stringify(t)} into ${room} bytes`);
      eq(toHex(out.subarray(0, written)), toHex(utf8(t).subarray(0, written)), `encodeInto ${JSON.stringify(t)} bytes`);
    }
    // Both buffers of a text that is not ASCII are wiped: the first as soon
    // as the second holds the text (a call that allocates nothing itself, so
    // no later block covers what was left). The heap's free list writes over
    // a freed block's first few dozen bytes, hence the padding.
    const half = `marker-${toHex(crypto.generateSalt()).slice(0, 16)}-first-buffer`;
    engine.call("sha256", `${"z".repeat(96)}-${half}-€`);
    assert(!contains(new Uint8Array(engine.exports.memory.buffer), utf8(half)), "a text's first buffer wiped");
    eq(engine.refs.size, 0, "reference table empty after calls");
  }],

  ["a failing host call or allocation leaves the engine as it found it", async ({ crypto, engine, glue, wasmBytes }) => {
    const sp = stackPointer(engine);
    const top = sp.value;
    // A plaintext that is not UTF-8 fails in the glue's text decoder, which
    // the engine called; the engine still returns through its own frames.
    const key = crypto.generateVaultKey();
    const m = "marker-3b8e01-undecodable";
    const blob = crypto.encryptBlob(cat(glue.utf8Encode(m), new Uint8Array([0xff])), key);
    const sealed = { v: 1, nonce: crypto.toBase64(blob.slice(0, 24)), ciphertext: crypto.toBase64(blob.slice(24)) };
    for (let i = 0; i < 3; i++) {
      let e = null;
      try { crypto.decrypt(sealed, key); } catch (x) { e = x; }
      assert(e instanceof TypeError, "the decoder's TypeError reaches the caller");
    }
    eq(sp.value, top, "stack pointer after failed decodes");
    assert(!contains(new Uint8Array(engine.exports.memory.buffer), glue.utf8Encode(m)), "undecodable plaintext wiped");
    eq(engine.refs.size, 0, "reference table empty");

    // An argument the engine has no room for is refused, not copied over
    // the module's data at address 0.
    const huge = new Uint8Array(1);
    Object.defineProperty(huge, "length", { value: 2 ** 31 - 16 });
    const before = new Uint8Array(engine.exports.memory.buffer).slice(0, 4096);
    throwsWith(() => engine.call("sha256", huge), `engine memory exhausted: no room for ${2 ** 31 - 16} bytes`, "huge argument");
    eq(toHex(new Uint8Array(engine.exports.memory.buffer).slice(0, 4096)), toHex(before), "module data untouched");
    eq(crypto.sha256Hex(new Uint8Array(0)).slice(0, 8), "e3b0c442", "engine still answers");

    // An exception thrown through the module's frames skips their epilogues;
    // the glue puts the stack pointer back and the engine stays usable.
    if (!wasmBytes) return;
    const own = new glue.Engine((out) => out.fill(7));
    const imports = own.imports();
    imports.fg_host.json = () => {
      throw new Error("host failed");
    };
    own.start((await WebAssembly.instantiate(wasmBytes, imports)).instance);
    const ownTop = stackPointer(own).value;
    for (let i = 0; i < 3; i++) throwsWith(() => own.call("generateMessagingKeyPair"), "host failed", "thrown through the engine");
    eq(stackPointer(own).value, ownTop, "stack pointer after thrown host calls");
    // The frames the exception skipped still lowered the mark; the secret
    // key they held on the stack is wiped with them.
    const depth = stackWiped(own, 4 * glue.STACK_WIPE_BYTES, "thrown host call",
      () => throwsWith(() => own.call("generateMessagingKeyPair"), "host failed", "thrown through the engine"));
    assert(depth > glue.STACK_RED_ZONE_BYTES, `the thrown call's frames were wiped (${depth} bytes)`);
    new Uint8Array(own.exports.memory.buffer).fill(0, ownTop - 4 * glue.STACK_WIPE_BYTES, ownTop);
    eq(toHex(own.call("sha256", new Uint8Array(0))).slice(0, 8), "e3b0c442", "engine still answers");
  }],
];

export async function prepare({ glue, engine, bytes, modules, loadOptions, importDist, require }) {
  const wrapper = await importDist("crypto/wrapper.js");
  const vectors = modules.crypto_vectors ? await glue.loadEngine(modules.crypto_vectors, loadOptions) : undefined;
  let oracle = null;
  try {
    oracle = require ? require("libsodium-wrappers-sumo") : null;
    await oracle?.ready;
  } catch {
    oracle = null;
  }
  return { wrapper, crypto: wrapper.createCrypto(engine), vectors, wasmBytes: bytes, oracle };
}

// The page imports the engine the way the front end does: index.js, whose
// `load()` starts it.
const pageImportCase = ["the page's import through index.js seals, opens and refuses", ({ loaded }) => {
  const crypto = loaded;
  eq(crypto.clipKeyFingerprint(utf8("abc")), "ba78 16bf 8f01 cfea", "clipKeyFingerprint");
  const key = crypto.generateVaultKey();
  const sealed = crypto.encrypt("round trip ✓", key);
  eq(crypto.decrypt(sealed, key), "round trip ✓", "seal/open round trip");
  const flipped = crypto.toBase64(crypto.fromBase64(sealed.ciphertext).map((b, i) => (i === 0 ? b ^ 1 : b)));
  throwsWith(() => crypto.decrypt({ ...sealed, ciphertext: flipped }, key), DECRYPT_FAILED, "tampered value refused");
}];

export const cases = [...vectorCases, ...memoryCases, ...roomCases, ...linkCases, ...wrapperCases];
export const pageCases = [pageImportCase, ...memoryCases, ...roomCases, ...linkCases, ...wrapperCases];

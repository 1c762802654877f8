// The crypto wrapper over a fake engine: `call` answers from the real engine
// except for the operations a case overrides, so the wrapper's fallbacks and
// its translation of engine failures into named errors can be driven with
// answers and thrown values a working engine never gives. Needs
// env.wrapper, the wrapper module.
import { eq } from "../../tests/helpers.mjs";

const T0 = 1765000000000;

// An engine whose operations in `answers` are replaced.
const fakeEngine = (engine, answers) => ({
  call: (op, ...args) => (Object.hasOwn(answers, op) ? answers[op](...args) : engine.call(op, ...args)),
});
const throwing = (value) => () => {
  throw value;
};
const caught = (fn, what) => {
  try {
    fn();
  } catch (e) {
    return e;
  }
  throw new Error(`${what}: did not throw`);
};

// Wrapper calls that reach each family's engine operation, with arguments
// that pass the wrapper's own checks.
function namedErrorCalls(crypto) {
  const clipKeys = crypto.generateClipKeyPair();
  const clip = crypto.sealClip("clip", clipKeys.publicKey);
  const a = crypto.generateDeviceChannelKeyPair();
  const b = crypto.generateDeviceChannelKeyPair();
  const ids = { senderDeviceId: "a", recipientDeviceId: "b", messageId: "m" };
  const message = crypto.sealDeviceMessage("hello", a.secretKey, b.publicKey, ids);
  const owner = crypto.generateMessagingKeyPair();
  const visitor = crypto.generateMessagingKeyPair();
  const signing = crypto.deriveVaultProofKeypair(crypto.generateVaultKey(), "acct");
  const linkId = crypto.connectNewLinkId();
  const exp = T0 + 3600000;
  const link = crypto.connectCreateLink(owner.secretKey, signing.publicKey, null, linkId, exp);
  const intro = crypto.connectSealIntro("hi", visitor.secretKey, link.card, link.fragment, linkId, exp, T0);
  const statement = {
    fileId: "f", contentSha256: "ab".repeat(32), signedAt: T0, signer: { name: "Ada" },
    marks: [{ page: 0, x: 1, y: 1, width: 1, height: 1, kind: "typed" }],
  };
  const plain = (m) => m;
  const staged = (stage) => (m) => `${stage}: ${m}`;
  // [wrapper call, engine operation, error class, message for an engine message, code family]
  return [
    ["openClip", (c) => c.openClip(clip, clipKeys.secretKey), "openClip", "ClipOpenError", plain],
    ["openDeviceMessage", (c) => c.openDeviceMessage(message, b.secretKey, a.publicKey, ids), "openDeviceMessage",
      "DeviceChannelOpenError", plain],
    ["connectCreateLink", (c) => c.connectCreateLink(owner.secretKey, signing.publicKey, null, linkId, exp), "connectCreateLink",
      "ConnectLinkError", staged("Connect link could not be made")],
    ["connectOpenCard", (c) => c.connectOpenCard(link.card, link.fragment, linkId, exp, T0), "connectOpenCard",
      "ConnectLinkError", staged("Connect card refused")],
    ["connectSealIntro", (c) => c.connectSealIntro("hi", visitor.secretKey, link.card, link.fragment, linkId, exp, T0),
      "connectSealIntro", "ConnectLinkError", staged("Connect introduction could not be sealed")],
    ["connectOpenIntro", (c) => c.connectOpenIntro(intro, owner.secretKey, visitor.publicKey, T0, T0), "connectOpenIntro",
      "ConnectLinkError", staged("Connect introduction refused")],
    ["connectComparisonCode", (c) => c.connectComparisonCode(owner.publicKey, visitor.publicKey), "connectComparisonCode",
      "ConnectLinkError", staged("Comparison code could not be computed")],
    ["roomKeys.openRoomSenderKey", (c) => c.roomKeys.openRoomSenderKey(clip, b.secretKey, a.publicKey, a.publicKey, 1, 1),
      "openRoomSenderKey", "RoomKeyError", plain, "room"],
    ["roomKeys.deriveRoomMacKey", (c) => c.roomKeys.deriveRoomMacKey(a.secretKey), "deriveRoomMacKey", "RoomKeyError", plain, "room"],
    ["attestSignature", (c) => c.attestSignature(statement, signing.secretKey), "attestSignature", "AttestationError", plain,
      "attestation"],
    ["attestationStatementCanonicalJson", (c) => c.attestationStatementCanonicalJson({ kind: "signature", ...statement }),
      "attestationStatementCanonicalJson", "AttestationError", plain, "attestation"],
  ];
}

// Engine messages and the code each family takes from them.
const codeCases = {
  room: [
    ["room_sender_key_refused: wrong member", "room_sender_key_refused"],
    ["room_x", "room_x"],
    ["invalid public key", "room_crypto"],
    ["rooms_are_not_room_codes", "room_crypto"],
    ["", "room_crypto"],
  ],
  attestation: [
    ["attestation_bad_signature: the signature does not check", "attestation_bad_signature"],
    ["attestation_x", "attestation_x"],
    ["engine gave up", "attestation_failed"],
    ["attestations_are_not_codes", "attestation_failed"],
    ["attestation: no underscore", "attestation_failed"],
  ],
};

export const cases = [
  ["wrapper over a fake engine: verifyAttestation's missing code and message fall back", ({ engine, wrapper }) => {
    const FALLBACK = { valid: false, code: "attestation_invalid", message: "attestation is not valid" };
    const verified = { kind: "signature", fileId: "f" };
    const table = [
      ["nothing but valid: false", () => ({ valid: false }), FALLBACK],
      ["empty code and message", () => ({ valid: false, code: "", message: "" }), FALLBACK],
      ["code and message of other types", () => ({ valid: false, code: 7, message: null }), FALLBACK],
      ["no answer at all", () => null, FALLBACK],
      ["valid as a text", () => ({ valid: "true", verified }), FALLBACK],
      ["code only", () => ({ valid: false, code: "attestation_key_mismatch" }),
        { valid: false, code: "attestation_key_mismatch", message: "attestation is not valid" }],
      ["message only", () => ({ valid: false, message: "the content differs" }),
        { valid: false, code: "attestation_invalid", message: "the content differs" }],
      ["valid", () => ({ valid: true, verified, extra: 1 }), { valid: true, verified }],
      ["a thrown error with a code", throwing(new Error("attestation_malformed: not JSON")),
        { valid: false, code: "attestation_malformed", message: "attestation_malformed: not JSON" }],
      ["a thrown text with a code", throwing("attestation_bad_signature: no"),
        { valid: false, code: "attestation_bad_signature", message: "attestation_bad_signature: no" }],
      ["a thrown error without a code", throwing(new Error("engine gave up")),
        { valid: false, code: "attestation_failed", message: "engine gave up" }],
    ];
    for (const [what, answer, want] of table) {
      const c = wrapper.createCrypto(fakeEngine(engine, { verifyAttestation: answer }));
      eq(JSON.stringify(c.verifyAttestation('{"v":1}')), JSON.stringify(want), what);
    }
    for (const value of [new TypeError("not this kind"), { code: "custom" }]) {
      const c = wrapper.createCrypto(fakeEngine(engine, { verifyAttestation: throwing(value) }));
      eq(caught(() => c.verifyAttestation('{"v":1}'), "pass-through"), value, `${value.constructor.name} passes through`);
    }
  }],

  ["wrapper over a fake engine: every named error, its message, code and cause", ({ crypto, engine, wrapper }) => {
    for (const [what, run, op, name, message, family] of namedErrorCalls(crypto)) {
      const Named = wrapper[name];
      const over = (value) => wrapper.createCrypto(fakeEngine(engine, { [op]: throwing(value) }));
      // Plain errors and texts are translated, with the thrown value as cause.
      const messages = family ? codeCases[family] : [["the engine's own words", undefined]];
      for (const [text, code] of messages) {
        for (const value of [new Error(text), text]) {
          const kind = typeof value === "string" ? "text" : "error";
          const e = caught(() => run(over(value)), `${what} (${kind} ${JSON.stringify(text)})`);
          const at = `${what}, thrown ${kind} ${JSON.stringify(text)}`;
          eq(e instanceof Named && e.name === name, true, `${at}: a ${name} (got ${e && e.name})`);
          eq(e.message, message(text), `${at}: message`);
          eq(e.code, code, `${at}: code`);
          eq(e.cause, value, `${at}: cause`);
        }
      }
      // Anything else passes through as it was thrown.
      for (const value of [new TypeError("not this kind"), new wrapper.ClipOpenError("already named"), { code: "custom" }, 42]) {
        const e = caught(() => run(over(value)), `${what} (pass-through)`);
        eq(e, value, `${what}: ${value && value.constructor.name} passes through`);
      }
    }
  }],
];

// The device channel: sealed messages from one device of an account to
// another, in a mailbox per device, read by page (`devices/messages`) or by
// a long poll that answers as soon as something arrives (`devices/bus`),
// and acknowledged once handled. The double knows who sends (the calling
// session's device) and checks that both ends are devices of one account;
// it never sees what a message says. Receivers still open every message
// with the sender's published channel key, which is what proves the sender.
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";

export const DEVICE_MESSAGE_LIMIT = 256 * 1024;
export const BUS_WAIT_MAX_MS = 25_000;
const MESSAGE_ID = /^[A-Za-z0-9_-]{1,128}$/;
const MAILBOX_ID = /^dm_\d+$/;
const KINDS = new Set(["envelope", "frame"]);

function channelOf(st) {
  st.deviceChannel ??= {
    boxes: new Map(), // deviceId -> [{ id, seq, from, message, receivedAt }]
    delivered: new Set(), // "from to messageId"
    waiting: new Map(), // deviceId -> Set of wake-ups
    seq: 0,
  };
  return st.deviceChannel;
}

// The first break of the message's rules, or undefined.
export function deviceMessageProblem(b) {
  if (typeof b.to !== "string" || !b.to) return "to must be a device id";
  const m = b.message;
  if (!m || typeof m !== "object" || Array.isArray(m)) return "message must be an object";
  const extra = Object.keys(m).find((k) => !["id", "kind", "subject", "sealed"].includes(k));
  if (extra) return `unknown message field ${extra}`;
  if (!MESSAGE_ID.test(m.id ?? "")) return "message.id must be 1 to 128 characters of A-Z a-z 0-9 - _";
  if (!KINDS.has(m.kind)) return "message.kind must be \"envelope\" or \"frame\"";
  if (m.kind === "frame" && (typeof m.subject !== "string" || !m.subject || m.subject.length > 300)) return "a frame's subject must be 1 to 300 characters";
  if (m.kind === "envelope" && m.subject !== undefined) return "an envelope has no subject";
  const s = m.sealed;
  if (!s || typeof s !== "object" || Array.isArray(s) || !Number.isInteger(s.v)) return "message.sealed must be a sealed box {v, …}";
  if (JSON.stringify(s).length > DEVICE_MESSAGE_LIMIT) return `message.sealed must be at most ${DEVICE_MESSAGE_LIMIT} bytes of JSON`;
  return undefined;
}

function page(ch, deviceId, after, limit) {
  const from = after === null ? 0 : Number(after.slice(3));
  const box = (ch.boxes.get(deviceId) ?? []).filter((x) => x.seq > from);
  const list = box.slice(0, limit);
  return {
    messages: list.map(({ id, from: sender, message, receivedAt }) => ({ id, from: sender, message, receivedAt })),
    cursor: list.at(-1)?.id ?? after, more: box.length > list.length,
  };
}

function pageArgs(c) {
  const after = c.query.get("after");
  const limit = c.query.get("limit") === null ? 100 : Number(c.query.get("limit"));
  if (!Number.isInteger(limit) || limit < 1 || limit > 500) throw c.violation("limit must be a whole number from 1 to 500");
  if (after !== null && !MAILBOX_ID.test(after)) throw c.violation("after must be a device mailbox id");
  return { after, limit };
}

export const deviceRoutes = [
  {
    method: "POST", path: "/api/v1/devices/messages",
    bodyLimit: DEVICE_MESSAGE_LIMIT + 4096,
    validate: deviceMessageProblem,
    handle(c) {
      const { account, device } = authenticate(c);
      const ch = channelOf(c.state);
      const to = c.state.devices.get(c.body.to);
      if (!to || to.accountId !== device.accountId) throw new Refusal(404, "device_not_found", { error: "No device of this account has this id." });
      if (to.deviceId === device.deviceId) throw new Refusal(400, "device_self", { error: "A device does not send to itself." });
      void account;
      const key = `${device.deviceId} ${to.deviceId} ${c.body.message.id}`;
      if (ch.delivered.has(key)) return { body: { id: null, duplicate: true } };
      ch.delivered.add(key);
      const box = ch.boxes.get(to.deviceId) ?? [];
      ch.boxes.set(to.deviceId, box);
      const entry = { id: `dm_${++ch.seq}`, seq: ch.seq, from: device.deviceId, message: c.body.message, receivedAt: new Date(c.state.now()).toISOString() };
      box.push(entry);
      for (const wake of ch.waiting.get(to.deviceId) ?? []) wake();
      return { status: 201, body: { id: entry.id, duplicate: false } };
    },
  },
  {
    method: "GET", path: "/api/v1/devices/messages",
    handle(c) {
      const { device } = authenticate(c);
      const { after, limit } = pageArgs(c);
      return { body: page(channelOf(c.state), device.deviceId, after, limit) };
    },
  },
  {
    method: "POST", path: "/api/v1/devices/messages/ack",
    validate: (b) => (Array.isArray(b.ids) && b.ids.length <= 500 && b.ids.every((i) => MAILBOX_ID.test(i)) ? null : "ids must be a list of at most 500 device mailbox ids"),
    handle(c) {
      const { device } = authenticate(c);
      const ch = channelOf(c.state);
      const box = ch.boxes.get(device.deviceId) ?? [];
      const gone = new Set(c.body.ids);
      const kept = box.filter((x) => !gone.has(x.id));
      ch.boxes.set(device.deviceId, kept);
      return { body: { acked: box.length - kept.length } };
    },
  },
  {
    // The long poll: the same page as devices/messages, held until a
    // message is there or `wait` ms have passed.
    method: "GET", path: "/api/v1/devices/bus",
    async handle(c) {
      const { device } = authenticate(c);
      const { after, limit } = pageArgs(c);
      const wait = c.query.get("wait") === null ? 20_000 : Number(c.query.get("wait"));
      if (!Number.isInteger(wait) || wait < 0 || wait > BUS_WAIT_MAX_MS) throw c.violation(`wait must be a whole number of ms from 0 to ${BUS_WAIT_MAX_MS}`);
      const ch = channelOf(c.state);
      let answer = page(ch, device.deviceId, after, limit);
      if (answer.messages.length || wait === 0) return { body: answer };
      await new Promise((resolve) => {
        const set = ch.waiting.get(device.deviceId) ?? new Set();
        ch.waiting.set(device.deviceId, set);
        const done = () => { clearTimeout(timer); set.delete(done); c.req.socket.off("close", done); resolve(); };
        const timer = setTimeout(done, wait);
        set.add(done);
        c.req.socket.on("close", done);
      });
      answer = page(ch, device.deviceId, after, limit);
      return { body: answer };
    },
  },
];

// People of the live-session tests and benchmarks: each signs in to the
// service double with a code from its outbox, announces a messaging key and
// answers its service client, its token (for the socket) and fingerprint.
import { generateKeyPairSync } from "node:crypto";
import type { RunningDouble } from "../../../../../tests/service-double/spawn.mjs";
import type { Requester } from "../../messaging/service";
import { collabService } from "../service";

export type CollabPerson = Awaited<ReturnType<ReturnType<typeof collabPeople>>>;

// `prefix` names the e-mail addresses, so runs over one double never meet.
export function collabPeople(double: () => RunningDouble, prefix: string) {
  let n = 0;
  const post = (path: string, body: unknown) => fetch(double().url + path, {
    method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify(body),
  }).then((r) => r.json());
  return async function person() {
    const d = double();
    const email = `${prefix}${++n}@x.test`;
    await post("/api/v2/auth/magic-link", { email, platform: "desktop" });
    const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
    const device = { deviceName: `Desktop ${n}`, platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode: "native" };
    const token = (await post("/api/v1/auth/verify", { token: messages.at(-1).code, device })).accessToken as string;
    const request: Requester = (path, init) => fetch(d.url + path, {
      method: init.method, body: init.body,
      headers: { authorization: `Bearer ${token}`, "x-ferngrove-csrf": "1", ...(init.body ? { "content-type": "application/json" } : {}) },
    });
    const publicKey = generateKeyPairSync("x25519").publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");
    const keys = await (await request("/api/v1/messaging/keys", { method: "PUT", body: JSON.stringify({ publicKey }) })).json();
    return { token, service: collabService(request), fingerprint: keys.fingerprint as string };
  };
}

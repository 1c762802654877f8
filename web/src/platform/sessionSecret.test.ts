// The session-secret client: the commands and arguments it sends, and a
// rejection's text as the error message.
import { expect, test } from "vitest";
import { nativeSessionSecretClient } from "./sessionSecret";

test("commands, arguments and rejections", async () => {
  const calls: unknown[] = [];
  const client = nativeSessionSecretClient(async () => async <T>(cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    if (cmd === "session_secret_set") throw "biometric authentication not available";
    return null as T;
  });
  expect(await client.get("k")).toBeNull();
  await expect(client.set("k", "v")).rejects.toThrow("biometric authentication not available");
  await client.remove("k");
  expect(calls).toEqual([["session_secret_get", { key: "k" }], ["session_secret_set", { key: "k", value: "v" }], ["session_secret_remove", { key: "k" }]]);
});

// A private session bus with a real, unlocked keyring daemon on it (the
// Secret Service part of gnome-keyring), its data in a folder of its own;
// nothing of the caller's desktop is reached. Both are stopped by their pid.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sleep } from "./driver.mjs";

const PASSWORD = "fg-test-keyring";

function hasOwner(address, name) {
  try {
    const out = execFileSync("dbus-send", [`--bus=${address}`, "--print-reply", "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${name}`], { encoding: "utf8" });
    return out.includes("boolean true");
  } catch {
    return false;
  }
}

// A private session bus that starts nothing by itself: no keyring answers
// on it unless one is started there.
export async function startBus(dir) {
  mkdirSync(dir, { recursive: true });
  const socket = join(dir, "bus.socket");
  writeFileSync(join(dir, "bus.conf"), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const bus = spawn("dbus-daemon", ["--nofork", `--config-file=${join(dir, "bus.conf")}`], { stdio: "ignore" });
  killOnExit(bus);
  for (let i = 0; i < 200 && !existsSync(socket); i++) await sleep(10);
  return { address: `unix:path=${socket}`, stop: () => stopAll([bus]) };
}

// A suite that dies of an uncaught error leaves no bus or keyring behind.
function killOnExit(child) {
  const kill = () => child.kill("SIGKILL");
  process.once("exit", kill);
  child.once("exit", () => process.removeListener("exit", kill));
}

async function stopAll(children) {
  for (const child of children) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    const exited = new Promise((r) => child.once("exit", r));
    child.kill();
    await exited;
  }
}

export async function startKeyring(dir) {
  mkdirSync(join(dir, "data"), { recursive: true });
  mkdirSync(join(dir, "run"), { recursive: true, mode: 0o700 });
  const bus = await startBus(dir);
  const { address } = bus;
  const daemonEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: join(dir, "run") };
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"],
    { env: daemonEnv, stdio: ["pipe", "ignore", "ignore"] });
  killOnExit(daemon);
  daemon.stdin.end(PASSWORD);
  for (let i = 0; i < 500 && !hasOwner(address, "org.freedesktop.secrets"); i++) await sleep(10);
  if (!hasOwner(address, "org.freedesktop.secrets")) throw new Error("the keyring did not come up");
  return {
    address,
    async stop() {
      await stopAll([daemon]);
      await bus.stop();
    },
  };
}

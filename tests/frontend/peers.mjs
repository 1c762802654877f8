// The real peers of the window tests of projects and mail, started as the
// native tests start them: a bare repository behind git http-backend with
// Basic auth (tests/projects/fixtures/http_git_server.py) and Dovecot on a
// loopback port with implicit TLS and a test CA of its own. Each start
// gives a stop that ends exactly what it started.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort } from "./support/driver.mjs";

export { freePort };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sh = (cmd, opts = {}) => execFileSync("sh", ["-c", cmd], { stdio: ["ignore", "pipe", "pipe"], ...opts }).toString();


const accepts = (port) => new Promise((resolve) => {
  const c = connect(port, "127.0.0.1");
  c.once("connect", () => { c.destroy(); resolve(true); });
  c.once("error", () => resolve(false));
});

// A bare repository "<name>.git" with one commit on main.
export function bareRepository(root, name) {
  const work = join(root, ".work-" + name);
  const git = "git -c user.name=Test -c user.email=test@example.com -c init.defaultBranch=main";
  sh(`set -e; ${git} init -q '${work}'; cd '${work}'; echo hello > README; git add README; ${git} commit -qm first; ` +
     `${git} clone -q --bare . '${join(root, name + ".git")}'; rm -rf '${work}'`);
}

export async function startGitHttp(repoRoot, user, password, fixtures) {
  const dir = mkdtempSync(join(tmpdir(), "fg-githttp-"));
  const portfile = join(dir, "ports");
  const child = spawn("python3", [join(fixtures, "http_git_server.py"), repoRoot, user, password, portfile, join(dir, "log")],
    { stdio: "ignore" });
  // Python starts slowly on a loaded machine.
  for (let i = 0; i < 1200 && !existsSync(portfile) && child.exitCode === null; i++) await sleep(25);
  if (!existsSync(portfile)) { child.kill(); throw new Error("git http server did not start"); }
  const port = Number(readFileSync(portfile, "utf8").split(" ")[0]);
  return {
    origin: `http://127.0.0.1:${port}`,
    url: (path) => `http://127.0.0.1:${port}/${path}`,
    log: () => readFileSync(join(dir, "log"), "utf8"),
    stop: () => { child.kill(); rmSync(dir, { recursive: true, force: true }); },
  };
}

export const MAIL_USER = "reader@example.test";
export const MAIL_PASSWORD = "app pass \"1\"";

// Mail that sorting tells apart, for startDovecot's `extra`: a mailing
// list (List-Id), bulk mail (Precedence: bulk), two no-reply senders and a
// letter without a Message-ID (its key is its UID under the UID validity).
export const SORTING_MAIL = [
  { from: "Weekly Ferns <news@list.example.test>", subject: "This week in ferns", headers: ["List-Id: Weekly Ferns <weekly.list.example.test>"] },
  { from: "Greenhouse Deals <deals@shop.example.test>", subject: "Winter sale", headers: ["Precedence: bulk"] },
  { from: "Shop <no-reply@shop.example.test>", subject: "Your order shipped" },
  { from: "Bank <noreply@bank.example.test>", subject: "Hello" },
  { from: "Ann Lee <ann@example.test>", subject: "Lunch on Friday?", noMessageId: true, body: "Shall we meet at noon?\r\nThe usual place." },
];

// Dovecot over implicit TLS with a CA made for this run, its INBOX filled
// with `messages` messages: message i (1-based) has UID i, the subject
// "Message i" and a Date i minutes after the first. `extra` messages
// ({from, subject, headers, body, noMessageId}) follow, newer, with the UIDs
// after. `renumber(validity)` gives the mailbox a new UID validity.
export async function startDovecot(messages, extra = []) {
  const t = mkdtempSync(join(tmpdir(), "fg-dovecot-"));
  chmodSync(t, 0o755);
  sh(`openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ${t}/ca.key -out ${t}/ca.crt -days 2 -subj '/CN=Ferngrove Test CA'`);
  writeFileSync(`${t}/server.ext`, "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  sh(`openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ${t}/server.key -out ${t}/server.csr -subj '/CN=localhost' && ` +
     `openssl x509 -req -in ${t}/server.csr -CA ${t}/ca.crt -CAkey ${t}/ca.key -CAcreateserial -out ${t}/server.crt -days 2 -extfile ${t}/server.ext && chmod 644 ${t}/server.key`);
  const box = `${t}/home/${MAIL_USER}/Maildir`;
  for (const d of ["cur", "new", "tmp"]) mkdirSync(join(box, d), { recursive: true });
  mkdirSync(`${t}/run`); mkdirSync(`${t}/state`);
  const start = Date.UTC(2026, 0, 1, 8, 0, 0);
  const total = messages + extra.length;
  const uidlist = [`3 V1700000000 N${total + 1}`];
  for (let i = 1; i <= total; i++) {
    const file = `${1700000000 + i}.M${i}P1.fg:2,`;
    const date = new Date(start + i * 60_000).toUTCString().replace("GMT", "+0000");
    const x = extra[i - messages - 1];
    const from = x ? x.from : `Sender ${i % 7} <sender${i % 7}@example.test>`;
    const head = [`From: ${from}`, `To: ${MAIL_USER}@example.test`, `Subject: ${x ? x.subject : `Message ${i}`}`, `Date: ${date}`,
      ...(x?.noMessageId ? [] : [`Message-ID: <m${i}@example.test>`]), ...(x?.headers ?? [])];
    writeFileSync(join(box, "cur", file), `${head.join("\r\n")}\r\n\r\n${x?.body ?? `Body of message ${i}.`}\r\n`);
    uidlist.push(`${i} :${file.split(":")[0]}`);
  }
  writeFileSync(join(box, "dovecot-uidlist"), uidlist.join("\n") + "\n");
  writeFileSync(`${t}/passwd`, `${MAIL_USER}:{PLAIN}${MAIL_PASSWORD}\n`);
  sh(`chown -R dovecot:dovecot ${t}/home && chmod 644 ${t}/passwd`);
  const conf = `${t}/dovecot.conf`;
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    writeFileSync(conf, [
      `base_dir = ${t}/run`, `state_dir = ${t}/state`, `log_path = ${t}/dovecot.log`,
      "protocols = imap", "listen = 127.0.0.1", "ssl = required",
      `ssl_cert = <${t}/server.crt`, `ssl_key = <${t}/server.key`, "ssl_dh = </usr/share/dovecot/dh.pem",
      "auth_failure_delay = 0", "disable_plaintext_auth = no", "first_valid_uid = 0",
      `mail_location = maildir:${t}/home/%u/Maildir`,
      `passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u ${t}/passwd\n}`,
      `userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=${t}/home/%u\n}`,
      `service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = ${port}\n    ssl = yes\n  }\n}`,
      "service anvil {\n  chroot =\n}", "",
    ].join("\n"));
    try { sh(`dovecot -c ${conf} </dev/null >>${t}/start.log 2>&1`); } catch { continue; }
    for (let i = 0; i < 200; i++) {
      if (await accepts(port)) {
        return {
          port, ca: `${t}/ca.crt`,
          doveadm: (args) => sh(`doveadm -c ${conf} ${args}`),
          renumber: (validity) => sh(`doveadm -c ${conf} mailbox update -u '${MAIL_USER}' --uid-validity ${validity} INBOX`),
          stop: () => stopDovecot(t),
        };
      }
      await sleep(25);
    }
    stopDovecot(t);
  }
  throw new Error("dovecot did not start: " + (existsSync(`${t}/dovecot.log`) ? readFileSync(`${t}/dovecot.log`, "utf8") : ""));
}

// The master runs in a process group of its own; ending that group ends
// exactly this run's Dovecot.
function stopDovecot(t) {
  try {
    const pid = Number(readFileSync(`${t}/run/master.pid`, "utf8"));
    if (pid > 0) { try { process.kill(-pid, "SIGKILL"); } catch { process.kill(pid, "SIGKILL"); } }
  } catch { /* never started */ }
  rmSync(t, { recursive: true, force: true });
}

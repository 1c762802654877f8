// Projects and mail from the window against what they wrap, on the same
// loopback peers in the same run:
// - a clone through the create dialog (Create pressed to the project page
//   showing "On main") against a bare `git clone` of the same repository
//   behind the same git http-backend with Basic auth (target ≤ 1.3×);
// - the first inbox page (Connect pressed to its 30 messages read, sorted
//   and shown: the count "30 of …" drawn, including the connection test) against `fg-invoke mail_list_inbox` of one page on the
//   same Dovecot, process start included (target ≤ 1.2×).
// Each figure is the median of ROUNDS runs.
// Usage: node clients.mjs <WebKitWebDriver> <ferngrove-automation> <fg-invoke> <project fixtures dir>
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { appHome } from "../../tests/frontend/support/driver.mjs";
import { MAIL_PASSWORD, MAIL_USER, bareRepository, startDovecot, startGitHttp } from "../../tests/frontend/peers.mjs";
import { startSession } from "../../tests/frontend/wd.mjs";

const [driverBin, app, fgInvoke, fixtures] = process.argv.slice(2);
const ROUNDS = 5;
const TOKEN = "tok-" + "c".repeat(16);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, a, b, target) => console.log(`${what}: ${median(a).toFixed(1)} ms against ${median(b).toFixed(1)} ms, ratio ${(median(a) / median(b)).toFixed(2)} (target ≤ ${target})`);

// The generation's databases are keyed from a real keyring on a private
// session bus, as for a person.
const dovecot = await startDovecot(500);
const place = await appHome("fg-clients-bench-", { FG_TEST_MAIL_CA: dovecot.ca });
const { home, env } = place;
const served = join(home, "served");
mkdirSync(served);
bareRepository(served, "app");
const git = await startGitHttp(served, "x-access-token", TOKEN, fixtures);
const s = await startSession(driverBin, app, env);
try {
  // Before any account the window shows the sign-in page; the local
  // generation mounts the workspace over the window's own databases.
  await s.useLocalGeneration();
  await s.go("fgapp://localhost/");
  await s.until(`return window.__fgEngines?.localGeneration?.credentials && document.querySelector("nav.sidebar") ? true : null;`, "the workspace", 120_000);
  await s.run(`await window.__fgEngines.localGeneration.credentials.set("forge:w", JSON.stringify({ id: "w", provider: "gitea", label: "Work",
    baseUrl: ${JSON.stringify(git.origin)}, token: ${JSON.stringify(TOKEN)}, insecureAcknowledged: true }), { kind: "secret", label: "Work", service: "forge" });`);

  // The product hands git the token through a credential helper that
  // answers only for the account's own origin (a header set up front would
  // also go wherever a redirect leads), so git first meets a 401, runs the
  // helper and asks again. The same clone through such a helper is timed
  // beside the anchor, to show what that costs apart from the product.
  const origin = new URL(git.origin);
  const helper = "!f() { test \"$1\" = get || exit 0; printf 'username=%s\\npassword=%s\\n' \"$FG_GIT_USERNAME\" \"$FG_GIT_PASSWORD\"; }; f";
  const helperEnv = { ...env, GIT_TERMINAL_PROMPT: "0", GIT_CONFIG_COUNT: "2", GIT_CONFIG_KEY_0: "credential.helper", GIT_CONFIG_VALUE_0: "",
    GIT_CONFIG_KEY_1: `credential.${origin.origin}.helper`, GIT_CONFIG_VALUE_1: helper, FG_GIT_USERNAME: "x-access-token", FG_GIT_PASSWORD: TOKEN };
  const dialog = [], bare = [], helped = [];
  for (let i = 0; i < ROUNDS; i++) {
    const target = join(home, `bare-${i}`);
    const t0 = performance.now();
    execFileSync("git", ["-c", `http.extraHeader=Authorization: Basic ${Buffer.from("x-access-token:" + TOKEN).toString("base64")}`,
      "clone", "-q", git.url("app.git"), target], { env: { ...env, GIT_TERMINAL_PROMPT: "0" } });
    bare.push(performance.now() - t0);
    const t1 = performance.now();
    execFileSync("git", ["clone", "-q", git.url("app.git"), join(home, `helped-${i}`)], { env: helperEnv });
    helped.push(performance.now() - t1);

    await s.go("fgapp://localhost/projects");
    await s.click("[data-new-project]");
    await s.type("input[name=name]", `Bench ${i}`);
    await s.click("input[name=start][value=clone]");
    await s.type("input[name=clone]", git.url("app.git"));
    await s.until(`return document.querySelector(".projects-preview")?.dataset.preview === "ready" ? true : null;`, "the preview");
    dialog.push(await s.run(`const t0 = performance.now();
      document.querySelector("form[data-create-project] button[type=submit]").click();
      while (!(location.pathname.startsWith("/projects/prj_") && document.querySelector("[data-state]")?.textContent === "On main")) {
        const refused = document.querySelector("[role=alert]");
        if (refused) throw new Error("the clone: " + refused.textContent);
        if (performance.now() - t0 > 60000) throw new Error("the clone: no project page showing On main after 60 s");
        await new Promise((r) => requestAnimationFrame(r));
      }
      return performance.now() - t0;`));
  }

  // Each half prints its figure as soon as it has it.
  line("clone through the dialog / bare git clone", dialog, bare, 1.3);
  console.log(`  the same clone through a credential helper: ${median(helped).toFixed(1)} ms (${(median(helped) / median(bare)).toFixed(2)}× the anchor; the dialog ${(median(dialog) / median(helped)).toFixed(2)}× it)`);

  const page = [], invoke = [];
  const request = JSON.stringify({ request: { host: "127.0.0.1", port: dovecot.port, username: MAIL_USER, password: MAIL_PASSWORD } });
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = performance.now();
    execFileSync(fgInvoke, ["mail_list_inbox", request], { env, stdio: ["ignore", "ignore", "inherit"] });
    invoke.push(performance.now() - t0);

    await s.run(`const c = window.__fgEngines.localGeneration.credentials;
      for (const k of Object.keys(await c.readPrefix("mail:"))) await c.remove(k);`);
    await s.go("fgapp://localhost/mail");
    await s.click("input[name=provider][value=custom]");
    await s.type("input[name=email]", MAIL_USER);
    await s.type("input[name=password]", MAIL_PASSWORD);
    await s.type("input[name=host]", "127.0.0.1");
    await s.type("input[name=port]", String(dovecot.port), { clear: true });
    page.push(await s.run(`const t0 = performance.now();
      document.querySelector("form[data-mail-connect] button[type=submit]").click();
      const shown = () => /^30 of /.test(document.querySelector("[data-mail-count]")?.textContent ?? "");
      while (!shown()) {
        const refused = document.querySelector("[data-mail-error]");
        if (refused) throw new Error("the inbox: " + refused.textContent);
        if (performance.now() - t0 > 60000)
          throw new Error("the inbox: no first page of 30 after 60 s; the page says: " + document.querySelector("main")?.textContent?.slice(0, 300));
        await new Promise((r) => requestAnimationFrame(r));
      }
      // The frame that shows it.
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;`));
  }
  line("first inbox page in the window / fg-invoke mail_list_inbox", page, invoke, 1.2);
} finally {
  await s.close();
  git.stop();
  dovecot.stop();
  await place.close();
}

// What the double adds as the local service for trying the product on one
// machine: it answers only requests addressed to the loopback interface (a
// web page cannot reach it through a name it rebinds to 127.0.0.1), says
// every sign-in code it "mails" on its terminal, and shows them on a page of
// its own, since there is no mail.

const LOOPBACK_NAMES = new Set(["127.0.0.1", "localhost", "[::1]"]);
const SHOWN = 20;

// The Host header names this machine and the port the service listens on.
export function addressedToLoopback(req, port) {
  const host = String(req.headers.host ?? "");
  const i = host.lastIndexOf(":");
  if (i < 0 || host.slice(i + 1) !== String(port)) return false;
  return LOOPBACK_NAMES.has(host.slice(0, i).toLowerCase());
}

// One line for the terminal. The code is what the sign-in screen asks for;
// the link is never printed, a terminal's scroll-back being easy to share.
export function announcement(m) {
  if (m.kind === "invite") return `Invitation to ${m.to}: ${m.title}`;
  if (m.kind === "sms") return `Sign-in code for ${m.to}: ${m.code}`;
  return `Sign-in code for ${m.to}: ${m.code}  (also at /outbox)`;
}

const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);

// The outbox page: the latest codes, newest first, refreshing itself.
export function outboxPage(outbox) {
  const rows = outbox.filter((m) => m.kind !== "invite").slice(-SHOWN).reverse().map((m) => `<tr><td>${escapeHtml(m.to)}</td><td><code>${escapeHtml(m.code)}</code></td><td>${escapeHtml(m.sentAt)}</td></tr>`);
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta http-equiv="refresh" content="5">
<meta name="color-scheme" content="light dark"><title>Ferngrove local service: sign-in codes</title>
<style>body{font:16px/1.5 system-ui,sans-serif;margin:2rem auto;max-width:44rem;padding:0 1rem}
table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:.4rem .6rem;border-bottom:1px solid #8886}
code{font-size:1.25rem;letter-spacing:.12em}</style></head>
<body><h1>Sign-in codes</h1>
<p>The local service sends no mail: the code for each sign-in appears here and on its terminal. Codes expire after 15 minutes and work once.</p>
${rows.length ? `<table><thead><tr><th>Sent to</th><th>Code</th><th>Sent at</th></tr></thead><tbody>${rows.join("")}</tbody></table>` : "<p>No code has been sent yet.</p>"}
</body></html>
`;
}

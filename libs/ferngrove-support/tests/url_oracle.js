// Reads the URL corpus and prints, as one JSON array, what Node's WHATWG
// parser makes of each entry (fields as the URL object exposes them).
'use strict';
const fs = require('fs');
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (line.trim() === '' || line.startsWith('#')) continue;
  const item = JSON.parse(line);
  const [input, base] = Array.isArray(item) ? item : [item, undefined];
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    out.push({
      ok: true, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
      host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search,
      hash: u.hash, origin: u.origin,
    });
  } catch (e) {
    out.push({ ok: false });
  }
}
process.stdout.write(JSON.stringify(out));

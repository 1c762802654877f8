// The double's own tests' request helper: JSON in and out, the CSRF
// header on every unsafe method.
export function client(url) {
  const call = async (method, path, body, headers = {}) => {
    const res = await fetch(url + path, {
      method,
      headers: { ...(body !== undefined ? { "content-type": "application/json" } : {}), ...(method !== "GET" ? { "x-ferngrove-csrf": "1" } : {}), ...headers },
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try { json = JSON.parse(text); } catch { /* kept as text */ }
    return { status: res.status, json, text, headers: res.headers };
  };
  return { call, post: (p, b, h) => call("POST", p, b, h), get: (p, h) => call("GET", p, undefined, h) };
}

const device = (n) => ({ deviceName: `Desktop ${n}`, platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode: "native" });

// An account signed in by its e-mail code on device number n: the session
// and the bearer header its requests carry.
export async function signedIn(d, email, n) {
  const { call } = client(d.url);
  await call("POST", "/api/v2/auth/magic-link", { email, platform: "desktop" });
  const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
  const s = (await call("POST", "/api/v1/auth/verify", { token: messages.at(-1).code, device: device(n) })).json;
  return { s, auth: { authorization: `Bearer ${s.accessToken}` } };
}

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

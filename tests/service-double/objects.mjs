// The double's object storage behind grants: PUT stores a reserved
// payload's sealed bytes (checked against its declaration), GET answers
// them whole or as one byte range (206). A grant is a URL signed over the
// method, the object key and the expiry on the double's clock.
import { createHash } from "node:crypto";
import { Refusal } from "./http.mjs";
import { checkGrant, syncOf } from "./sync.mjs";

export const OBJECT_BODY_LIMIT = 262_144_000 + 40;

function objectOf(c) {
  const key = c.params.key;
  const o = syncOf(c.state).objects.get(key);
  if (!o) throw new Refusal(404, "object_not_found", { error: "No such object." });
  return { key, o, payload: syncOf(c.state).payloads.get(o.payloadKey) };
}

export const objectRoutes = [
  {
    method: "PUT", path: "/objects/:key", raw: true, bodyLimit: OBJECT_BODY_LIMIT,
    validate(_body, c) {
      if (c.req.headers["content-type"] !== "application/octet-stream") return "an object PUT sends Content-Type application/octet-stream";
      if (c.req.headers["x-amz-acl"] !== "private") return "an object PUT sends the grant's x-amz-acl: private";
      return null;
    },
    handle(c) {
      checkGrant(c.state, "PUT", c.params.key, c.query);
      const { o, payload } = objectOf(c);
      const d = payload.declaration;
      const sha = createHash("sha256").update(c.rawBody).digest("hex");
      if (c.rawBody.length !== d.ciphertextBytes || sha !== d.ciphertextSha256) {
        throw new Refusal(400, "object_mismatch", { error: "The bytes are not the declared length and digest." });
      }
      if (!o.bytes) o.bytes = Buffer.from(c.rawBody);
      return { body: {} };
    },
  },
  {
    method: "GET", path: "/objects/:key",
    // One closed range at most: the client reads a header or a run of
    // chunks by their exact bytes, never a suffix, an open end or a list.
    validate(_body, c) {
      const range = c.req.headers.range;
      if (range === undefined) return null;
      const m = /^bytes=(\d+)-(\d+)$/.exec(range);
      return m && Number(m[1]) <= Number(m[2]) ? null : "Range must be one closed range, bytes=first-last";
    },
    handle(c) {
      checkGrant(c.state, "GET", c.params.key, c.query);
      const { o } = objectOf(c);
      if (!o.bytes) throw new Refusal(404, "object_not_found", { error: "The object has not been uploaded." });
      const size = o.bytes.length;
      const range = c.req.headers.range;
      if (range === undefined) return { raw: o.bytes, headers: { "Content-Type": "application/octet-stream", "Accept-Ranges": "bytes" } };
      const m = /^bytes=(\d+)-(\d+)?$/.exec(range);
      const start = m ? Number(m[1]) : NaN;
      const end = m && m[2] !== undefined ? Number(m[2]) : size - 1;
      if (!m || start > end || end >= size) {
        throw new Refusal(416, "range_not_satisfiable", { error: "The range is outside the object." }, { "Content-Range": `bytes */${size}` });
      }
      return {
        status: 206, raw: o.bytes.subarray(start, end + 1),
        headers: { "Content-Type": "application/octet-stream", "Content-Range": `bytes ${start}-${end}/${size}`, "Accept-Ranges": "bytes" },
      };
    },
  },
];

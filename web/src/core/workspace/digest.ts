// The lowercase hexadecimal SHA-256 of bytes or of a text's UTF-8, by the
// platform's digest: what backups and media records name their bytes by.
const utf8 = new TextEncoder();

export async function sha256Hex(bytes: Uint8Array | string): Promise<string> {
  const data = typeof bytes === "string" ? utf8.encode(bytes) : bytes;
  const digest = await crypto.subtle.digest("SHA-256", data as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

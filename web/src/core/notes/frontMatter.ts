// Template front matter: a first block "---", "key: value" lines, "---".
// Only icon, description, version (an integer) and category are read; it
// is written back in that order, and not at all when all four are empty.

export interface TemplateFields {
  icon: string;
  description: string;
  version: number | null;
  category: string;
}

export const EMPTY_TEMPLATE_FIELDS: TemplateFields = { icon: "", description: "", version: null, category: "" };

const BLOCK = /^---[ \t]*\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/;

export function splitFrontMatter(text: string): { fields: TemplateFields; body: string; present: boolean } {
  const m = BLOCK.exec(text);
  if (!m) return { fields: { ...EMPTY_TEMPLATE_FIELDS }, body: text, present: false };
  const fields = { ...EMPTY_TEMPLATE_FIELDS };
  for (const line of m[1].split(/\r?\n/)) {
    const kv = /^([A-Za-z_][\w-]*):[ \t]*(.*)$/.exec(line);
    if (!kv) continue;
    const value = kv[2].trim();
    if (kv[1] === "icon") fields.icon = value;
    else if (kv[1] === "description") fields.description = value;
    else if (kv[1] === "category") fields.category = value;
    else if (kv[1] === "version" && /^-?\d+$/.test(value)) fields.version = Number(value);
  }
  return { fields, body: text.slice(m[0].length), present: true };
}

export function buildFrontMatter(fields: TemplateFields): string {
  const rows: string[] = [];
  if (fields.icon.trim()) rows.push(`icon: ${fields.icon.trim()}`);
  if (fields.description.trim()) rows.push(`description: ${fields.description.trim().replace(/\n/g, " ")}`);
  if (fields.version !== null && Number.isInteger(fields.version)) rows.push(`version: ${fields.version}`);
  if (fields.category.trim()) rows.push(`category: ${fields.category.trim()}`);
  return rows.length ? `---\n${rows.join("\n")}\n---\n` : "";
}

export function withFrontMatter(body: string, fields: TemplateFields): string {
  return buildFrontMatter(fields) + splitFrontMatter(body).body;
}

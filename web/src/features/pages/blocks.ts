// The blocks a Page is made of: the atoms' kinds with their labels, the
// "/" menu's entries, the flag a block without its content shows, and the
// texts of the engine's refusals.

export type BlockKind =
  | "header" | "text" | "inventory" | "schedule" | "links" | "gallery" | "faq" | "image"
  | "action" | "divider" | "tasks" | "notes" | "file" | "stream" | "form" | "theme";

export interface BlockType {
  kind: BlockKind;
  label: string;
  description: string;
  // At most this many on a page; 0: any number.
  max: number;
}

export const BLOCK_TYPES: readonly BlockType[] = [
  { kind: "header", label: "Header", description: "Business name, logo, tagline, contact info", max: 1 },
  { kind: "text", label: "Text", description: "Body text, callouts, or headings", max: 0 },
  { kind: "inventory", label: "Inventory", description: "Products or services with prices and images", max: 0 },
  { kind: "schedule", label: "Schedule", description: "Pickup and delivery time slot booking", max: 1 },
  { kind: "links", label: "Links", description: "Social media and contact links", max: 0 },
  { kind: "gallery", label: "Gallery", description: "Image grid or carousel", max: 0 },
  { kind: "faq", label: "FAQ", description: "Frequently asked questions", max: 0 },
  { kind: "image", label: "Image", description: "Single image with optional link", max: 0 },
  { kind: "action", label: "Button", description: "Call-to-action button", max: 0 },
  { kind: "divider", label: "Divider", description: "Visual separator", max: 0 },
  { kind: "tasks", label: "Tasks", description: "Your tasks, narrowed by tags", max: 0 },
  { kind: "notes", label: "Files", description: "Your newest Files, narrowed by folder, tags or format", max: 0 },
  { kind: "file", label: "Embed File", description: "One File shown inline or as a card", max: 0 },
  { kind: "stream", label: "Run Script", description: "A button that runs one of your scripts", max: 0 },
  { kind: "form", label: "Form", description: "Inputs bound to a workflow’s input Sheet columns", max: 0 },
  { kind: "theme", label: "Theme", description: "Make this page an app theme: colours for light or dark", max: 1 },
];

const BY_KIND = new Map(BLOCK_TYPES.map((t) => [t.kind, t]));
export const blockType = (kind: string): BlockType | undefined => BY_KIND.get(kind as BlockKind);

// What the editor shows on a block that lacks its content.
export const flagText = (kind: string, step: string): string => `${blockType(kind)?.label ?? kind} — ${step} in Configure`;

// The text kinds the menu offers before the atoms.
export type TextKind =
  | "paragraph" | "heading1" | "heading2" | "heading3" | "bulletList" | "orderedList" | "taskList"
  | "blockquote" | "codeBlock" | "horizontalRule" | "toggle" | "callout";

export interface MenuEntry {
  id: string;
  label: string;
  description: string;
  text?: TextKind;
  atom?: BlockKind;
}

const TEXT_ENTRIES: MenuEntry[] = [
  { id: "paragraph", label: "Text", description: "Plain paragraph", text: "paragraph" },
  { id: "heading1", label: "Heading 1", description: "Large section title", text: "heading1" },
  { id: "heading2", label: "Heading 2", description: "Medium section title", text: "heading2" },
  { id: "heading3", label: "Heading 3", description: "Small section title", text: "heading3" },
  { id: "bulletList", label: "Bulleted list", description: "A simple list", text: "bulletList" },
  { id: "orderedList", label: "Numbered list", description: "A list with numbers", text: "orderedList" },
  { id: "taskList", label: "To-do list", description: "Checkboxes", text: "taskList" },
  { id: "blockquote", label: "Quote", description: "A quotation", text: "blockquote" },
  { id: "codeBlock", label: "Code", description: "A block of code", text: "codeBlock" },
  { id: "horizontalRule", label: "Divider line", description: "A line across the page", text: "horizontalRule" },
  { id: "toggle", label: "Toggle", description: "Content that opens and closes", text: "toggle" },
  { id: "callout", label: "Callout", description: "Set text apart", text: "callout" },
];

export const MENU_ENTRIES: readonly MenuEntry[] = [
  ...TEXT_ENTRIES,
  ...BLOCK_TYPES.map((t) => ({ id: `block-${t.kind}`, label: t.label, description: t.description, atom: t.kind })),
];

// The entries whose label or description holds the typed text, labels that
// start with it first; atoms the page already holds its most of are left
// out.
export function menuEntries(query: string, counts: Readonly<Record<string, number>>): MenuEntry[] {
  const q = query.trim().toLowerCase();
  const open = MENU_ENTRIES.filter((e) => !e.atom || !blockType(e.atom)!.max || (counts[e.atom] ?? 0) < blockType(e.atom)!.max);
  if (!q) return open;
  const starts = open.filter((e) => e.label.toLowerCase().startsWith(q));
  const within = open.filter((e) => !starts.includes(e) && (e.label.toLowerCase().includes(q) || e.description.toLowerCase().includes(q)));
  return [...starts, ...within];
}

// Whether another block of this kind may join a page with these counts.
export const canAdd = (kind: string, counts: Readonly<Record<string, number>>): boolean => {
  const t = blockType(kind);
  return !!t && (!t.max || (counts[kind] ?? 0) < t.max);
};

// The one-per-page kinds are never duplicated.
export const canDuplicate = (kind: string): boolean => !!blockType(kind) && blockType(kind)!.max !== 1;

export const TEXT = {
  hexRule: "Colors must be hex values like #2d5a27.",
  notOpaque: "The primary colour must be opaque: use #rgb or #rrggbb.",
  limit: (kind: string) => `A Page holds one ${blockType(kind)?.label ?? kind} block. This page has one already.`,
  unknownKind: "This block type is not known here.",
  invalid: "This block could not be read.",
} as const;

// The page's text for a refusal of the render engine's page operations.
export function refusalText(message: string): string {
  const [code, detail = ""] = message.split(/:\s*(.*)/s);
  switch (code) {
    case "page_theme_colour_not_hex": return TEXT.hexRule;
    case "theme_token_not_opaque": return TEXT.notOpaque;
    case "page_block_limit": return TEXT.limit(detail.trim());
    case "page_block_kind_unknown": return TEXT.unknownKind;
    default: return TEXT.invalid;
  }
}

// The kinds of File the whole front end labels, routes and creates by: one
// row per format, in the order they are offered.

export type Collaboration = "document" | "sheet" | "drawing" | "image" | "slides" | "page" | "none";

export interface FileKind {
  format: string;
  label: string;
  plural: string;
  defaultTitle: string;
  // The route prefix; the File opens at prefix + "/" + its id.
  route: string;
  order: number;
  collaboration: Collaboration;
  // Offered in the Desk's type filter.
  filterable: boolean;
  textBased: boolean;
  // Made from the Desk's "New file" menu.
  creatable: boolean;
  // Managed by the system: raw content is not edited.
  system: boolean;
}

type Row = [string, string, string, string, string, number, Collaboration, boolean, boolean];
const ROWS: Row[] = [
  ["markdown", "Note", "Notes", "Untitled", "/notes", 10, "document", false, true],
  ["sheet", "Sheet", "Sheets", "Untitled Sheet", "/sheets", 20, "sheet", true, false],
  ["drawing", "Canvas", "Canvases", "Untitled Canvas", "/drawings", 30, "drawing", true, false],
  ["image", "Image", "Images", "Untitled Image", "/images", 35, "image", true, false],
  ["video", "Video", "Videos", "Untitled Video", "/videos", 36, "none", true, false],
  ["reader", "Reader", "Reader", "Untitled Reader", "/reader", 40, "none", true, false],
  ["audio", "Audio", "Audio", "Untitled Audio", "/audio", 50, "none", true, false],
  ["docs", "Docs", "Docs", "Untitled Doc", "/docs", 60, "document", true, true],
  ["slides", "Slides", "Slides", "Untitled Slides", "/slides", 70, "slides", true, true],
  ["store", "Store", "Stores", "Untitled Store", "/stores", 80, "none", true, false],
  ["page", "Page", "Pages", "Untitled Page", "/pages", 90, "page", true, false],
  ["stream", "Script", "Scripts", "Untitled Script", "/streams", 120, "none", true, true],
  ["conversation", "Session", "Sessions", "New conversation", "/oru", 900, "none", false, false],
  ["project", "Project", "Projects", "New project", "/projects", 910, "none", false, false],
];
const NOT_CREATED = new Set(["video", "conversation", "project"]);
const SYSTEM_KINDS = new Set(["conversation", "project"]);

export const FILE_KINDS: readonly FileKind[] = ROWS.map(([format, label, plural, defaultTitle, route, order, collaboration, filterable, textBased]) => ({
  format, label, plural, defaultTitle, route, order, collaboration, filterable, textBased,
  creatable: !NOT_CREATED.has(format), system: SYSTEM_KINDS.has(format),
}));

const BY_FORMAT = new Map(FILE_KINDS.map((k) => [k.format, k]));

// The old rich-text format is read as Markdown.
export const normalFormat = (format: unknown): string => {
  const f = typeof format === "string" && format ? format : "markdown";
  return f === "richtext" ? "markdown" : f;
};

// An unknown format shows under its own name and opens as a note.
export function fileKind(format: unknown): FileKind {
  const f = normalFormat(format);
  return BY_FORMAT.get(f) ?? {
    format: f, label: f, plural: f, defaultTitle: `Untitled ${f}`, route: "/notes", order: 1000,
    collaboration: "none", filterable: false, textBased: false, creatable: false, system: false,
  };
}

export const filePath = (file: { id: unknown; format?: unknown }) => `${fileKind(file.format).route}/${encodeURIComponent(String(file.id))}`;

export const CREATABLE_KINDS = FILE_KINDS.filter((k) => k.creatable);
export const FILTERABLE_KINDS = FILE_KINDS.filter((k) => k.filterable);

const TEMPLATE_SUFFIX: Record<string, string> = {
  markdown: "-notes", sheet: "-sheets", docs: "-docs", slides: "-slides", drawing: "-canvas", page: "-pages", stream: "-streams",
};
// The templates sub-folder of a kind (the human profile's folder ids).
export const templatesFolderFor = (format: unknown) => `folder-system-templates${TEMPLATE_SUFFIX[normalFormat(format)] ?? ""}`;

// What a File is called where it is listed: its title, else the title its
// text gave it, else its kind's default title.
export function displayTitle(file: { title?: unknown; derivedTitle?: unknown; format?: unknown }): string {
  const t = typeof file.title === "string" ? file.title.trim() : "";
  if (t) return t;
  const d = typeof file.derivedTitle === "string" ? file.derivedTitle.trim() : "";
  return d || fileKind(file.format).defaultTitle;
}

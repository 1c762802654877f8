// The kinds of File the whole front end labels, routes and creates by: one
// per format, in the order they are offered. Core holds the kinds no area
// owns yet; an area brings its own (FeatureArea.fileKinds).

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
  // The suffix of the kind's templates sub-folder, if it has one of its own.
  templates?: string;
}

// What an area says of a kind it brings (FeatureArea.fileKinds): the rest
// takes the plain kind's value (no collaboration, offered in the type
// filter and in "New file", not text, not managed by the system).
export type FileKindDeclaration = Pick<FileKind, "format" | "label" | "plural" | "defaultTitle" | "route" | "order">
  & Partial<Omit<FileKind, "format" | "label" | "plural" | "defaultTitle" | "route" | "order">>;

export const declareFileKind = (k: FileKindDeclaration): FileKind => ({
  collaboration: "none", filterable: true, textBased: false, creatable: true, system: false, ...k,
});

// Core's kinds; an area's own come through the areas' assembly.
export const coreFileKinds: readonly FileKind[] = ([
  { format: "markdown", label: "Note", plural: "Notes", defaultTitle: "Untitled", route: "/notes", order: 10, collaboration: "document", filterable: false, textBased: true, templates: "-notes" },
  { format: "drawing", label: "Canvas", plural: "Canvases", defaultTitle: "Untitled Canvas", route: "/drawings", order: 30, collaboration: "drawing", templates: "-canvas" },
  { format: "image", label: "Image", plural: "Images", defaultTitle: "Untitled Image", route: "/images", order: 35, collaboration: "image" },
  { format: "video", label: "Video", plural: "Videos", defaultTitle: "Untitled Video", route: "/videos", order: 36, creatable: false },
  { format: "reader", label: "Reader", plural: "Reader", defaultTitle: "Untitled Reader", route: "/reader", order: 40 },
  { format: "audio", label: "Audio", plural: "Audio", defaultTitle: "Untitled Audio", route: "/audio", order: 50 },
  { format: "slides", label: "Slides", plural: "Slides", defaultTitle: "Untitled Slides", route: "/slides", order: 70, collaboration: "slides", textBased: true, templates: "-slides" },
  { format: "store", label: "Store", plural: "Stores", defaultTitle: "Untitled Store", route: "/stores", order: 80 },
  { format: "conversation", label: "Session", plural: "Sessions", defaultTitle: "New conversation", route: "/oru", order: 900, filterable: false, creatable: false, system: true },
  { format: "project", label: "Project", plural: "Projects", defaultTitle: "New project", route: "/projects", order: 910, filterable: false, creatable: false, system: true },
] satisfies FileKindDeclaration[]).map(declareFileKind);

let kinds: readonly FileKind[] = coreFileKinds;
let byFormat = new Map(kinds.map((k) => [k.format, k]));

// Adds the feature areas' kinds to core's, in place of those added before;
// a format declared twice is refused whole.
export function installFileKinds(added: readonly FileKind[]): void {
  const all = [...coreFileKinds, ...added];
  const formats = new Set<string>();
  for (const k of all) {
    if (formats.has(k.format)) throw new Error(`file kind '${k.format}' is declared twice`);
    formats.add(k.format);
  }
  kinds = all.sort((x, y) => x.order - y.order);
  byFormat = new Map(kinds.map((k) => [k.format, k]));
}

// Every kind, in the order they are offered.
export const fileKinds = (): readonly FileKind[] => kinds;

// The old rich-text format is read as Markdown.
export const normalFormat = (format: unknown): string => {
  const f = typeof format === "string" && format ? format : "markdown";
  return f === "richtext" ? "markdown" : f;
};

// An unknown format shows under its own name and opens as a note.
export function fileKind(format: unknown): FileKind {
  const f = normalFormat(format);
  return byFormat.get(f) ?? {
    format: f, label: f, plural: f, defaultTitle: `Untitled ${f}`, route: "/notes", order: 1000,
    collaboration: "none", filterable: false, textBased: false, creatable: false, system: false,
  };
}

export const filePath = (file: { id: unknown; format?: unknown }) => `${fileKind(file.format).route}/${encodeURIComponent(String(file.id))}`;

export const filterableKinds = () => kinds.filter((k) => k.filterable);

// The templates sub-folder of a kind (the human profile's folder ids).
export const templatesFolderFor = (format: unknown) => `folder-system-templates${fileKind(format).templates ?? ""}`;

// What a File is called where it is listed: its title, else the title its
// text gave it, else its kind's default title.
export function displayTitle(file: { title?: unknown; derivedTitle?: unknown; format?: unknown }): string {
  const t = typeof file.title === "string" ? file.title.trim() : "";
  if (t) return t;
  const d = typeof file.derivedTitle === "string" ? file.derivedTitle.trim() : "";
  return d || fileKind(file.format).defaultTitle;
}

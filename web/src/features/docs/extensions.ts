// The Doc editor's schema: the common rich-text nodes and marks, alignment,
// super- and subscript, tables, images, the manual page break and the
// keep-together flag that pagination reads.
import { Extension, Node, mergeAttributes, type Extensions } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import TextAlign from "@tiptap/extension-text-align";
import Superscript from "@tiptap/extension-superscript";
import Subscript from "@tiptap/extension-subscript";
import { TableKit } from "@tiptap/extension-table";
import Image from "@tiptap/extension-image";
import { liveExtensions, type LiveBinding } from "../../ui/editor/live";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    pageBreak: { setPageBreak: () => ReturnType };
    keepTogether: { toggleKeepTogether: () => ReturnType };
  }
}

export const PAGE_BREAK_CLASS = "fg-manual-page-break";

// A forced start of a new page; printing and the DOCX writer cut there too.
export const PageBreak = Node.create({
  name: "pageBreak",
  // Ahead of the horizontal rule, which would take a page break's <hr> too.
  priority: 1000,
  group: "block",
  atom: true,
  selectable: true,
  parseHTML: () => [{ tag: `div.${PAGE_BREAK_CLASS}` }, { tag: "hr.fg-manual-page-break" }, { tag: "div[data-page-break]" }],
  renderHTML: ({ HTMLAttributes }) => ["div", mergeAttributes(HTMLAttributes, { class: PAGE_BREAK_CLASS, "data-page-break": "", "aria-label": "Page break" })],
  addCommands() {
    return {
      setPageBreak: () => ({ chain }) => chain().insertContent([{ type: this.name }, { type: "paragraph" }]).run(),
    };
  },
  addKeyboardShortcuts() {
    return { "Mod-Enter": () => this.editor.commands.setPageBreak() };
  },
});

const KEEPABLE = ["paragraph", "heading", "blockquote", "table", "bulletList", "orderedList", "image"];

// Blocks so marked move whole to the next page rather than split.
export const KeepTogether = Extension.create({
  name: "keepTogether",
  addGlobalAttributes: () => [{
    types: KEEPABLE,
    attributes: {
      keepTogether: {
        default: false,
        parseHTML: (el) => el.hasAttribute("data-keep-together"),
        renderHTML: (attrs) => (attrs.keepTogether ? { "data-keep-together": "" } : {}),
      },
    },
  }],
  addCommands() {
    return {
      toggleKeepTogether: () => ({ editor, commands }) => {
        const type = KEEPABLE.find((t) => editor.isActive(t));
        if (!type) return false;
        return commands.updateAttributes(type, { keepTogether: !editor.getAttributes(type).keepTogether });
      },
    };
  },
});

// A shared Doc's editor edits the live document's fragment.
export const docExtensions = (live?: LiveBinding): Extensions => [
  StarterKit.configure({
    link: { openOnClick: false, autolink: true, protocols: ["http", "https", "mailto"] }, heading: { levels: [1, 2, 3] },
    ...(live ? { undoRedo: false } : {}),
  }),
  TextAlign.configure({ types: ["heading", "paragraph"], alignments: ["left", "center", "right", "justify"] }),
  Superscript,
  Subscript,
  TableKit.configure({ table: { resizable: false } }),
  Image.configure({ inline: false, allowBase64: true }),
  PageBreak,
  KeepTogether,
  ...liveExtensions(live),
];

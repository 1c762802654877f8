// What "Configure block" offers for each kind of block: its fields, in the
// order the form shows them.
export type Option = readonly [value: string, label: string];

export type Field =
  | { key: string; label: string; type: "text" | "textarea" | "url" | "time"; placeholder?: string }
  | { key: string; label: string; type: "number"; step?: number; min?: number }
  | { key: string; label: string; type: "checkbox" }
  | { key: string; label: string; type: "select"; options: readonly Option[] }
  | { key: string; label: string; type: "colour" }
  | { key: string; label: string; type: "list"; item: string; fields: readonly Field[] }
  | { key: string; label: string; type: "hours" }
  | { key: string; label: string; type: "tags" | "folder" | "formats" }
  | { key: string; label: string; type: "file"; format?: string };

export const LINK_KINDS: readonly Option[] = [
  ["instagram", "Instagram"], ["tiktok", "TikTok"], ["x", "X / Twitter"], ["facebook", "Facebook"], ["youtube", "YouTube"],
  ["website", "Website"], ["email", "Email"], ["phone", "Phone"], ["other", "Other"],
];
export const WEEKDAYS: readonly Option[] = [["sun", "Sun"], ["mon", "Mon"], ["tue", "Tue"], ["wed", "Wed"], ["thu", "Thu"], ["fri", "Fri"], ["sat", "Sat"]];
const ASPECTS: readonly Option[] = [["auto", "Auto"], ["wide", "Wide (16:9)"], ["square", "Square"], ["tall", "Tall (3:4)"]];

const linkList: Field = {
  key: "links", label: "Links", type: "list", item: "link",
  fields: [{ key: "kind", label: "Kind", type: "select", options: LINK_KINDS }, { key: "value", label: "URL or handle", type: "text" }],
};

export const CONFIGURE: Readonly<Record<string, readonly Field[]>> = {
  header: [
    { key: "name", label: "Name", type: "text" },
    { key: "icon", label: "Icon", type: "text", placeholder: "An emoji or an image address" },
    { key: "tagline", label: "Tagline", type: "text" },
    { key: "location", label: "Location for display", type: "text" },
    { key: "address", label: "Full address", type: "textarea" },
    linkList,
    { key: "hours", label: "Opening hours", type: "hours" },
  ],
  text: [
    { key: "content", label: "Content", type: "textarea" },
    { key: "style", label: "Style", type: "select", options: [["body", "Body"], ["callout", "Callout"], ["heading", "Heading"], ["muted", "Muted"], ["title", "Title"]] },
  ],
  inventory: [
    { key: "layout", label: "Layout", type: "select", options: [["grid", "Grid"], ["list", "List"]] },
    { key: "showPrices", label: "Show prices", type: "checkbox" },
    {
      key: "categories", label: "Categories", type: "list", item: "category",
      fields: [
        { key: "name", label: "Category name", type: "text" },
        {
          key: "items", label: "Items", type: "list", item: "item",
          fields: [
            { key: "name", label: "Name", type: "text" },
            { key: "price", label: "Price", type: "number", step: 0.01, min: 0 },
            { key: "description", label: "Description", type: "textarea" },
            { key: "image", label: "Image", type: "url" },
          ],
        },
      ],
    },
  ],
  schedule: [
    { key: "timeZone", label: "Time zone", type: "text", placeholder: "Europe/Berlin" },
    {
      key: "slots", label: "Time slots", type: "list", item: "time slot",
      fields: [
        { key: "day", label: "Day", type: "select", options: [["", "Every day"], ...WEEKDAYS] },
        { key: "start", label: "Starts", type: "time" },
        { key: "end", label: "Ends", type: "time" },
      ],
    },
    { key: "minimumOrder", label: "Minimum order", type: "number", step: 0.01, min: 0 },
    { key: "freeDeliveryAbove", label: "Free delivery above", type: "number", step: 0.01, min: 0 },
    { key: "pickupInstructions", label: "Pickup instructions", type: "textarea" },
  ],
  links: [linkList],
  gallery: [
    {
      key: "images", label: "Images", type: "list", item: "image",
      fields: [
        { key: "src", label: "Image", type: "url" }, { key: "alt", label: "Alt text", type: "text" },
        { key: "caption", label: "Caption", type: "text" }, { key: "link", label: "Link", type: "url" },
      ],
    },
    { key: "display", label: "Show as", type: "select", options: [["carousel", "Carousel"], ["columns", "Columns"]] },
    { key: "aspect", label: "Aspect ratio", type: "select", options: ASPECTS },
  ],
  faq: [{
    key: "items", label: "Questions", type: "list", item: "question",
    fields: [{ key: "question", label: "Question", type: "text" }, { key: "answer", label: "Answer", type: "textarea" }],
  }],
  image: [
    { key: "src", label: "Image", type: "url", placeholder: "An address or a media id" },
    { key: "alt", label: "Alt text", type: "text" },
    { key: "aspect", label: "Aspect ratio", type: "select", options: ASPECTS },
    { key: "link", label: "Link", type: "url" },
    { key: "title", label: "Title", type: "text" },
  ],
  action: [
    { key: "label", label: "Button text", type: "text" },
    { key: "action", label: "Action", type: "select", options: [["link", "Open link"], ["phone", "Phone call"], ["message", "Send message"]] },
    { key: "url", label: "URL", type: "url" },
    { key: "phone", label: "Phone number", type: "text" },
    { key: "message", label: "Message text", type: "textarea" },
    { key: "style", label: "Style", type: "select", options: [["primary", "Primary"], ["secondary", "Secondary"], ["outline", "Outline"]] },
  ],
  divider: [],
  tasks: [
    { key: "tagIds", label: "Tags (all must match)", type: "tags" },
    { key: "showCompleted", label: "Show completed", type: "checkbox" },
    { key: "limit", label: "At most", type: "number", step: 1, min: 1 },
  ],
  notes: [
    { key: "folderId", label: "Folder", type: "folder" },
    { key: "tagIds", label: "Tags (any)", type: "tags" },
    { key: "formats", label: "Formats (any)", type: "formats" },
    { key: "cards", label: "Display as cards", type: "checkbox" },
    { key: "limit", label: "At most", type: "number", step: 1, min: 1 },
  ],
  file: [
    { key: "fileId", label: "File", type: "file" },
    { key: "title", label: "Title override", type: "text" },
    { key: "display", label: "Display", type: "select", options: [["card", "Card"], ["inline", "Inline text"]] },
  ],
  stream: [{ key: "fileId", label: "Script", type: "file", format: "stream" }],
  form: [],
  theme: [
    { key: "palette", label: "Palette", type: "select", options: [["warm", "Warm"], ["cool", "Cool"], ["neutral", "Neutral"], ["dark", "Dark"]] },
    { key: "source", label: "Colours", type: "select", options: [["page", "This page’s own colors"], ["app", "Match the app theme"]] },
    { key: "primary", label: "Primary colour", type: "colour" },
    { key: "accent", label: "Accent colour", type: "colour" },
    { key: "background", label: "Background style", type: "select", options: [["plain", "Plain"], ["tinted", "Tinted with the primary colour"]] },
  ],
};

// A parsed book, whichever format it came from.
export interface BookMetadata {
  title: string;
  creator: string;
  language: string;
  identifier: string;
  publisher: string;
  date: string;
  description: string;
  coverImageId: string | null;
}

export interface SpineItem {
  id: string;
  href: string;
  content: string; // XHTML
  mediaType: string;
}

export interface TocEntry {
  label: string;
  href: string;
  spineIndex: number; // -1 when it names no chapter
  children: TocEntry[];
}

export interface Book {
  metadata: BookMetadata;
  spine: SpineItem[];
  toc: TocEntry[];
  // Archive paths of images and fonts, by their data: URLs.
  resources: Record<string, string>;
  stylesheets: string[];
}

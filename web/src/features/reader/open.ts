// The Readers open on this page's screen, so the assistant can read the page
// the user sees and move the place they read at: a screen registers itself
// while it is shown; the last one opened is the one in front.
export interface ReaderPlace {
  // From 1: a PDF's page, or a book's page in its chapter.
  page: number;
  pages: number;
  // From 1, for books.
  chapter?: number;
  chapters?: number;
  // The text the screen shows (a PDF's text is read by the engine instead).
  text?: string;
}

export interface ReaderGo {
  page?: number;
  chapter?: number;
  // Where the place starts, for a book: words of the chapter.
  text?: string;
}

export interface OpenReader {
  fileId: string;
  documentType: "pdf" | "epub" | "mobi";
  place(): ReaderPlace | null;
  // Shows the place and settles with the place shown.
  go(to: ReaderGo): Promise<ReaderPlace>;
}

const open: OpenReader[] = [];

export function registerOpenReader(reader: OpenReader): () => void {
  open.push(reader);
  return () => {
    const at = open.indexOf(reader);
    if (at >= 0) open.splice(at, 1);
  };
}

// The Reader in front, or the open one of a File.
export function openReader(fileId?: string): OpenReader | null {
  for (let i = open.length - 1; i >= 0; i--) if (fileId === undefined || open[i].fileId === fileId) return open[i];
  return null;
}

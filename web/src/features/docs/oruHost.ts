// The assistant's reading of a Doc: its stored document as the editor reads
// it, one line per block (what version history compares), headings marked.
import type { WorkspaceServices } from "../../core/workspace/services";
import { docLines, readStored } from "./storedForm";

export function docsHost(s: WorkspaceServices) {
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Doc is gone");
      const r = readStored(opened.file.content);
      if ("error" in r) throw new Error("the Doc's content cannot be read");
      return { text: docLines(r.state.doc) };
    },
  };
}

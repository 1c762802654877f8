// What the transfer benchmark runs, bundled for Node from the front end's
// own sources.
export { importObsidianVault } from "../../web/src/features/transfer/readers/markdown";
export { importTasksCSV } from "../../web/src/features/transfer/readers/csv";
export { notesPreview } from "../../web/src/features/transfer/preview";

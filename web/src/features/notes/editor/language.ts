// The Markdown language every text editor of the application shares.
export * from "../../../ui/editor/markdown";

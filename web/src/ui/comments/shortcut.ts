// ⌘⌥M (Ctrl+Alt+M off the Mac) comments on what the editor has selected.
// Read by its key position: Option+M types "µ" on a Mac keyboard.
export function isCommentShortcut(e: KeyboardEvent): boolean {
  return (e.metaKey || e.ctrlKey) && e.altKey && !e.shiftKey && (e.code === "KeyM" || e.key.toLowerCase() === "m");
}

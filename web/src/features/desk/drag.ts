// Dragging a File onto a folder moves it there: the row carries the File's
// id under its own type, so nothing else dropped on a folder moves a File.
export const FILE_DRAG_TYPE = "application/x-ferngrove-file";

export function startFileDrag(e: DragEvent, fileId: string): void {
  if (!e.dataTransfer) return;
  e.dataTransfer.setData(FILE_DRAG_TYPE, fileId);
  e.dataTransfer.effectAllowed = "move";
}

// Handlers for a drop target: it lights up while a File is over it and
// hands the File's id on when one is dropped.
export function folderDropTarget(onFile: (fileId: string) => void, setOver: (over: boolean) => void) {
  const carriesFile = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes(FILE_DRAG_TYPE);
  return {
    onDragOver(e: DragEvent) {
      if (!carriesFile(e)) return;
      e.preventDefault();
      e.dataTransfer!.dropEffect = "move";
      setOver(true);
    },
    onDragLeave() { setOver(false); },
    onDrop(e: DragEvent) {
      setOver(false);
      if (!carriesFile(e)) return;
      e.preventDefault();
      const id = e.dataTransfer!.getData(FILE_DRAG_TYPE);
      if (id) onFile(id);
    },
  };
}

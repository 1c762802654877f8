// The application-wide drop target: while files are dragged over the page
// it says where they go; a drop hands them to the import screen.
import { Show, createSignal, onCleanup, onMount } from "solid-js";
import { navigate, currentLocation } from "../../core/router/location";
import { handOff, readDataTransfer } from "./dropped";

const carriesFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes("Files");

export function DropOverlay() {
  const [over, setOver] = createSignal(false);
  let depth = 0;
  onMount(() => {
    const enter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth++;
      setOver(true);
    };
    const leave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setOver(false);
    };
    const dragover = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      // Editors that take dropped files themselves keep them.
      if ((e.target as Element | null)?.closest?.("[data-own-drop]")) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const drop = (e: DragEvent) => {
      depth = 0;
      setOver(false);
      if (!carriesFiles(e) || !e.dataTransfer || (e.target as Element | null)?.closest?.("[data-own-drop]")) return;
      e.preventDefault();
      const dt = e.dataTransfer;
      void readDataTransfer(dt).then((d) => {
        if (!d.files.length) return;
        handOff(d);
        if (currentLocation().path !== "/import") navigate("/import");
      });
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", dragover);
    window.addEventListener("drop", drop);
    onCleanup(() => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", dragover);
      window.removeEventListener("drop", drop);
    });
  });
  return (
    <Show when={over()}>
      <div class="transfer-drop" role="status" data-drop-target>
        <p>Drop to import into Ferngrove</p>
      </div>
    </Show>
  );
}

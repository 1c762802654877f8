// The keyboard shortcuts: the frame's, in the frame's order, and the keys
// the file views answer to.
import { For } from "solid-js";
import { useAssembly } from "../../core/areas";
import { FILE_SHORTCUTS, type Shortcut } from "../../core/router/shortcuts";
import { isNativeDesktop } from "../../platform/info";

const GROUPS: readonly { category: Shortcut["category"]; label: string }[] = [
  { category: "navigation", label: "Moving around" },
  { category: "scroll", label: "Scrolling" },
  { category: "creation", label: "Making things" },
  { category: "view", label: "The window" },
  { category: "file", label: "In a file" },
];

// "g t" reads as the keys one after another, "shift+g" as held together.
const keysOf = (keys: string) => (keys.includes("+") ? [keys.split("+").map((k) => (k === "shift" ? "Shift" : k.toUpperCase())).join("+")] : keys.split(" "));

export default function ShortcutsList() {
  const app = useAssembly();
  const all: Shortcut[] = [...(app?.shortcuts ?? []).filter((s) => !s.nativeDesktopOnly || isNativeDesktop()), ...FILE_SHORTCUTS];
  return (
    <section class="settings-section" aria-labelledby="shortcuts-title" data-shortcuts>
      <h2 id="shortcuts-title">Keyboard shortcuts</h2>
      <p>Type the keys one after another, outside a text field.</p>
      <For each={GROUPS.filter((g) => all.some((s) => s.category === g.category))}>{(g) => (
        <>
          <h3 class="settings-subhead">{g.label}</h3>
          <dl class="settings-shortcuts">
            <For each={all.filter((s) => s.category === g.category)}>{(s) => (
              <div data-shortcut={s.id}>
                <dt><For each={keysOf(s.keys)}>{(k) => <kbd>{k}</kbd>}</For></dt>
                <dd>{s.description}</dd>
              </div>
            )}</For>
          </dl>
        </>
      )}</For>
    </section>
  );
}

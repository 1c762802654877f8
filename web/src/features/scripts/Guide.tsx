// The script guide beside the editor: what `fg` offers and a first script.
import { For } from "solid-js";
import { FG_API } from "./api";

const EXAMPLE = `// Propose a task for every overdue one.
for (const t of fg.tasks) {
  if (!t.completed && t.due_date && t.due_date < fg.today) {
    fg.createTask(\`Follow up: \${t.title}\`, 3);
  }
}`;

export function Guide(props: { onClose(): void }) {
  return (
    <aside class="script-guide" aria-label="Script guide">
      <header>
        <h2>Script guide</h2>
        <button type="button" onClick={() => props.onClose()} aria-label="Close guide">Close</button>
      </header>
      <p>A script reads your tasks, notes and events and proposes changes. Nothing changes until you review and apply them. Run with Ctrl+Enter.</p>
      <pre class="script-guide-example">{EXAMPLE}</pre>
      <dl>
        <For each={FG_API}>
          {(m) => (
            <>
              <dt><code>fg.{m.name}</code> <span class="script-guide-sig">{m.signature}</span></dt>
              <dd>{m.info}</dd>
            </>
          )}
        </For>
      </dl>
    </aside>
  );
}

// A formatted bubble text as elements: links open outside the app and
// carry no referrer.
import { For, Match, Switch } from "solid-js";
import { formatMessage, type Inline } from "./format";

function Inlines(props: { items: Inline[] }) {
  return (
    <For each={props.items}>
      {(x) => (
        <Switch>
          <Match when={x.kind === "text" && x}>{(t) => t().text}</Match>
          <Match when={x.kind === "code" && x}>{(c) => <code>{c().text}</code>}</Match>
          <Match when={x.kind === "link" && x}>{(l) => <a href={l().href} target="_blank" rel="noopener noreferrer">{l().href}</a>}</Match>
          <Match when={x.kind === "bold" && x}>{(b) => <strong><Inlines items={b().children} /></strong>}</Match>
          <Match when={x.kind === "italic" && x}>{(b) => <em><Inlines items={b().children} /></em>}</Match>
          <Match when={x.kind === "strike" && x}>{(b) => <s><Inlines items={b().children} /></s>}</Match>
        </Switch>
      )}
    </For>
  );
}

export function Formatted(props: { text: string }) {
  return (
    <For each={formatMessage(props.text)}>
      {(block) => block.kind === "code"
        ? <pre class="connect-code" data-language={block.language ?? undefined}><code>{block.text}</code></pre>
        : <p><Inlines items={block.children} /></p>}
    </For>
  );
}

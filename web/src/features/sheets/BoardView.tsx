// A board view of a page: its rows as cards in lanes by a column's value.
import { For, Show, createMemo } from "solid-js";
import type { Column, Row, SheetView } from "./model";
import { AUTO_TITLE, boardLanes, boardSettings, cardTitleColumn, groupColumns } from "./views";

export function BoardView(props: {
  view: SheetView;
  columns: readonly Column[];
  rows: readonly Row[];
  // The row's number in the table (1-based).
  number: (row: Row) => number;
  text: (row: Row, column: Column) => string;
  disabled: boolean;
  onChange: (patch: Record<string, unknown>) => void;
  onOpen: (row: Row) => void;
}) {
  const settings = createMemo(() => boardSettings(props.view, props.columns));
  const group = () => props.columns.find((c) => c.id === settings().groupBy);
  const lanes = createMemo(() => boardLanes(props.rows, group(), props.text));
  const titleColumn = () => cardTitleColumn(props.columns, settings().titleColumnId);
  // A few of the row's other non-empty cells under the title.
  const details = (row: Row) => props.columns
    .filter((c) => c !== titleColumn() && c !== group())
    .map((c) => [c.name, props.text(row, c)] as const)
    .filter(([, t]) => t.trim() !== "")
    .slice(0, 3);

  return (
    <div class="sheet-board">
      <div class="sheet-chart-settings" role="group" aria-label="Board settings">
        <label><span>Group by</span>
          <select name="board-group" disabled={props.disabled} value={settings().groupBy ?? ""} onChange={(e) => props.onChange({ groupBy: e.currentTarget.value || null })}>
            <For each={groupColumns(props.columns)}>{(c) => <option value={c.id}>{c.name}</option>}</For>
          </select>
        </label>
        <label><span>Card title</span>
          <select name="board-title" disabled={props.disabled} value={settings().titleColumnId ?? ""} onChange={(e) => props.onChange({ titleColumnId: e.currentTarget.value || null })}>
            <option value="">{AUTO_TITLE}</option>
            <For each={props.columns}>{(c) => <option value={c.id}>{c.name}</option>}</For>
          </select>
        </label>
      </div>
      <Show when={props.rows.length} fallback={<p class="sheet-empty">No rows to show.</p>}>
        <div class="sheet-lanes">
          <For each={lanes()}>
            {(lane) => (
              <section class="sheet-lane" data-lane={lane.key} aria-label={`${lane.label}, ${lane.rows.length} ${lane.rows.length === 1 ? "card" : "cards"}`}>
                <h3><Show when={lane.color}><i class="sheet-swatch" style={{ background: lane.color }} /></Show><span>{lane.label}</span><small>{lane.rows.length}</small></h3>
                <ul>
                  <For each={lane.rows}>
                    {(row) => {
                      const title = () => { const c = titleColumn(); return (c ? props.text(row, c).trim() : "") || `Row ${props.number(row)}`; };
                      return (
                        <li>
                          <button type="button" class="sheet-card" data-row-id={row.id} onClick={() => props.onOpen(row)} title={`Show row ${props.number(row)} in the table`}>
                            <strong>{title()}</strong>
                            <For each={details(row)}>{([name, t]) => <span><small>{name}</small> {t}</span>}</For>
                          </button>
                        </li>
                      );
                    }}
                  </For>
                </ul>
              </section>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}

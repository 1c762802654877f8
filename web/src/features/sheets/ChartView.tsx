// A chart view of a page: its rows as categories, its number columns as
// series, drawn as SVG with the view's settings beside it.
import { For, Show, createMemo } from "solid-js";
import type { Column, Row, SheetView } from "./model";
import {
  CHART_TYPES, chartData, chartSettings, donutSlices, isValueColumn, linePath, niceTicks, type ChartSettings,
} from "./views";

const W = 640;
const H = 320;
const PAD = { left: 56, right: 16, top: 16, bottom: 48 };

export function ChartView(props: {
  view: SheetView;
  columns: readonly Column[];
  rows: readonly Row[];
  value: (row: Row, column: Column) => unknown;
  text: (row: Row, column: Column) => string;
  format: (n: number, column: Column) => string;
  disabled: boolean;
  onChange: (patch: Partial<ChartSettings> & Record<string, unknown>) => void;
}) {
  const settings = createMemo(() => chartSettings(props.view, props.columns));
  const data = createMemo(() => chartData(props.rows, props.columns, settings(), props.value, props.text));
  const valueColumns = () => props.columns.filter(isValueColumn);
  const textColumns = () => props.columns.filter((c) => !isValueColumn(c));
  const firstSeriesColumn = () => props.columns.find((c) => c.id === settings().valueColumnIds[0]);
  const fmt = (n: number) => { const c = firstSeriesColumn(); return c ? props.format(n, c) : String(n); };
  const toggleValue = (id: string, on: boolean) => {
    const now = settings().valueColumnIds;
    props.onChange({ valueColumnIds: on ? [...now.filter((x) => x !== id), id].sort((a, b) => order(a) - order(b)) : now.filter((x) => x !== id) });
  };
  const order = (id: string) => props.columns.findIndex((c) => c.id === id);
  const summary = () => {
    const d = data();
    if (!d.series.length) return "Chart without values";
    return `${CHART_TYPES.find(([t]) => t === settings().chartType)![1]} chart of ${d.series.map((s) => s.name).join(", ")} over ${d.labels.length} rows`;
  };

  return (
    <div class="sheet-chart" data-chart-type={settings().chartType}>
      <div class="sheet-chart-settings" role="group" aria-label="Chart settings">
        <label><span>Chart type</span>
          <select name="chart-type" disabled={props.disabled} value={settings().chartType} onChange={(e) => props.onChange({ chartType: e.currentTarget.value as ChartSettings["chartType"] })}>
            <For each={CHART_TYPES}>{([t, label]) => <option value={t}>{label}</option>}</For>
          </select>
        </label>
        <label><span>Labels</span>
          <select name="chart-labels" disabled={props.disabled} value={settings().labelColumnId ?? ""} onChange={(e) => props.onChange({ labelColumnId: e.currentTarget.value || null })}>
            <option value="">Row numbers</option>
            <For each={textColumns()}>{(c) => <option value={c.id}>{c.name}</option>}</For>
          </select>
        </label>
        <fieldset>
          <legend>Values</legend>
          <Show when={valueColumns().length} fallback={<small>Add a number or formula column to chart its values.</small>}>
            <For each={valueColumns()}>
              {(c) => (
                <label class="sheet-check"><input type="checkbox" name="chart-value" value={c.id} disabled={props.disabled}
                  checked={settings().valueColumnIds.includes(c.id)} onChange={(e) => toggleValue(c.id, e.currentTarget.checked)} /><span>{c.name}</span></label>
              )}
            </For>
          </Show>
        </fieldset>
        <Show when={settings().chartType !== "donut"}>
          <label class="sheet-check"><input type="checkbox" name="chart-grid" disabled={props.disabled} checked={settings().gridLines}
            onChange={(e) => props.onChange({ gridLines: e.currentTarget.checked })} /><span>Grid lines</span></label>
        </Show>
        <Show when={settings().chartType !== "donut" && settings().valueColumnIds.length > 1}>
          <label class="sheet-check"><input type="checkbox" name="chart-stacked" disabled={props.disabled} checked={settings().stacked}
            onChange={(e) => props.onChange({ stacked: e.currentTarget.checked })} /><span>Stacked</span></label>
        </Show>
        <Show when={settings().chartType === "line"}>
          <label class="sheet-check"><input type="checkbox" name="chart-fill" disabled={props.disabled} checked={settings().fillArea}
            onChange={(e) => props.onChange({ fillArea: e.currentTarget.checked })} /><span>Fill area</span></label>
          <label class="sheet-check"><input type="checkbox" name="chart-smooth" disabled={props.disabled} checked={settings().smooth}
            onChange={(e) => props.onChange({ smooth: e.currentTarget.checked })} /><span>Smooth curves</span></label>
        </Show>
      </div>
      <figure class="sheet-chart-figure">
        <Show when={data().series.length && data().labels.length} fallback={
          <p class="sheet-empty">{data().labels.length ? "Choose a column of values to draw." : "No rows to chart."}</p>
        }>
          <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label={summary()} class="sheet-chart-svg">
            <Show when={settings().chartType === "donut"} fallback={<Axes data={data()} settings={settings()} format={fmt} />}>
              <Donut data={data()} />
            </Show>
          </svg>
          <figcaption class="sheet-chart-legend">
            <Show when={settings().chartType === "donut"} fallback={
              <For each={data().series}>{(s, i) => <span data-series={s.columnId}><i class={`sheet-swatch sheet-series-${i() % 6}`} />{s.name}</span>}</For>
            }>
              <For each={donutSlices(data().series[0].values)}>{(x) => <span><i class={`sheet-swatch sheet-series-${x.index % 6}`} />{data().labels[x.index]}</span>}</For>
            </Show>
          </figcaption>
        </Show>
      </figure>
    </div>
  );
}

function Axes(props: { data: ReturnType<typeof chartData>; settings: ChartSettings; format: (n: number) => string }) {
  const ticks = createMemo(() => niceTicks(props.data.min, props.data.max));
  const lo = () => ticks()[0];
  const hi = () => ticks()[ticks().length - 1];
  const plotW = W - PAD.left - PAD.right;
  const plotH = H - PAD.top - PAD.bottom;
  const y = (v: number) => PAD.top + plotH - ((v - lo()) / (hi() - lo() || 1)) * plotH;
  const n = () => props.data.labels.length;
  const band = () => plotW / n();
  const cx = (i: number) => PAD.left + band() * (i + 0.5);
  const stacked = () => props.settings.stacked && props.data.series.length > 1;
  // Each series' base and top per category: stacked series rest on the
  // sum of those before them of the same sign.
  const spans = createMemo(() => {
    const up = new Array<number>(n()).fill(0);
    const down = new Array<number>(n()).fill(0);
    return props.data.series.map((s) => s.values.map((v, i) => {
      if (v === null) return null;
      if (!stacked()) return [0, v] as [number, number];
      const base = v >= 0 ? up[i] : down[i];
      if (v >= 0) up[i] += v; else down[i] += v;
      return [base, base + v] as [number, number];
    }));
  });
  const every = () => Math.max(1, Math.ceil(n() / 12));
  return (
    <g>
      <For each={ticks()}>
        {(t) => (
          <g>
            <Show when={props.settings.gridLines}><line class="sheet-chart-grid" x1={PAD.left} x2={W - PAD.right} y1={y(t)} y2={y(t)} /></Show>
            <text class="sheet-chart-tick" x={PAD.left - 6} y={y(t)} text-anchor="end" dominant-baseline="middle">{props.format(t)}</text>
          </g>
        )}
      </For>
      <line class="sheet-chart-axis" x1={PAD.left} x2={W - PAD.right} y1={y(0)} y2={y(0)} />
      <For each={props.data.labels}>
        {(l, i) => (
          <Show when={i() % every() === 0}>
            <text class="sheet-chart-tick" x={cx(i())} y={H - PAD.bottom + 16} text-anchor="middle">{l.length > 12 ? `${l.slice(0, 11)}…` : l}</text>
          </Show>
        )}
      </For>
      <Show when={props.settings.chartType === "bar"} fallback={
        <For each={spans()}>
          {(s, k) => {
            const top = () => s.map((p, i) => (p ? [cx(i), y(p[1])] as [number, number] : null));
            const base = () => s.map((p, i) => (p ? [cx(i), y(p[0])] as [number, number] : null));
            const smooth = () => props.settings.smooth;
            const filled = () => props.settings.chartType === "area" || props.settings.fillArea;
            const area = () => {
              const pts = top().filter((p): p is [number, number] => !!p);
              const bottom = base().filter((p): p is [number, number] => !!p).reverse();
              if (pts.length < 2) return "";
              return `${linePath(pts, smooth())}L${bottom.map((p) => `${p[0].toFixed(2)},${p[1].toFixed(2)}`).join("L")}Z`;
            };
            return (
              <g class={`sheet-series-${k() % 6}`} data-series={props.data.series[k()].columnId}>
                <Show when={filled()}><path class="sheet-chart-area" d={area()} /></Show>
                <path class="sheet-chart-line" d={linePath(top(), smooth())} />
                <For each={top()}>{(p, i) => <Show when={p}>{(q) => <circle class="sheet-chart-point" cx={q()[0]} cy={q()[1]} r={3}><title>{`${props.data.labels[i()]}: ${props.format(props.data.series[k()].values[i()]!)}`}</title></circle>}</Show>}</For>
              </g>
            );
          }}
        </For>
      }>
        <For each={spans()}>
          {(s, k) => {
            const count = () => (stacked() ? 1 : props.data.series.length);
            const width = () => Math.max(1, (band() * 0.8) / count());
            const x = (i: number) => PAD.left + band() * i + band() * 0.1 + (stacked() ? 0 : k() * width());
            return (
              <g class={`sheet-series-${k() % 6}`} data-series={props.data.series[k()].columnId}>
                <For each={s}>
                  {(p, i) => (
                    <Show when={p}>
                      {(q) => (
                        <rect class="sheet-chart-bar" x={x(i())} width={width()} y={Math.min(y(q()[0]), y(q()[1]))} height={Math.abs(y(q()[1]) - y(q()[0]))}>
                          <title>{`${props.data.labels[i()]}: ${props.format(props.data.series[k()].values[i()]!)}`}</title>
                        </rect>
                      )}
                    </Show>
                  )}
                </For>
              </g>
            );
          }}
        </For>
      </Show>
    </g>
  );
}

function Donut(props: { data: ReturnType<typeof chartData> }) {
  const slices = createMemo(() => donutSlices(props.data.series[0].values));
  const [cx, cy, r, inner] = [W / 2, H / 2, H / 2 - 16, H / 4 - 8];
  const at = (a: number, rad: number) => [cx + rad * Math.sin(a), cy - rad * Math.cos(a)].map((v) => v.toFixed(2)).join(",");
  const arc = (s: { start: number; end: number }) => {
    // A whole circle as two halves: an arc cannot start where it ends.
    const end = s.end - s.start >= 2 * Math.PI - 1e-9 ? s.start + 2 * Math.PI - 1e-4 : s.end;
    const large = end - s.start > Math.PI ? 1 : 0;
    return `M${at(s.start, r)}A${r},${r} 0 ${large} 1 ${at(end, r)}L${at(end, inner)}A${inner},${inner} 0 ${large} 0 ${at(s.start, inner)}Z`;
  };
  return (
    <Show when={slices().length} fallback={<text class="sheet-chart-tick" x={cx} y={cy} text-anchor="middle">No positive values to draw.</text>}>
      <For each={slices()}>
        {(s) => (
          <path class={`sheet-chart-slice sheet-series-${s.index % 6}`} d={arc(s)} data-row={s.index}>
            <title>{`${props.data.labels[s.index]}: ${Math.round(s.share * 1000) / 10}%`}</title>
          </path>
        )}
      </For>
    </Show>
  );
}

// The month grid and the week and day time grids.
import { For, Show, createMemo } from "solid-js";
import { addDays, weekdayOf } from "../../core/planning/days";
import { isoWeek, layoutTimed, monthWeeks } from "./grid";
import { byStart, dayDots, onDay, type CalendarData, type CalendarItem } from "./data";

const WEEKDAY = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const HOUR_PX = 48;

export interface GridProps {
  data: CalendarData;
  selected: string;
  today: string;
  weekStartsOn: 0 | 1;
  showWeekNumbers: boolean;
  timeFormat: "12h" | "24h";
  select(day: string): void;
  create(day: string, hour?: number): void;
  open(item: CalendarItem): void;
  // Moves an event's occurrence by whole days or minutes (drags).
  move(item: CalendarItem, days: number, minutes: number): void;
}

export function clockText(minutes: number, format: "12h" | "24h"): string {
  const h = Math.floor(minutes / 60) % 24, m = minutes % 60;
  if (format === "24h") return `${String(h).padStart(2, "0")}:${String(m).padStart(2, "0")}`;
  return `${h % 12 || 12}${m ? `:${String(m).padStart(2, "0")}` : ""} ${h < 12 ? "AM" : "PM"}`;
}

function Chip(props: { item: CalendarItem; format: "12h" | "24h"; open(i: CalendarItem): void }) {
  return (
    <button type="button" class="cal-chip" draggable={!!props.item.occurrence}
      onDragStart={(e) => e.dataTransfer?.setData("application/x-fg-calendar-item", props.item.id)} classList={{ "cal-chip-layer": !props.item.occurrence, "cal-chip-allday": props.item.allDay }}
      style={{ "--chip": props.item.color }} data-item-id={props.item.id} title={props.item.title}
      onClick={(e) => { e.stopPropagation(); props.open(props.item); }}>
      <Show when={!props.item.allDay}><span class="cal-chip-time">{clockText(props.item.minutes, props.format)}</span></Show>
      <span class="cal-chip-title">{props.item.title}</span>
    </button>
  );
}

export function MonthGrid(props: GridProps) {
  // Cells stay while the selection moves within the month and while the
  // month's data is read again (keeping focus): the weeks are made anew only
  // when the month or the first weekday changes, not whenever the props
  // object around them does.
  const month = createMemo(() => props.selected.slice(0, 7));
  const weekStart = createMemo(() => props.weekStartsOn);
  const weeks = createMemo(() => monthWeeks(`${month()}-01`, weekStart()));
  const heads = () => Array.from({ length: 7 }, (_, i) => WEEKDAY[(i + props.weekStartsOn) % 7]);
  return (
    <div class="cal-month" role="grid" aria-label="Month" classList={{ "cal-with-weeks": props.showWeekNumbers }}>
      <div class="cal-month-row cal-month-head" role="row">
        <Show when={props.showWeekNumbers}><span class="cal-weekno" aria-hidden="true" /></Show>
        <For each={heads()}>{(h) => <span role="columnheader" class="cal-head">{h}</span>}</For>
      </div>
      <For each={weeks()}>
        {(week) => (
          <div class="cal-month-row" role="row">
            <Show when={props.showWeekNumbers}><span class="cal-weekno" title="Week number">{isoWeek(week[0])}</span></Show>
            <For each={week}>
              {(day) => {
                const items = () => onDay(props.data.items, day).sort(byStart);
                return (
                  <div role="gridcell" class="cal-day" tabindex={day === props.selected ? 0 : -1} data-day={day}
                    aria-selected={day === props.selected} aria-label={new Date(`${day}T12:00:00`).toDateString()}
                    classList={{ "cal-other": day.slice(0, 7) !== month(), "cal-today": day === props.today, "cal-selected": day === props.selected,
                      "cal-weekend": [0, 6].includes(weekdayOf(day)) }}
                    onClick={() => props.select(day)} onDblClick={() => props.create(day)}
                    onDragOver={(e) => { if (e.dataTransfer?.types.includes("application/x-fg-calendar-item")) e.preventDefault(); }}
                    onDrop={(e) => {
                      const id = e.dataTransfer?.getData("application/x-fg-calendar-item");
                      const item = props.data.items.find((i) => i.id === id);
                      if (!item) return;
                      e.preventDefault();
                      const shift = Math.round((Date.parse(day) - Date.parse(item.startDay)) / 86_400_000);
                      if (shift) props.move(item, shift, 0);
                    }}
                    onKeyDown={(e) => {
                      const move = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }[e.key];
                      if (e.key === "Enter") props.create(day);
                      else if (move) {
                        e.preventDefault();
                        e.stopPropagation();
                        const next = addDays(day, move);
                        props.select(next);
                        setTimeout(() => (document.querySelector(`.cal-day[data-day="${next}"]`) as HTMLElement | null)?.focus(), 0);
                      } else return;
                    }}>
                    <div class="cal-day-top">
                      <span class="cal-day-num">{Number(day.slice(8))}</span>
                      <span class="cal-dots" aria-hidden="true">
                        <For each={dayDots(props.data.items, props.data.phases, props.data.noteDays, day)}>{(c) => <i style={{ background: c }} />}</For>
                      </span>
                    </div>
                    <For each={items().slice(0, 3)}>{(i) => <Chip item={i} format={props.timeFormat} open={props.open} />}</For>
                    <Show when={items().length > 3}><span class="cal-more">+{items().length - 3} more</span></Show>
                  </div>
                );
              }}
            </For>
          </div>
        )}
      </For>
    </div>
  );
}

export function TimeGrid(props: GridProps & { days: string[] }) {
  const hours = Array.from({ length: 24 }, (_, h) => h);
  // A block dragged up or down moves by quarter hours, sideways by days;
  // a press without movement is a click.
  let dragged = false;
  const startDrag = (e: PointerEvent, item: CalendarItem, day: string) => {
    if (!item.occurrence || e.button !== 0) return;
    const y0 = e.clientY, x0 = e.clientX;
    dragged = false;
    const moveListener = (m: PointerEvent) => { if (Math.abs(m.clientY - y0) > 6 || Math.abs(m.clientX - x0) > 6) dragged = true; };
    const up = (u: PointerEvent) => {
      window.removeEventListener("pointermove", moveListener);
      window.removeEventListener("pointerup", up);
      if (!dragged) return;
      const minutes = Math.round(((u.clientY - y0) / HOUR_PX) * 4) * 15;
      const column = (document.elementFromPoint(u.clientX, u.clientY) as HTMLElement | null)?.closest?.("[data-column]") as HTMLElement | null;
      const target = column?.dataset.column ?? day;
      const days = Math.round((Date.parse(target) - Date.parse(day)) / 86_400_000);
      if (minutes || days) props.move(item, days, minutes);
    };
    window.addEventListener("pointermove", moveListener);
    window.addEventListener("pointerup", up);
  };
  let scroller: HTMLDivElement | undefined;
  queueMicrotask(() => scroller?.scrollTo?.({ top: 7 * HOUR_PX }));
  return (
    <div class="cal-time" style={{ "--days": props.days.length }}>
      <div class="cal-time-head">
        <span class="cal-gutter" />
        <For each={props.days}>
          {(day) => (
            <button type="button" class="cal-time-day" classList={{ "cal-today": day === props.today }} data-day={day} onClick={() => props.select(day)}>
              {WEEKDAY[weekdayOf(day)]} {Number(day.slice(8))}
            </button>
          )}
        </For>
      </div>
      <div class="cal-allday-row">
        <span class="cal-gutter">all-day</span>
        <For each={props.days}>
          {(day) => <div class="cal-allday-cell" data-allday={day}>
            <For each={onDay(props.data.items, day).filter((i) => i.allDay)}>{(i) => <Chip item={i} format={props.timeFormat} open={props.open} />}</For>
          </div>}
        </For>
      </div>
      <div class="cal-time-body" ref={scroller}>
        <div class="cal-hours">
          <For each={hours}>{(h) => <span class="cal-hour-label" style={{ height: `${HOUR_PX}px` }}>{h ? clockText(h * 60, props.timeFormat) : ""}</span>}</For>
        </div>
        <For each={props.days}>
          {(day) => {
            const placed = () => layoutTimed(onDay(props.data.items, day).filter((i) => !i.allDay), (i) => {
              const start = i.startDay < day ? 0 : i.minutes;
              const end = i.endDay > day ? 24 * 60 : i.minutes + i.duration;
              return { start, end: Math.min(24 * 60, end) };
            });
            return (
              <div class="cal-column" data-column={day} style={{ height: `${24 * HOUR_PX}px` }}
                onClick={(e) => {
                  const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
                  props.create(day, Math.floor((e.clientY - rect.top) / HOUR_PX));
                }}>
                <For each={hours}>{() => <div class="cal-slot" style={{ height: `${HOUR_PX}px` }} />}</For>
                <For each={placed()}>
                  {(p) => (
                    <button type="button" class="cal-block" data-item-id={p.item.id}
                      onPointerDown={(e) => startDrag(e, p.item, day)} style={{
                      "--chip": p.item.color, top: `${(p.top / 60) * HOUR_PX}px`, height: `${Math.max(18, (p.height / 60) * HOUR_PX)}px`,
                      left: `${(p.column / p.columns) * 100}%`, width: `${100 / p.columns}%`,
                    }} onClick={(e) => { e.stopPropagation(); if (!dragged) props.open(p.item); dragged = false; }}>
                      <span class="cal-chip-time">{clockText(p.item.minutes, props.timeFormat)}</span> {p.item.title}
                    </button>
                  )}
                </For>
              </div>
            );
          }}
        </For>
      </div>
    </div>
  );
}

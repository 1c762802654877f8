// One slide drawn at a scale: its background, text boxes, shapes, images
// and diagrams. The editor, the thumbnails and the presentation all show
// slides through this.
import { For, Match, Show, Switch, createMemo, createResource, type JSX } from "solid-js";
import { diagramMessage, render } from "../../core/render";
import { LEVEL_SIZES, type Deck, type Slide, type SlideElement } from "./deck";

export const NO_PREVIEW = "Fix the source to see a preview";

export interface SlideMedia {
  url(src: string): Promise<string | null>;
}

export function DiagramView(props: { source: string; dark?: boolean }) {
  const result = createMemo(() => render.mermaidSvg(props.source, { fill: "#eef2ff", stroke: "#4c5b9a", text: "#1f2328", line: "#5a6270" }));
  return (
    <Show when={result().ok ? (result() as { value: string }).value : null} fallback={
      <div class="slide-diagram-error" role="status"><strong>{NO_PREVIEW}</strong><span>{diagramMessage(result(), true)}</span></div>}>
      {(svg) => <img class="slide-diagram" alt="Diagram" draggable={false} src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg())}`} />}
    </Show>
  );
}

function ImageView(props: { src: string; media: SlideMedia }) {
  const [url] = createResource(() => props.src, (src) => props.media.url(src));
  return <Show when={url()} fallback={<div class="slide-image-missing">Image</div>}>{(u) => <img class="slide-image" alt="" draggable={false} src={u()} />}</Show>;
}

export function elementStyle(el: SlideElement, slide: Slide): JSX.CSSProperties {
  return {
    left: `${el.x}px`, top: `${el.y}px`, width: `${el.w}px`, height: `${el.h}px`,
    transform: el.rotation ? `rotate(${el.rotation}deg)` : undefined, opacity: String(el.opacity ?? 1),
    background: el.kind === "shape" || el.kind === "text" ? el.fill ?? undefined : undefined,
    border: el.stroke && el.strokeWidth ? `${el.strokeWidth}px solid ${el.stroke}` : undefined,
    "border-radius": el.kind === "shape" && el.shape === "ellipse" ? "50%" : `${el.radius ?? 0}px`,
    "justify-content": el.kind === "text" ? ({ top: "flex-start", middle: "center", bottom: "flex-end" } as const)[slide.verticalAlign] : undefined,
  };
}

export function textStyle(el: SlideElement): JSX.CSSProperties {
  const deco = [el.underline ? "underline" : "", el.strike ? "line-through" : ""].filter(Boolean).join(" ");
  return {
    "font-size": `${LEVEL_SIZES[el.level ?? 0]}px`, "font-weight": el.bold || (el.level ?? 0) > 0 ? "700" : "400",
    "font-style": el.italic ? "italic" : "normal", "text-decoration": deco || "none", "text-align": el.align ?? "left", color: el.color ?? "#1f2328",
  };
}

export function ElementView(props: { el: SlideElement; slide: Slide; media: SlideMedia; children?: JSX.Element; attrs?: JSX.HTMLAttributes<HTMLDivElement> }) {
  return (
    <div class="slide-el" data-kind={props.el.kind} data-el={props.el.id} style={elementStyle(props.el, props.slide)} {...props.attrs}>
      <Switch>
        <Match when={props.el.kind === "text"}><div class="slide-text" role={(props.el.level ?? 0) > 0 ? "heading" : undefined}
          aria-level={(props.el.level ?? 0) > 0 ? props.el.level : undefined} style={textStyle(props.el)}>{props.el.text}</div></Match>
        <Match when={props.el.kind === "image" && props.el.src}><ImageView src={props.el.src!} media={props.media} /></Match>
        <Match when={props.el.kind === "diagram"}><DiagramView source={props.el.source ?? ""} /></Match>
      </Switch>
      {props.children}
    </div>
  );
}

// The slide at `scale`, its elements positioned in the deck's pixels.
export function SlideContent(props: { deck: Deck; slide: Slide; scale: number; media: SlideMedia; hidden?: ReadonlySet<string>; class?: string }) {
  return (
    <div class={`slide-frame ${props.class ?? ""}`} style={{ width: `${props.deck.width * props.scale}px`, height: `${props.deck.height * props.scale}px` }}>
      <div class="slide-canvas" style={{ width: `${props.deck.width}px`, height: `${props.deck.height}px`, transform: `scale(${props.scale})`, background: props.slide.background }}>
        <For each={props.slide.elements}>
          {(el) => <ElementView el={el} slide={props.slide} media={props.media} attrs={{ style: { ...elementStyle(el, props.slide), visibility: props.hidden?.has(el.id) ? "hidden" : undefined } }} />}
        </For>
      </div>
    </div>
  );
}

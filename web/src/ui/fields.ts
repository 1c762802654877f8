// A text field that shows a signal's text. A plain value binding writes the
// field's own text back into it on every keystroke; each write moves its
// caret and resets the window's input method, which drops the keys still
// on their way when the page is busy (the last letters of an address typed
// while the page settles). The field is written only when the signal holds
// something else than the field, as when the form clears or fills it.
import { createRenderEffect } from "solid-js";

type Field = HTMLInputElement | HTMLTextAreaElement;

export function showsText(text: () => string, ref?: (el: Field) => void): (el: Field) => void {
  return (el) => {
    ref?.(el);
    createRenderEffect(() => {
      const v = text();
      if (el.value !== v) el.value = v;
    });
  };
}

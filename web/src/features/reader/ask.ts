// "Ask Oru about this page": the text of the page shown, as the reader sees
// it (white space collapsed, at most 12,000 characters), handed to Oru as a
// new conversation's draft under a line that says where it is from; the
// user adds the question and sends it.
import { ORU_ASK_EVENT } from "../../core/events";
import { pageTextFor } from "./layout";

export const ASK_TEXT = {
  button: "Ask Oru about this page",
  noText: "This page has no text to ask about.",
  failed: "The text of this page could not be read.",
  intro: (title: string, where: string) => `About ${where} of “${title}”:`,
} as const;

export function askDraft(title: string, where: string, raw: string): string | null {
  const text = pageTextFor(raw);
  return text ? `${ASK_TEXT.intro(title, where)}\n\n> ${text}\n\n` : null;
}

export function askAboutPage(title: string, where: string, raw: string): boolean {
  const text = askDraft(title, where, raw);
  if (text) window.dispatchEvent(new CustomEvent(ORU_ASK_EVENT, { detail: { text } }));
  return !!text;
}

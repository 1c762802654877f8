// For the front end's tests, which build these fixtures too.
export function textPdf(options: { pages: string[][]; title?: string; author?: string; encrypt?: boolean }): Uint8Array;
export const SAMPLE: { title: string; pages: string[][] };

// The chapter frame's own document: two style slots, the chapter's place and
// the frame's script, loaded from the application (the only script the
// frame's policy allows; inline ones are refused).
export function frameDocument(script: string, language: string): string {
  const lang = /^[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8})*$/.test(language) ? language : "en";
  const src = script.replace(/[&"<>]/g, (c) => `&#${c.charCodeAt(0)};`);
  return `<!doctype html><html lang="${lang}"><head><meta charset="utf-8"><style id="fg-layout"></style><style id="fg-book"></style></head>` +
    `<body><div id="fg-view"><div id="fg-chapter"></div></div><script src="${src}"></script></body></html>`;
}

// A Response made in script has no URL of its own and says it was not
// redirected: give it those of the response it stands for, also on its
// clones, so callers reading `url` or `redirected` see what a browser's
// fetch would show.
export function keepResponseIdentity(r: Response, url: string, redirected: boolean): void {
  Object.defineProperty(r, "url", { value: url });
  Object.defineProperty(r, "redirected", { value: redirected });
  const clone = r.clone.bind(r);
  Object.defineProperty(r, "clone", { value: () => { const c = clone(); keepResponseIdentity(c, url, redirected); return c; } });
}

// A load made on first use and shared by every caller after it; a load that
// failed is tried again on the next call.
export function once<T>(make: () => Promise<T>): () => Promise<T> {
  let p: Promise<T> | undefined;
  return () => {
    if (!p) {
      p = make();
      p.catch(() => { p = undefined; });
    }
    return p;
  };
}

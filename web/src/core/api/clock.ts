// The service's clock as this page sees it: the offset between the service's
// Date header and the local clock, so that expiry times issued by the
// service are compared in the service's time. A local clock minutes off
// would otherwise see every token as expired (and refresh before each
// request) or never expired.
let offsetMs = 0;

// Date has a resolution of one second; the answer left the service some time
// before it arrived, so an offset under a second is noise.
export function noteServiceDate(dateHeader: string | null | undefined, receivedAt = Date.now()): void {
  if (!dateHeader) return;
  const at = Date.parse(dateHeader);
  if (!Number.isFinite(at)) return;
  const offset = at - receivedAt;
  offsetMs = Math.abs(offset) < 1_000 ? 0 : offset;
}

export function serviceNow(): number {
  return Date.now() + offsetMs;
}

export function serviceClockOffsetMs(): number {
  return offsetMs;
}

export function resetServiceClock(): void {
  offsetMs = 0;
}

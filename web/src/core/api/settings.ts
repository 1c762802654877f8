// Origins of this deployment. The service origin can be overridden per
// device through local storage (for self-hosted or staging services).
import { readLocal, removeLocal, writeLocal } from "../../platform/storage";
import { SYNC_URL_KEY } from "../storage/keys";

export const PRODUCTION_SERVICE_ORIGIN = "https://api.ferngrove.app";
export const ACCOUNT_WEB_ORIGIN = "https://account.ferngrove.app";
export const PUBLIC_SITE_ORIGIN = "https://ferngrove.app";

const stripSlashes = (s: string) => s.replace(/\/+$/, "");

export function serviceOrigin(): string {
  const override = readLocal(SYNC_URL_KEY);
  return stripSlashes(override !== null && override !== "" ? override : PRODUCTION_SERVICE_ORIGIN);
}

export function setServiceOrigin(value: string | null): void {
  const v = (value ?? "").trim();
  if (v === "") removeLocal(SYNC_URL_KEY);
  else writeLocal(SYNC_URL_KEY, stripSlashes(v));
}

// Where the front end is served for browsers: the public site, or a
// self-hosted service's own origin, which serves the front end beside its
// API. Links meant for someone else's browser (a call room) use it, since
// the desktop window's own origin opens nowhere else.
export function webAppOrigin(): string {
  const override = readLocal(SYNC_URL_KEY);
  return override !== null && override !== "" ? stripSlashes(override) : PUBLIC_SITE_ORIGIN;
}

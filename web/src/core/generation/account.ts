// Account requests the admission screens make under the session.
import { LIFECYCLE_REQUESTS_PATH } from "./admission";
import { sessionJson } from "./request";

export async function cancelLifecycleRequest(id: string): Promise<void> {
  await sessionJson(`${LIFECYCLE_REQUESTS_PATH}/${encodeURIComponent(id)}/cancel`, { method: "POST", body: {} });
}

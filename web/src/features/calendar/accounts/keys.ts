// Session storage of a calendar authorization in progress: its state (the
// PKCE code verifier's name is core's).
export { OAUTH_CODE_VERIFIER_KEY as OAUTH_VERIFIER_KEY } from "../../../core/storage/keys";
export const OAUTH_STATE_KEY = "fg:calendar-oauth-v2";

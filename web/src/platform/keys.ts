// The storage names the platform layer itself reads and writes. They are
// listed again, with every other name, in core/storage/keys.ts, which
// re-exports these so that there is one place to look a name up.
export const LABS_KEY = "fg:labs";
export const NATIVE_AUTH_DELIVERY_KEY = "fg_native_auth_delivery";
export const CHUNK_RELOAD_COUNT_KEY = "fg:chunk-reload-count";
export const SPEECH_MODEL_KEY = "ferngrove_speech_model";
export const SPEECH_MODEL_BASE_URL_KEY = "ferngrove_speech_model_base_url";
export const SPEECH_MODEL_DIGESTS_KEY = "ferngrove_speech_model_digests";
export const BIOMETRIC_ENABLED_KEY = "ferngrove_biometric_enabled";

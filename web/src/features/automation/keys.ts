// What the test mounts keep in local storage.
export const VOICE_TEXT_KEY = "fg:automation:voice-text";
export const VIDEO_FILE_KEY = "fg:automation:video-file";
export const VIDEO_BYTES_KEY = "fg:automation:video-bytes";

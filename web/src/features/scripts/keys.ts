// The Script screen's local-storage name: the guide was closed.
export const GUIDE_DISMISSED_KEY = "fg.stream.guideDismissed";

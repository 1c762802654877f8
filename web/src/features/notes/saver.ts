// The note saver lives in core so that every screen showing a note (the
// daily page on Today too) saves by the same rules.
export * from "../../core/workspace/saver";

// What a failure to start the camera says.
export const CAMERA_DENIED = "Camera permission was denied. Please allow camera access in your browser settings.";
export const NO_CAMERA = "No camera found. Please connect a camera and try again.";
export const CAMERA_FAILED = "Could not start camera. Please try again.";

export function cameraErrorText(e: unknown): string {
  const name = e instanceof DOMException || e instanceof Error ? e.name : "";
  if (name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError") return CAMERA_DENIED;
  if (name === "NotFoundError" || name === "OverconstrainedError" || name === "DevicesNotFoundError") return NO_CAMERA;
  return CAMERA_FAILED;
}

// "Scan a QR code": the camera's picture, read a few times a second until
// a code is found. What the code says is read as a pasted link would be;
// a code that is not one of ours says so and scanning goes on.
import { Show, createSignal, onCleanup, onMount } from "solid-js";
import jsQR from "jsqr";
import { readScan, type ScanResult } from "../../core/messaging/links";
import { cameraErrorText } from "./camera";

const EVERY_MS = 200;
const MAX_WIDTH = 640;

export function Scanner(props: { own: string | null; onRead: (scan: Exclude<ScanResult, { kind: "error" }>) => void; onClose: () => void }) {
  const [error, setError] = createSignal<string | null>(null);
  const [notice, setNotice] = createSignal<string | null>(null);
  const [live, setLive] = createSignal(false);
  let video: HTMLVideoElement | undefined;
  let stream: MediaStream | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  let lastText = "";
  const canvas = document.createElement("canvas");

  const stop = () => {
    clearInterval(timer);
    for (const t of stream?.getTracks() ?? []) t.stop();
    stream = null;
    setLive(false);
  };
  onCleanup(stop);

  function look() {
    if (!video || video.readyState < 2 || !video.videoWidth) return;
    const scale = Math.min(1, MAX_WIDTH / video.videoWidth);
    const w = Math.round(video.videoWidth * scale), h = Math.round(video.videoHeight * scale);
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    if (!g) return;
    g.drawImage(video, 0, 0, w, h);
    const code = jsQR(g.getImageData(0, 0, w, h).data, w, h, { inversionAttempts: "dontInvert" });
    if (!code?.data || code.data === lastText) return;
    lastText = code.data;
    const scan = readScan(code.data, props.own);
    if (scan.kind === "error") return setNotice(scan.text);
    stop();
    props.onRead(scan);
  }

  onMount(async () => {
    try {
      if (!navigator.mediaDevices?.getUserMedia) throw new DOMException("no media devices", "NotFoundError");
      stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: "environment" }, audio: false });
    } catch (e) {
      return setError(cameraErrorText(e));
    }
    if (!video) return stop();
    video.srcObject = stream;
    try {
      await video.play();
    } catch (e) {
      stop();
      return setError(cameraErrorText(e));
    }
    setLive(true);
    timer = setInterval(look, EVERY_MS);
  });

  return (
    <div class="connect-scanner" data-scanner={error() ? "error" : live() ? "live" : "starting"}>
      <p class="connect-muted">Connect with someone in person: point the camera at the QR code on their screen.</p>
      <Show when={!error()}>
        <video ref={video} muted playsinline aria-label="Camera" />
      </Show>
      <Show when={notice()}><p class="connect-notice" role="status">{notice()}</p></Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
      <button type="button" onClick={() => { stop(); props.onClose(); }}>Stop scanning</button>
    </div>
  );
}

// The single entry module: decides the runtime, then renders the application
// (or, in the browser, the sign-in relay) into the root element.
// First: the crypto engine loads with this module (top-level await), so
// nothing below runs before it is ready.
import "./engines/crypto";
import { render } from "solid-js/web";
import { platformInfo } from "./runtime/info";
import { installChunkReload } from "./runtime/chunkReload";
import { relayTarget } from "./runtime/relay";
import { setServiceFetch } from "./api/client";
import { platform } from "./runtime/platform";
import { startDesktopDeepLinks } from "./bridge/deepLinks";
import { log } from "./runtime/log";
import App from "./App";
import Relay from "./views/Relay";
import "./style.css";

setServiceFetch((input, init) => platform.fetch(input, init));
installChunkReload();

const root = document.getElementById("root");
if (!root) throw new Error("Root element not found");

const relay = platformInfo.runtime === "browser" ? relayTarget(location.pathname, location.search) : null;
if (relay) {
  render(() => <Relay target={relay} />, root);
} else {
  render(() => <App />, root);
  if (platformInfo.runtime === "desktop") {
    log.info("[ferngrove] Running in the desktop shell; starting the deep-link listener");
    startDesktopDeepLinks().catch((e) => log.warn("[ferngrove] Desktop deep links are unavailable", e));
  }
}

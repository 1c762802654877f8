// The single entry module: decides the runtime, then renders the application
// (or, in the browser, the sign-in relay) into the root element.
import { render } from "solid-js/web";
import { platformInfo } from "./runtime/info";
import { installChunkReload } from "./runtime/chunkReload";
import { relayTarget } from "./runtime/relay";
import { setServiceFetch } from "./api/client";
import { platform } from "./runtime/platform";
import { startDesktopDeepLinks } from "./bridge/deepLinks";
import { setWindowTheme } from "./bridge/windows";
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
  const dark = window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  document.documentElement.classList.toggle("dark", dark);
  void setWindowTheme(dark ? "dark" : "light");
  if (platformInfo.runtime === "desktop") {
    log.info("[ferngrove] Running in the desktop shell; starting the deep-link listener");
    startDesktopDeepLinks().catch((e) => log.warn("[ferngrove] Desktop deep links are unavailable", e));
  }
}

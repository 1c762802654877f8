// The single entry module: decides the runtime, then renders the application
// (or, in the browser, the sign-in relay) into the root element once the
// crypto engine has started (imported first, so its download begins before
// the other modules are evaluated). No module the page loads awaits at top
// level (the build refuses one; core/engines and glue/engine.ts say why).
import { cryptoReady } from "./core/engines/crypto";
import { render } from "solid-js/web";
import { platformInfo } from "./platform/info";
import { installChunkReload } from "./platform/chunkReload";
import { relayTarget } from "./platform/relay";
import { setServiceFetch } from "./core/api/client";
import { platform } from "./platform/platform";
import { browserDeliveryDeps, deliverDeepLink, setSignInConfirm, startDesktopDeepLinks, unsupportedLinkText } from "./platform/bridge/deepLinks";
import { installCloseHook } from "./platform/bridge/closing";
import { openRoute } from "./core/router/open";
import { noticeInApp } from "./ui/Notice";
import { confirmInApp } from "./ui/ConfirmDialog";
import { log } from "./platform/log";
import App, { routeReachableInPlace } from "./App";
import Relay from "./ui/Relay";
import "./ui/style.css";

setSignInConfirm((text) => confirmInApp(text, "Sign in"));

setServiceFetch((input, init) => platform.fetch(input, init));
installChunkReload();

const root = document.getElementById("root");
if (!root) throw new Error("Root element not found");

function start(root: HTMLElement): void {
  const relay = platformInfo.runtime === "browser" ? relayTarget(location.pathname, location.search) : null;
  if (relay) {
    render(() => <Relay target={relay} />, root);
    return;
  }
  render(() => <App />, root);
  if (platformInfo.runtime === "desktop") {
    if (navigator.webdriver) void import("./core/store/automation");
    installCloseHook();
    log.info("[ferngrove] Running in the desktop shell; starting the deep-link listener");
    startDesktopDeepLinks({
      deliver: (url) => deliverDeepLink(url, { ...browserDeliveryDeps(), navigate: (route) => openRoute(route, { inPlace: routeReachableInPlace }) }),
      unsupported: (url) => noticeInApp(unsupportedLinkText(url)),
    }).catch((e) => log.warn("[ferngrove] Desktop deep links are unavailable", e));
  }
}

// Without the engine nothing can be opened or signed in to; say so in the
// page rather than leave it blank.
function failed(root: HTMLElement, error: unknown): void {
  log.error("[ferngrove] The crypto engine could not be started", error);
  const text = document.createElement("p");
  text.setAttribute("role", "alert");
  text.className = "start-failure";
  text.textContent = `Ferngrove could not start its crypto engine: ${error instanceof Error ? error.message : String(error)}. Reload the page to try again.`;
  root.replaceChildren(text);
}

cryptoReady.then(() => start(root), (e: unknown) => failed(root, e));

// A page chosen by path before any workspace opens, with a way into the
// application below it: a link that landed here (a sign-in link, a refused
// one) never leaves the user without a way back.
import { lazy } from "solid-js";
import { Dynamic } from "solid-js/web";
import type { StandaloneDef } from "../core/router/routes";
import { NotAvailable } from "./NotAvailable";

export function StandalonePage(props: { page: StandaloneDef }) {
  const load = props.page.load;
  return (
    <>
      {load
        ? <Dynamic component={lazy(load)} name={props.page.title} view={props.page.page} params={{}} />
        : <NotAvailable name={props.page.title} view={props.page.page} path={location.pathname} />}
      <p class="standalone-back"><a href="/" data-back="true">Back to Ferngrove</a></p>
    </>
  );
}

// Home.
import { defineArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "home",
  routes: [{ path: "/home", view: "Home", title: "Home", load: notAvailableYet, collections: ["files", "profiles", "userSettings"] }],
});

// Projects: folders of files kept in git.
import { defineArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "projects",
  routes: [{ path: "/projects/:id", view: "Project", title: "Project", load: notAvailableYet, collections: ["files", "folders", "tags", "profiles", "userSettings"] }],
});

// Projects: folders of files kept in git.
import { defineArea } from "../../core/feature";

export default defineArea({
  id: "projects",
  routes: [
    { path: "/projects", view: "Projects", title: "Projects", load: () => import("./ProjectsView") },
    { path: "/projects/:id", view: "Project", title: "Project", load: () => import("./ProjectPage"), collections: ["files", "folders", "tags", "profiles", "userSettings"] },
  ],
  frameEntries: [{ id: "projects", label: "Projects", href: "/projects" }],
});

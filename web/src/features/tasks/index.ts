// Tasks and task lists.
import { CheckSquare } from "lucide-solid";
import { defineArea } from "../../core/feature";
import { goTo } from "../../core/router/shortcuts";
import { FOLDED_LANES_KEY, tasksState } from "./state";

export default defineArea({
  id: "tasks",
  routes: [
    { path: "/tasks", view: "Tasks", title: "Tasks", load: () => import("./TasksView"), collections: ["tasks", "taskLists", "tags", "folders", "userSettings"] },
  ],
  // Tasks was once a desk view; stored preferences may still say so.
  navigation: [{ id: "tasks", label: "Tasks", href: "/tasks", icon: CheckSquare, mobileTab: true, aliases: ["desk:tasks"] }],
  shortcuts: [goTo("nav-tasks", "g t", "Go to Tasks", "/tasks")],
  pageState: tasksState,
  storage: { names: [FOLDED_LANES_KEY] },
});

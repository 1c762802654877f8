// The account deletion request, confirmed with a sign-in code.
import { defineArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "account",
  standalone: [
    { page: "AccountDelete", title: "Delete account", matches: (path) => path === "/account/delete" || path === "/account/delete/", load: notAvailableYet },
  ],
});

// The account deletion request's page, chosen by path at the page's start.
import type { StartArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export const accountStart = {
  id: "account",
  standalone: [
    { page: "AccountDelete", title: "Delete account", matches: (path) => path === "/account/delete" || path === "/account/delete/", load: notAvailableYet },
  ],
} satisfies StartArea;

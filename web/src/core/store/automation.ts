// Loaded only in a page under automation (the WebDriver test copy of the
// program; the product can never be driven): the desktop's generation
// databases on the automation global, so a window test goes through the
// very layers the page uses, down to the native commands.
import { exposeToAutomation } from "../engines/automation";
import { generationTransitionFailure } from "./failure";
import { desktopDatabases } from "./native";

exposeToAutomation("databases", { databases: desktopDatabases, generationTransitionFailure });

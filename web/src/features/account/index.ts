// The account deletion request, confirmed with a sign-in code.
import { defineArea } from "../../core/feature";
import { accountStart } from "./start";

export default defineArea({ ...accountStart });

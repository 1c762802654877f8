// The crypto engine, loaded with the page: its glue awaits the module at top
// level, so the main module (which imports this one first) renders nothing
// before the engine is ready. Everything in the front end that needs it
// imports it from here.
import crypto from "../../../engines/dist/crypto/index.js";
import { exposeToAutomation } from "./automation";

export * from "../../../engines/dist/crypto/index.js";
export { crypto };
export default crypto;

exposeToAutomation("crypto", crypto);

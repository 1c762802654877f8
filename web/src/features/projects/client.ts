// The project commands' client of this page, on the current service address.
import { serviceOrigin } from "../../core/api/settings";
import { projectsClient } from "../../core/projects/client";

export const projects = projectsClient(serviceOrigin);

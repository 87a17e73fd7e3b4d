// The commands of the project set-up screens: the projects folder, creating a project
// from a name, adding a folder, the desktop's folder chooser and the project list.
import { buildMethods, type Method } from "./table";

export const SETUP_TABLE = "projectsHome createProject:name addProjectFolder:path pickFolder:title,accept projects";

export const setupCommands: Record<"projectsHome" | "createProject" | "addProjectFolder" | "pickFolder" | "projects", Method> =
  buildMethods(SETUP_TABLE, "absent") as never;

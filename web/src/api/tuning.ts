// The commands of the project menu's tuning: its state, merge settings, target branch,
// the work branch's merge, user worktrees, boosts, agent defaults and the project's name. A missing argument travels as null.
import { buildMethods, type Method } from "./table";

export const TUNING_TABLE =
  "projectMenuState:project setProjectFinish:project,finish setProjectTarget:project,branch setProjectPassWait:project,wait setProjectStackDepth:project,depth mergeProjectWorkBranch:project,branch createProjectWorktree:project,branch,base projectBoost:project setProjectBoost:project,enabled,target pauseAllProjectsBoost:pause setProjectAgentDefaults:project,defaults renameProject:project,to removeProjectFromList:project deleteProjectCompletely:project";

export const tuning: Record<string, Method> = buildMethods(TUNING_TABLE, "null");

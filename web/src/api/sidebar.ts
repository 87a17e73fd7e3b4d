// The commands of the sidebar and its project menu. A missing argument travels as null
// (a row taken out of its folder is moved to the folder null).
import type { EventHandler } from "../shell/bridge";
import { subscribe, type HubChange } from "./events";
import { buildMethods, type Method } from "./table";

export const SIDEBAR_TABLE =
  "projectTree:project sidebarFolders:project sidebarFolderCreate:project,name sidebarFolderRename:project,name,newName sidebarFolderRemove:project,name sidebarFolderFold:project,name,collapsed sidebarFolderMove:project,itemKey,folder,place,listKeys sidebarHiddenProjects setSidebarProjectHidden:project,hidden sidebarProjectSequence setSidebarProjectSequence:paths sidebarSort setSidebarSort:sort transferSidebarFolder:fromProject,toProject,folder,mode removeProjectWorktree:project,worktree worktrees:project worktreeStates:project,force,worktree,worktrees copyText:text revealPath:path pauseMission:project,id resumeMission:project,id projectAgentDefaults:project renameChannel:project,channel,to removeChannel:project,name catchUpWorktree:project,worktree,base stopWorkflow:project,id forceStopWorkflow:project,id removeWorkflow:project,id";

function onHubChange(handler: (change: HubChange) => void): Promise<() => void> {
  return subscribe("hub-changed", handler as unknown as EventHandler);
}

export const api = Object.assign(buildMethods(SIDEBAR_TABLE, "null"), { onHubChange }) as Record<string, Method> & {
  onHubChange: typeof onHubChange;
};

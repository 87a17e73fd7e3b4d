// Commands only a few screens need (chunk apiMore). A missing argument travels
// as null here. Outside the main window every method exists but fails.
import type { EventHandler } from "../shell/bridge";
import { bytesUrl, imageType, svgOr } from "./bytes";
import { listenOwn, type HubChange } from "./events";
import { invokeCommand } from "./framework";
import { inMainWindow } from "./index";
import { buildMethods, parseTable, type Method } from "./table";

export const MORE_TABLE =
  "fileOpen:project,worktree,path fileSave:project,worktree,path,text,stamp fileSearch:project,worktree,words folderName:project,worktree fileCreate:project,worktree,path folderCreate:project,worktree,path fileRename:project,worktree,path,newName fileDuplicate:project,worktree,path fileTrash:project,worktree,path fileCopyIn:project,worktree,folder,sources fileWriteIn:project,worktree,folder,name,bytes changesList:project,worktree changesViewed:project,worktree,path,hash changesDiscard:project,worktree,path changesCommit:project,worktree,message pausedContinue:project,worktree pausedAbort:project,worktree pausedAgent:project,worktree pastConversations:project,query resumeConversation:project,engine,id messageTargets:project sendMessage:project,channel,text,replyTo channelThread:project,channel,id channelSearch:project,channel,query shareMessage:project,channel,id,to,text remindMessage:project,channel,id,at vaultForm:id vaultSave:draft vaultDelete:id sidebarFolders:project sidebarFolderCreate:project,name sidebarFolderRename:project,name,newName sidebarFolderRemove:project,name sidebarFolderFold:project,name,collapsed sidebarFolderMove:project,itemKey,folder,place,listKeys sidebarHiddenProjects setSidebarProjectHidden:project,hidden sidebarProjectSequence setSidebarProjectSequence:paths sidebarSort setSidebarSort:sort renameChannel:project,channel,to removeProjectWorktree:project,worktree catchUpWorktree:project,worktree,base revealPath:path copyText:text readText mcpServersPage appSettingsView appSettingSetUser:name,value projectBoost:project setProjectBoost:project,enabled,target pauseAllProjectsBoost:pause usageLimitsFooter:refresh usageLimitsMovePriority:engine,step agentAccountAdd:engine agentAccountRemove:engine,id agentAccountMove:engine,id,step onboardingStatus completeOnboarding:importPaths completeTour macPermissionsStatus macPermissionsRequest:id macPermissionsFinish:reportingConsent phoneStatus phoneDisconnect:id phoneUnlink:provider,subject projectMenuState:project setProjectFinish:project,finish setProjectTarget:project,branch setProjectPassWait:project,wait setProjectStackDepth:project,depth createProjectWorktree:project,branch,base mergeProjectWorkBranch:project,branch importProjectShared:project inspectProjectTemplate:project exportProjectTemplateFile:project,options exportProjectTemplateCode:project,options uploadProjectTemplateWeb:project,options saveProjectTemplate:project,options listSystemTemplates deleteSavedTemplate:id pickTemplateFile:project previewSystemTemplate:sourceKind,source,project applySystemTemplate:project,sourceKind,source,options createProjectFromTemplate:name,sourceKind,source,options renameProject:project,to removeProjectFromList:project deleteProjectCompletely:project infoAutoSignIn infoSetAutoSignIn:on infoOpenDocument:id calendarView setCalendarView:view calendarBlocks allBots allBotActivity:project browserOpenExternal:url launchMission:project,goal,agent,effort,autoMode,attachments,goalLoop pickMissionFiles stageIssueFile:name,bytes docOutline:project docMeta:project,name setDocParent:project,name,parent setDocPinned:project,name,pinned updateIssue:project,id,title,body,status,due listDocTrash:project restoreDoc:project,file purgeDocTrash:project,file workspaceSearch:project,query,limit hqOverview hqHistory:before,limit hqOrder:text,images";

function onSettingsChange(handler: (view: unknown) => void) {
  let asked = 0;
  return listenOwn("hub-changed", (payload) => {
    if (!(payload as unknown as HubChange).areas.includes("settings")) return;
    const mine = ++asked;
    invokeCommand("app_settings_view", {}).then(
      (view) => {
        if (mine === asked) handler(view);
      },
      () => undefined,
    );
  });
}

const handWritten: Record<string, (...args: never[]) => Promise<unknown>> = {
  fileImage: (project: string, worktree: string, path: string) =>
    invokeCommand("file_image", { project, worktree, path }).then((bytes) =>
      bytesUrl(bytes, svgOr(path, [".svg", ".svgz"], imageType(path))),
    ),
  videoClip: (path: string, directory: string) =>
    invokeCommand("video_clip", { path, directory }).then((bytes) => bytesUrl(bytes, imageType(path))),
  onNotices: (handler: EventHandler) => listenOwn("notices", handler),
  onNoticeOpen: (handler: EventHandler) => listenOwn("notice-open", handler),
  onSettingsChange,
  configureOnboardingForTest: () => invokeCommand("onboarding_status", {}),
  configureMacPermissionsForTest: () => invokeCommand("mac_permissions_status", {}),
  configurePhoneForTest: () => invokeCommand("phone_status", {}),
};

function build(): Record<string, Method> {
  if (inMainWindow()) return { ...buildMethods(MORE_TABLE, "null"), ...(handWritten as Record<string, Method>) };
  const refuse: Method = () => Promise.reject(new Error("This page is not the main window: it cannot reach the desktop program."));
  const names = [...parseTable(MORE_TABLE).map((entry) => entry.method), ...Object.keys(handWritten)];
  return Object.fromEntries(names.map((name) => [name, refuse]));
}

export const more: Record<string, Method> = build();

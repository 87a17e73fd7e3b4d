// The pages' commands (chunk apiPages): joined into `api` on first need.
import type { EventHandler, Json } from "../shell/bridge";
import { bytesUrl, imageType, svgOr } from "./bytes";
import { subscribe } from "./events";
import { invokeCommand } from "./framework";
import { argumentObject, buildMethods, type Method } from "./table";

export const PAGE_TABLE =
  "projectsHome createProject:name cloneProject:id,url stopClone:id briefing:screens issue:project,id commentIssue:project,id,text assignIssue:project,id,agent,effort,goalLoop setIssueGoalLoop:project,id,enabled openAttachment:project,id,path projectTree:project transferSidebarFolder:fromProject,toProject,folder,mode worktreeStates:project,force,worktree,worktrees sideFoot worktreeFiles:project,worktree worktreeChanges:project,worktree worktreeDiff:project,worktree,path messages:project,channel,after,limit postMessage:project,channel,text markChannelRead:project,channel chooseMessage:project,channel,id,choice docs:project readDoc:project,name writeDoc:project,name,text renameDoc:project,name,to deleteDoc:project,name prds:project readPrd:project,slug createPrd:project,title,idea,targets savePrd:project,slug,content deletePrd:project,slug setPrdReference:project,slug,target,enabled archMap:project refreshArchMap:project missions:project workflows:project removeWorkflow:project,id saveWorkflowSteps:project,id,steps runWorkflow:project,id stopWorkflow:project,id forceStopWorkflow:project,id mailSite setMailSite:typed mailPresets mailAccounts mailAddAccount:input mailKeyStore mailUseKeyFile mailMoveKeyToStore mailUnlockKeyStore mailKeyringWaiting mailKeyringDismiss mailRemoveAccount:id mailSync:accountId mailFetchOlder:accountId,mailbox mailSearchServer:accountId,mailbox,words mailMark:id,action mailMarkMany:ids,action mailMarkMatching:query,action mailMakeIssue:project,id mailOpenAttachment:id,index mailSaveAttachment:id,index mailAttachToIssue:project,id,index,issue mailRemind:id,atMs mailAddToCalendar:id mailSend:request mailDrafts mailSaveDraft:input mailDeleteDraft:id scheduledTasks:from,to addScheduledTask:kind,at,text,project updateScheduledTask:id,at,text cancelScheduledTask:id runScheduledTask:id addEvent:title,start,end,allDay removeEvent:id removeEventTime:id,start putBackEventTime:id,start,removed moveEvent:id,start,days changeEvent:id,start,title,newStart,newEnd,note changeEventAll:id,title,note putBackEventChange:id,start,made,before changeEventFollowing:id,start,title,newStart,newEnd,note removeEventFollowing:id,start putBackEventCut:before,made agentPriority setAgentPriority:order projectAgentDefaults:project setProjectAgentDefaults:project,defaults agentStandIns limitCard resumeAgent:engine modelRefusals bots:project removeBot:project,name botGuests:project,name botActivity:project stopBotShare:project,name,guest sleepingScreen:id blankScreen:id sleepSession:id,screen wakeSession:id approvalRules revokeApprovalRule:pattern stopSubagents:ipc,ids subagents:ipc,transcript terminalInput:id,text saveTerminalDrop:name,bytes terminalResize:id,cols,rows startNewMission:project,goal,agent,effort,autoMode,runNow,goalLoop setMissionGoalLoop:project,id,enabled startMission:project,id startMissionFromDoc:project,doc,prompt,agent pauseMission:project,id resumeMission:project,id finishMission:project,id cancelMission:project,id,keepTicket mergeMission:project,id mergeLine:project vaultItems vaultUnlock vaultReveal:id vaultLock vaultPasswordState vaultUnlockPassword:password vaultPasswordSet:current,password createChannel:project,name removeChannel:project,name checkBotWatch:project,name triggerBotWatch:project,name triggerWorkflowWatch:project,workflowId setBotWatching:project,name,on windowMinimize windowToggleMaximize windowIsMaximized windowClose";

// Keys up to `nullFrom` follow the table rule (absent when not given); the rest travel as null.
function send(command: string, keys: string[], args: unknown[], nullFrom: number): Promise<unknown> {
  return invokeCommand(command, {
    ...argumentObject(keys.slice(0, nullFrom), args.slice(0, nullFrom), "absent"),
    ...argumentObject(keys.slice(nullFrom), args.slice(nullFrom), "null"),
  });
}

function token(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export interface TerminalChunk {
  token: string;
  [key: string]: unknown;
}

function terminalAttach(id: string, onChunk: (chunk: TerminalChunk) => void): Promise<() => void> {
  const mine = token();
  return subscribe("terminal", (payload) => {
    const chunk = payload as unknown as TerminalChunk | null;
    if (chunk && typeof chunk === "object" && chunk.token === mine) onChunk(chunk);
  }).then((unsubscribe) =>
    invokeCommand("terminal_attach", { id, token: mine }).then(
      () => () => {
        unsubscribe();
        invokeCommand("terminal_detach", { id, token: mine }).catch((err: unknown) =>
          console.info(`terminal: could not detach from ${id}: ${String(err)}`),
        );
      },
      (err: unknown) => {
        unsubscribe();
        throw err;
      },
    ),
  );
}

export function pageCommands(): Record<string, Method> {
  const handWritten: Record<string, (...args: never[]) => Promise<unknown>> = {
    onCloneProgress: (handler: EventHandler) => subscribe("clone-progress", handler),
    answerQuestion: (id: Json, key: Json, extra: Record<string, Json> = {}) =>
      invokeCommand("question_answer", { id, key, ...extra }),
    projectImage: (project: string, path: string) =>
      invokeCommand("project_image", { project, path }).then((bytes) => bytesUrl(bytes, imageType(path))),
    startPrdSession: (...args: unknown[]) => send("start_prd_session", ["project", "slug", "engine", "idea"], args, 3),
    mailPreviewAttachment: (id: Json, index: Json, name: string) =>
      invokeCommand("mail_preview_attachment", { id, index }).then((bytes) =>
        bytesUrl(bytes, name.toLowerCase().endsWith(".pdf") ? "application/pdf" : svgOr(name, [".svg"], imageType(name))),
      ),
    createWorkflow: (...args: unknown[]) =>
      send("create_workflow", ["project", "name", "steps", "routine", "trigger", "triggerPaused", "notify", "onFail", "pinTime"], args, 3),
    saveWorkflow: (...args: unknown[]) =>
      send("save_workflow", ["project", "id", "name", "steps", "routine", "suggests", "retries", "trigger", "triggerPaused", "notify", "onFail", "pinTime"], args, 4),
    workflowRuns: (...args: unknown[]) => send("workflow_runs", ["project", "id", "limit"], args, 2),
    mailMessages: (query: Json = {}) => invokeCommand("mail_messages", { query }),
    mailMessage: (id: Json, markRead = true) => invokeCommand("mail_message", { id, markRead }),
    mailAgentReply: (id: Json, request = "") => invokeCommand("mail_agent_reply", { id, request }),
    saveBot: (...args: unknown[]) =>
      send("save_bot", ["project", "name", "role", "engine", "everywhere", "watch", "disableRoutine"], args, 5),
    askBot: (...args: unknown[]) => send("ask_bot", ["project", "name", "text", "reference", "worktree"], args, 3),
    workflowToBot: (...args: unknown[]) => send("workflow_to_bot", ["project", "workflowId", "name", "watch"], args, 2),
    workflowWatchHints: (project: string) => invokeCommand("workflow_watch_hints", { project }),
    emitBotEvent: (...args: unknown[]) =>
      send("emit_bot_event", ["project", "topic", "message", "reference", "source"], args, 3),
    botEvents: (...args: unknown[]) => send("bot_events", ["project", "topic", "limit"], args, 1),
    botWebhook: (...args: unknown[]) => send("bot_webhook", ["project", "renew", "allowPrivileged"], args, 1),
    terminalAttach,
  };
  return { ...buildMethods(PAGE_TABLE, "absent"), ...(handWritten as Record<string, Method>) };
}

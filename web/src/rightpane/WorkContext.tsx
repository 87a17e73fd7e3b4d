// What the document open in the center mentions, listed in the work area so the user can
// jump to each issue, mission, document or file.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api";
import { projectTree } from "../api/rightpane";
import { EMPTY_BOARD, type BoardView } from "../board/cards";
import { useWords, type Words } from "../i18n";
import "../i18n/rightpaneTexts";
import { sharedBoard } from "../lib/hooks/sharedBoard";
import { sentence } from "../lib/vocab/sentence";
import type { SidebarTree } from "../sidebar/model";
import type { ChannelMessage } from "../api/rightpane";
import { channelMentions, contextRows, findMentions, mentionsIssue, type ContextRow } from "./contextModel";
import { onProjectBurst } from "./hubEvents";

export interface ContextOpeners {
  onOpenIssue?(id: number): void;
  onOpenMission?(id: number): void;
  onOpenFile?(path: string): void;
  /** Opens a document by its name, or by its "doc:" id. */
  onOpenDoc(target: string, byId: boolean): void;
}

const ICONS: Record<ContextRow["kind"], string> = { issue: "◉", mission: "▶", doc: "📄", file: "🗎" };

function badge(row: ContextRow, words: Words): string {
  if (!row.state) return "";
  if (row.kind === "mission")
    return { planning: words.workMissionPreparing, running: words.workMissionWorking, waiting: words.workMissionWaiting, merged: words.workMissionMerged }[
      row.state as "planning"
    ] ?? "";
  return ({ review: words.workReview, doing: words.workDoing, todo: words.workTodo, waiting: words.workWaiting, done: words.workDone } as Record<string, string>)[row.state] ?? row.state;
}

export function DocContext({ project, name, tree, readDoc, open }: {
  project: string;
  name: string;
  tree?: SidebarTree | null;
  readDoc(project: string, name: string): Promise<string>;
  open: ContextOpeners;
}) {
  const words = useWords();
  const [rows, setRows] = useState<ContextRow[] | null>(null);
  const missions = tree?.missions;

  const work = useCallback(() => {
    let live = true;
    void (async () => {
      try {
        const text = await readDoc(project, name);
        // The board is read only when the text could name an issue.
        const board = mentionsIssue(text)
          ? await sharedBoard(project, (p) => api.board<BoardView>(p)).catch(() => EMPTY_BOARD)
          : null;
        const mentions = findMentions(text, board?.keyPrefix ?? "");
        // Without the desk's tree, the project's own tree names the missions.
        const known =
          missions ??
          (mentions.some((m) => m.kind === "mission")
            ? await projectTree(project).then((t) => (t as SidebarTree | null)?.missions ?? [], () => [])
            : []);
        const found = contextRows(mentions, {
          issues: board?.issues ?? null, keyPrefix: board?.keyPrefix ?? "", missions: known, selfDoc: name,
        });
        if (live) setRows(found);
      } catch (err) {
        console.info(`[work] the mentions of ${name} not read: ${sentence(err)}`);
        if (live) setRows([]);
      }
    })();
    return () => {
      live = false;
    };
  }, [project, name, readDoc, missions]);
  useEffect(() => work(), [work]);
  useEffect(() => onProjectBurst(project, ["docs", "issues", "missions"], () => void work()), [project, work]);

  return <ContextList rows={rows} none={words.workContextNoneDoc} from={name} open={open} />;
}

function ContextList({ rows, none, from, open }: { rows: ContextRow[] | null; none: string; from: string; open: ContextOpeners }) {
  const words = useWords();
  if (rows === null) return <p className="work-hint" aria-busy="true">…</p>;
  if (rows.length === 0) return <p className="work-hint">{none}</p>;
  const click = (row: ContextRow) => {
    console.info(`[work] opened ${row.key} from the mentions of ${from}`);
    if (row.kind === "issue") open.onOpenIssue?.(Number(row.key.slice("issue:".length)));
    else if (row.kind === "mission") open.onOpenMission?.(Number(row.key.slice("mission:".length)));
    else if (row.kind === "file" && row.path) open.onOpenFile?.(row.path);
    else if (row.kind === "doc" && row.target) open.onOpenDoc(row.target, !!row.byId);
  };
  return (
    <ul className="work-context" data-testid="work-context">
      {rows.map((row) => (
        <li key={row.key} className={row.dimmed ? "dimmed" : undefined}>
          <button type="button" data-kind={row.kind} onClick={() => click(row)}>
            <span aria-hidden="true">{ICONS[row.kind]}</span>
            <span className="work-title">{row.label}</span>
            {row.folder && <span className="work-context-folder">{row.folder}</span>}
            {row.state && <span className="work-context-badge">{badge(row, words)}</span>}
          </button>
        </li>
      ))}
    </ul>
  );
}

/**
 * What the channel open in the center mentions, from the messages the center already
 * holds: newer messages first, with the issue and mission each message is linked to.
 */
export function ChannelContext({ project, channel, messages, tree, open }: {
  project: string;
  channel: string;
  messages: ChannelMessage[];
  tree?: SidebarTree | null;
  open: ContextOpeners;
}) {
  const words = useWords();
  const [rows, setRows] = useState<ContextRow[] | null>(null);
  const missions = tree?.missions;

  const work = useCallback(() => {
    let live = true;
    void (async () => {
      const newest = [...messages].sort((a, b) => b.id - a.id);
      const linked = newest.some((m) => m.link?.issue !== undefined);
      const board =
        linked || newest.some((m) => mentionsIssue(m.text))
          ? await sharedBoard(project, (p) => api.board<BoardView>(p)).catch(() => EMPTY_BOARD)
          : null;
      const mentions = channelMentions(newest, board?.keyPrefix ?? "");
      const known =
        missions ??
        (mentions.some((m) => m.kind === "mission")
          ? await projectTree(project).then((t) => (t as SidebarTree | null)?.missions ?? [], () => [])
          : []);
      const found = contextRows(mentions, { issues: board?.issues ?? null, keyPrefix: board?.keyPrefix ?? "", missions: known });
      if (live) setRows(found);
    })();
    return () => {
      live = false;
    };
  }, [project, messages, missions]);
  useEffect(() => work(), [work]);
  useEffect(() => onProjectBurst(project, ["issues", "missions"], () => void work()), [project, work]);

  return <ContextList rows={rows} none={words.workContextNoneChannel} from={`#${channel}`} open={open} />;
}

// The pure rules of the global search palette: "@" lines, bot choice and page matching.
import type { PageName } from "../shell/pages";

export interface SearchHit {
  kind: string;
  id: string;
  project?: string;
  title: string;
  subtitle: string;
  score: number;
}

export interface PageRow {
  id: PageName;
  english: string;
  korean: string;
  keywords: readonly string[];
  project: boolean;
}

export const PAGE_ROWS: readonly PageRow[] = [
  { id: "newMission", english: "New Mission", korean: "새 작업", keywords: ["new mission", "mission", "새 작업", "작업", "맡기기"], project: true },
  { id: "alerts", english: "Alerts", korean: "알림", keywords: ["alerts", "briefing", "알림", "브리핑", "headquarters", "hq", "zoderiz", "총사령부", "사령부"], project: false },
  { id: "board", english: "Issue Board", korean: "이슈 보드", keywords: ["board", "issue board", "issues", "이슈", "이슈 보드", "보드"], project: true },
  { id: "channels", english: "Messenger", korean: "메신저", keywords: ["messenger", "channels", "chat", "메신저", "채널", "채팅"], project: true },
  { id: "docs", english: "Notes", korean: "문서", keywords: ["docs", "notes", "documents", "문서", "노트"], project: true },
  { id: "prd", english: "PRD", korean: "PRD", keywords: ["prd", "기획"], project: true },
  { id: "archmap", english: "Architecture Map", korean: "아키텍처 맵", keywords: ["architecture", "archmap", "map", "아키텍처", "아키텍처 맵", "구조"], project: true },
  { id: "workflows", english: "Workflow", korean: "워크플로우", keywords: ["workflow", "workflows", "워크플로우"], project: true },
  { id: "sessions", english: "History", korean: "대화 기록", keywords: ["history", "sessions", "threads", "대화 기록", "기록", "세션"], project: true },
  { id: "mail", english: "Mail", korean: "메일", keywords: ["mail", "email", "inbox", "메일", "이메일"], project: false },
  { id: "calendar", english: "Calendar", korean: "캘린더", keywords: ["calendar", "schedule", "events", "캘린더", "일정"], project: false },
  { id: "crm", english: "CRM", korean: "CRM", keywords: ["crm", "영업", "고객"], project: false },
  { id: "bots", english: "Bots", korean: "봇", keywords: ["bots", "bot", "봇"], project: false },
  { id: "db", english: "DB", korean: "데이터", keywords: ["db", "data", "database", "데이터", "데이터베이스"], project: false },
];

export interface BotLine {
  name: string;
  request: string;
  spaced: boolean;
}

/** The bot name and request of an "@" line (the input as typed), or null. */
export function botLine(text: string): BotLine | null {
  const m = /^@(\S*)(?:(\s+)([\s\S]*))?$/u.exec(text);
  if (!m) return null;
  return { name: m[1], request: (m[3] ?? "").trim(), spaced: m[2] !== undefined };
}

export interface NamedBot {
  name: string;
}

/** The bots an "@" line names: the exact name once a space followed it, else by prefix. */
export function botsFor<T extends NamedBot>(bots: readonly T[], line: BotLine): T[] {
  const name = line.name.toLowerCase();
  if (line.spaced) {
    const exact = bots.filter((b) => b.name.toLowerCase() === name);
    if (exact.length > 0) return exact;
  }
  return bots.filter((b) => b.name.toLowerCase().startsWith(name));
}

/** The pages whose label or a keyword holds the text, in table order. */
export function matchPages(text: string, projectOpen: boolean): PageRow[] {
  const wanted = text.trim().toLowerCase();
  if (wanted === "") return [];
  return PAGE_ROWS.filter(
    (row) =>
      (projectOpen || !row.project) &&
      (`${row.english} / ${row.korean}`.toLowerCase().includes(wanted) ||
        row.keywords.some((k) => k.toLowerCase().includes(wanted))),
  );
}

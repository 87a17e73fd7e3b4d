// The Screens mode's pure parts: which of the briefing's items belong to the project,
// which are question cards and which wait in the list, and what an answer reads like.
import type { BotAlertRow, Briefing, QuestionReply, ScreenQuestion, WaitingRow } from "../api/rightpane";

export interface QuestionCard {
  session: string;
  title: string;
  mission: number | null;
  question: ScreenQuestion;
}

export interface ScreensView {
  cards: QuestionCard[];
  waiting: WaitingRow[];
  alerts: BotAlertRow[];
}

export const EMPTY_SCREENS: ScreensView = { cards: [], waiting: [], alerts: [] };

/** The project's part of a briefing: asking sessions with a question read become cards, the rest wait in the list. */
export function screensView(briefing: Briefing | null, project: string): ScreensView {
  if (!briefing) return EMPTY_SCREENS;
  const cards: QuestionCard[] = [];
  const waiting: WaitingRow[] = [];
  for (const row of briefing.waiting ?? []) {
    if (row.project !== project) continue;
    if (row.why === "asking" && row.question && row.session)
      cards.push({ session: row.session, title: row.title, mission: row.mission, question: row.question });
    else waiting.push(row);
  }
  const alerts = (briefing.botAlerts ?? []).filter((a) => a.project === project);
  return { cards, waiting, alerts };
}

/** A bot alert stays dismissed while its bot is still in the list; the bot's key. */
export const alertBot = (a: BotAlertRow) => `${a.project}|${a.bot}`;

/** The dismissed bots still listed; a bot that left the list shows its next alert again. */
export function keepDismissed(dismissed: ReadonlySet<string>, alerts: BotAlertRow[]): Set<string> {
  const listed = new Set(alerts.map(alertBot));
  return new Set([...dismissed].filter((bot) => listed.has(bot)));
}

/** The words of an answer as the card repeats them: the labels picked, or the text typed. */
export function answerWords(question: ScreenQuestion, reply: QuestionReply): string {
  const label = (n: number) => question.choices.find((c) => c.number === n)?.label ?? String(n);
  if ("choice" in reply) return label(reply.choice);
  if ("choices" in reply) return reply.choices.map(label).join(", ");
  return reply.text;
}

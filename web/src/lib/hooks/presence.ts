// When a file was asked for from the sidebar, and which channel the center shows: both
// shared between the center and the right pane.

const asked = new Map<string, number>();
const ASKED_LIMIT = 20;

export function noteFileAsked(path: string): void {
  asked.delete(path);
  asked.set(path, performance.now());
  while (asked.size > ASKED_LIMIT) asked.delete(asked.keys().next().value as string);
}

export function fileAskedText(path: string): string {
  const at = asked.get(path);
  if (at === undefined) return "not asked from the tree";
  asked.delete(path);
  return `${Math.round(performance.now() - at)} ms after it was asked`;
}

export interface CenterChannel {
  project: string;
  channel: string;
}
export interface CenterChannelView extends CenterChannel {
  messages: unknown[];
}

let center: CenterChannel | null = null;
let view: CenterChannelView | null = null;
const viewListeners = new Set<(view: CenterChannelView | null) => void>();
const presenceListeners = new Set<(channel: CenterChannel | null) => void>();

const tellView = () => viewListeners.forEach((l) => l(view));
const tellPresence = () => presenceListeners.forEach((l) => l(center));

export function showCenterChannel(project: string, channel: string): () => void {
  const record = { project, channel };
  center = record;
  if (view && (view.project !== project || view.channel !== channel)) {
    view = null;
    tellView();
  }
  tellPresence();
  return () => {
    if (center !== record) return;
    center = null;
    view = null;
    tellView();
    tellPresence();
  };
}

export function isCenterChannel(project: string, channel: string): boolean {
  return center !== null && center.project === project && center.channel === channel;
}

export const centerChannelView = () => view;

export function setCenterChannelView(next: CenterChannelView | null): void {
  if (next === view) return;
  if (next && view && next.project === view.project && next.channel === view.channel && next.messages === view.messages)
    return;
  view = next;
  tellView();
}

export function onCenterChannelView(listener: (view: CenterChannelView | null) => void): () => void {
  viewListeners.add(listener);
  return () => viewListeners.delete(listener);
}

export function onCenterChannel(listener: (channel: CenterChannel | null) => void): () => void {
  presenceListeners.add(listener);
  return () => presenceListeners.delete(listener);
}

// The headquarters screen's commands: the overview, older orders and a new order.
import type { Json } from "../shell/bridge";
import { invokeCommand } from "./framework";

export interface HqRoute {
  hq: string;
  project: string;
  place: string;
  mission?: number | null;
  ticket?: string | null;
}

export interface HqOrder {
  id: number;
  at: number;
  text: string;
  kind?: string;
  line?: string;
  routes?: HqRoute[];
  fallback?: boolean;
  reply?: string;
  run?: string;
  held?: boolean;
  backend?: string;
  images?: string[];
  [key: string]: unknown;
}

export interface HqProject {
  key: string;
  name: string;
  running: number;
  waiting: number;
  blocked: number;
  lastMerge: number | null;
}

export interface HqSection {
  id: string;
  name: string;
  purpose: string;
  commander: string;
  running: number;
  waiting: number;
  blocked: number;
  projects: HqProject[];
}

export interface HqMemo {
  id: number;
  at: number;
  text: string;
}

export interface HqPinned {
  project: string;
  place: string;
  workflowId: number;
  name: string;
  kind: string;
  hour: number;
  minute: number;
}

export interface HqSchedule {
  lastRunAt: number | null;
  lastMoved: number;
  totalDaily: number;
  pinnedCount: number;
  pinned: HqPinned[];
  balanced: boolean;
}

export interface HqTav {
  enabled: boolean;
  available: boolean;
  backend: string;
  repo: string;
  llm: string;
  model: string;
  openBranches: string[];
  pendingQuestion: string | null;
  updatedAt: number;
}

export interface HqOverview {
  sections: HqSection[];
  orders: HqOrder[];
  memory: HqMemo[];
  workflowSchedule: HqSchedule;
  totalOrders: number;
  hasMoreOrders: boolean;
  tav: HqTav;
  chatModel: { engine: string; model: string; effort: string };
}

export interface HqOrderPage {
  orders: HqOrder[];
  hasMore: boolean;
  total: number;
}

export const hqOverview = () => invokeCommand("hq_overview", {}) as Promise<HqOverview>;
export const hqHistory = (before: number, limit: number) =>
  invokeCommand("hq_history", { before, limit }) as Promise<HqOrderPage>;
export function hqOrder(text: string, images: string[] = []): Promise<HqOrder> {
  const args: Record<string, Json> = { text };
  if (images.length > 0) args.images = images;
  return invokeCommand("hq_order", args) as Promise<HqOrder>;
}

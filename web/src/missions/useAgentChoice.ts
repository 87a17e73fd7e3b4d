// The agent a screen starts for a project, shared by the board, the issue page and
// the new-mission screen. Each read failure keeps the earlier value.
import { useEffect, useRef, useState } from "react";
import { api, type HubChange } from "../api";
import { baseAgent, chosenAgent, priorityList, standInMap } from "./agents";

// The priority order is one for the page: saved by one screen, seen by all.
let sharedPriority: string[] = [];
const priorityWatchers = new Set<(order: string[]) => void>();

export function sharePriority(order: string[]): void {
  sharedPriority = order;
  for (const watch of [...priorityWatchers]) watch(order);
}

function standInsMatter(change: HubChange): boolean {
  return (
    change.areas.length === 0 ||
    change.areas.some((area) => area === "" || area === "agents" || area === "workflows")
  );
}

export interface AgentChoice {
  agent: string;
  /** The project's defaults as last read (agent, effort per agent...). */
  defaults: Record<string, unknown> | null;
  pick(agent: string): void;
}

export function useAgentChoice(project: string | null): AgentChoice {
  const [picked, setPicked] = useState<string | null>(null);
  const [defaults, setDefaults] = useState<Record<string, unknown> | null>(null);
  const [priority, setPriority] = useState<string[]>(sharedPriority);
  const [standIns, setStandIns] = useState<Record<string, string>>({});
  const standInAsk = useRef(0);

  useEffect(() => {
    priorityWatchers.add(setPriority);
    api.agentPriority().then(
      (answer: unknown) => sharePriority(priorityList(answer)),
      (err: unknown) => console.info(`could not read the agent priority: ${String(err)}`),
    );
    return () => void priorityWatchers.delete(setPriority);
  }, []);

  useEffect(() => {
    if (!project) return;
    let live = true;
    api.projectAgentDefaults(project).then(
      (answer: unknown) => {
        if (live && answer && typeof answer === "object") setDefaults(answer as Record<string, unknown>);
      },
      (err: unknown) => console.info(`could not read the agent defaults of ${project}: ${String(err)}`),
    );
    return () => {
      live = false;
    };
  }, [project]);

  useEffect(() => {
    const read = () => {
      const mine = ++standInAsk.current;
      api.agentStandIns().then(
        (answer: unknown) => {
          if (mine === standInAsk.current) setStandIns(standInMap(answer));
        },
        (err: unknown) => console.info(`could not read the agent stand-ins: ${String(err)}`),
      );
    };
    read();
    const off = api.onHubChange((change) => {
      if (standInsMatter(change)) read();
    });
    return () => void off.then((stop) => stop(), () => undefined);
  }, []);

  const base = baseAgent(defaults?.agent, priority);
  return { agent: chosenAgent(picked, base, standIns), defaults, pick: setPicked };
}

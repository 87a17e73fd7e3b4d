// The card of a project's agent defaults: the agent it starts with and each agent's
// model and effort.
import { useEffect, useState } from "react";
import { api } from "../api/sidebar";
import { useWords } from "../i18n";
import "../i18n/sidebarTexts";
import { EFFORT_LEVELS } from "../lib/vocab/agents";
import { announceDefaults, ENGINES, modelChanged, withAgent, withChoice, type AgentDefaults } from "./defaults";
import { isComposing } from "../lib/keys";

export interface ProjectDefaultsProps {
  project: string;
  /** Stores the defaults and answers them as stored; without it the card only shows them. */
  save?: (project: string, defaults: AgentDefaults) => Promise<AgentDefaults>;
}

const EFFORT_WORDS: Record<string, string> = {
  default: "effortDefault", low: "effortLow", medium: "effortMedium", high: "effortHigh", xhigh: "effortXhigh", max: "effortMax",
};

export function ProjectDefaults({ project, save }: ProjectDefaultsProps) {
  const w = useWords();
  const [defaults, setDefaults] = useState<AgentDefaults | null>(null);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);

  const read = () =>
    api.projectAgentDefaults<AgentDefaults>(project).then(
      (stored) => {
        const value = stored ?? {};
        setDefaults(value);
        setTyped(Object.fromEntries(ENGINES.map(([id]) => [id, value.agents?.[id]?.model ?? ""])));
      },
      (err: unknown) => console.warn(`[project] agent defaults of ${project} could not be read: ${String(err)}`),
    );

  useEffect(() => {
    setDefaults(null);
    void read();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project]);

  if (!defaults) return null;

  const store = (next: AgentDefaults) => {
    if (!save) return;
    setDefaults(next);
    setError(null);
    save(project, next).then(
      (stored) => {
        setDefaults(stored ?? next);
        announceDefaults(project);
      },
      (err: unknown) => {
        setError(String(err));
        void read();
      },
    );
  };

  const saveModel = (engine: string) => {
    const text = typed[engine] ?? "";
    if (!modelChanged(defaults, engine, text)) return;
    store(withChoice(defaults, engine, { model: text, effort: defaults.agents?.[engine]?.effort }));
  };

  return (
    <section className="project-defaults" aria-label={w.defaultsTitle}>
      <h3>{w.defaultsTitle}</h3>
      <p>{w.defaultsHint}</p>
      <label>
        {w.defaultsAgent}
        <select
          value={defaults.agent ?? ""}
          disabled={!save}
          onChange={(e) => store(withAgent(defaults, e.target.value || null))}
        >
          <option value="">{w.defaultsPriority}</option>
          {ENGINES.map(([id, name]) => (
            <option key={id} value={id}>
              {name}
            </option>
          ))}
        </select>
      </label>
      <table>
        <thead>
          <tr>
            <th />
            <th>{w.defaultsModel}</th>
            <th>{w.defaultsEffort}</th>
          </tr>
        </thead>
        <tbody>
          {ENGINES.map(([id, name]) => {
            const effort = defaults.agents?.[id]?.effort ?? "default";
            return (
              <tr key={id} data-engine={id}>
                <td>
                  <span className="engine-tile" aria-hidden="true">
                    {name[0]}
                  </span>
                  {name}
                </td>
                <td>
                  <input
                    value={typed[id] ?? ""}
                    placeholder={w.defaultsModelPlaceholder}
                    title={w.defaultsOwnSetting}
                    readOnly={!save}
                    onChange={(e) => setTyped({ ...typed, [id]: e.target.value })}
                    onBlur={() => saveModel(id)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && !e.altKey && !isComposing(e)) saveModel(id);
                    }}
                  />
                </td>
                <td>
                  <select
                    value={effort}
                    disabled={!save}
                    title={effort === "default" ? w.defaultsOwnSetting : undefined}
                    onChange={(e) =>
                      store(withChoice(defaults, id, { model: defaults.agents?.[id]?.model, effort: e.target.value }))
                    }
                  >
                    {EFFORT_LEVELS.map((value) => (
                      <option key={value} value={value}>
                        {w[EFFORT_WORDS[value]]}
                      </option>
                    ))}
                  </select>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

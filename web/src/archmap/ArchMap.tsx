// A project's architecture map in the center: its parts and links as a diagram or a
// table, with filters, zoom, an inspector for the chosen part and a redraw on request.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { api } from "../api";
import { more } from "../api/apiMore";
import { useWords } from "../i18n";
import "../i18n/archMapTexts";
import { drawDiagram } from "../lib/markdown";
import { sentence } from "../lib/vocab/sentence";
import {
  autoMinutes, diagramInput, filesOf, filterModel, lastSegment, linksOf, withSeparators, zoomed,
  type ArchMapView,
} from "./model";
import "./archmap.css";
import { isComposing } from "../lib/keys";
import { shortCount } from "../lib/vocab/schedule";

export interface ArchMapProps {
  project: string;
  enabled: boolean;
  onEnable(): void;
}

type Words = Record<string, string> & { amAutoUpdates(minutes: number): string };

export function ArchMap({ project, enabled, onEnable }: ArchMapProps) {
  const words = useWords() as unknown as Words;
  const [view, setView] = useState<ArchMapView | null>(null);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<"diagram" | "table">("diagram");
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState("all");
  const [tests, setTests] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [zoom, setZoom] = useState(1);
  const asked = useRef(0);
  const mounted = useRef(true);
  const busy = useRef(false);
  // The box a pointer pressed on (null off the boxes), until its release.
  const pressed = useRef<string | null | undefined>(undefined);

  const load = () => {
    const mine = ++asked.current;
    setError(null);
    api.archMap<ArchMapView>(project).then(
      (answer) => {
        if (mounted.current && mine === asked.current) setView(answer);
      },
      (err: unknown) => {
        if (mounted.current && mine === asked.current) setError(sentence(err));
      },
    ).finally(() => {
      if (mounted.current && mine === asked.current) setLoading(false);
    });
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    setLoading(true);
    setSelected(null);
    setGroup("all");
    load();
    const off = api.onHubChange((change) => {
      if (change.project === project && (change.areas.length === 0 || change.areas.includes("archmap"))) load();
    });
    return () => void off.then((stop) => stop(), () => undefined);
  }, [project, enabled]);

  const on = enabled && (view === null || view.enabled);
  const snapshot = view?.snapshot ?? null;

  const refresh = () => {
    if (busy.current) return;
    busy.current = true;
    setRefreshing(true);
    setError(null);
    api.refreshArchMap<ArchMapView>(project).then(
      (answer) => mounted.current && setView(answer),
      (err: unknown) => mounted.current && setError(sentence(err)),
    ).finally(() => {
      busy.current = false;
      if (mounted.current) setRefreshing(false);
    });
  };

  const turnOn = () => {
    void more.appSettingSetUser("architecture_map", "on").catch(() => undefined).then(() => {
      onEnable();
      load();
    });
  };

  // Escape closes the inspector unless something else took the key.
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || isComposing(e) || !selected) return;
      if (document.querySelector("dialog[open], [role='dialog']")) return;
      setSelected(null);
    };
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  }, [selected]);

  const head = (
    <header className="page-head archmap-head">
      <h1>
        <span aria-hidden="true">▤</span> {words.archmap}
      </h1>
      {on && snapshot && (
        <span className="archmap-pills">
          {snapshot.branch && <span className="pill">{snapshot.branch}</span>}
          {snapshot.commit && <span className="pill">{snapshot.commit}</span>}
          <span className="pill pill-green">{words.amAutoUpdates(autoMinutes(view))}</span>
        </span>
      )}
      {on && (
        <span className="archmap-actions">
          {snapshot && (
            <span role="tablist" data-tutorial="archmap.1">
              {(["diagram", "table"] as const).map((m) => (
                <button key={m} type="button" role="tab" aria-selected={mode === m} onClick={() => setMode(m)}>
                  {m === "diagram" ? words.amDiagram : words.amTable}
                </button>
              ))}
            </span>
          )}
          <button type="button" data-tutorial="archmap.3" disabled={refreshing || view?.hasRepo === false} onClick={refresh}>
            {refreshing ? <span className="spinner" aria-hidden="true" /> : <span aria-hidden="true">↻</span>} {words.amRefresh}
          </button>
        </span>
      )}
    </header>
  );

  if (!on) {
    return (
      <div className="archmap-page" data-testid="archmap-page">
        {head}
        <div className="archmap-off">
          <h2>{words.amOffTitle}</h2>
          <p>{words.amOffBody}</p>
          <button type="button" className="primary" data-tutorial="archmap.1" onClick={turnOn}>
            {words.amTurnOn}
          </button>
        </div>
      </div>
    );
  }

  const full = snapshot?.ir ?? null;
  const model = full ? filterModel(full, { search, group, tests }) : null;
  const shown = selected && model?.nodes.some((n) => n.id === selected) ? selected : null;
  const part = shown && full ? full.nodes.find((n) => n.id === shown) ?? null : null;

  // A hover redraws the boxes, and a browser drops a click whose pressed box was redrawn
  // before the release: a press and a release on the same box (or both off boxes) count.
  const boxAt = (e: PointerEvent<HTMLDivElement>): string | null => {
    const under = (e.target as Element).closest?.(".dg-node") ?? document.elementFromPoint?.(e.clientX, e.clientY)?.closest(".dg-node");
    return (under as HTMLElement | null | undefined)?.dataset.id ?? null;
  };
  const press = (e: PointerEvent<HTMLDivElement>) => {
    pressed.current = e.button === 0 ? boxAt(e) : undefined;
  };
  const release = (e: PointerEvent<HTMLDivElement>) => {
    const was = pressed.current;
    pressed.current = undefined;
    if (was === undefined || boxAt(e) !== was) return;
    setSelected(was && was !== shown ? was : null);
  };


  return (
    <div className="archmap-page" data-testid="archmap-page">
      {head}
      {error && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      {!snapshot && loading && <span className="spinner" role="status" aria-busy="true" />}
      {!snapshot && !loading && view?.hasRepo === false && <p>{words.amNeedsRepo}</p>}
      {!snapshot && !loading && view?.hasRepo === true && (
        <p>
          {words.amNoneYet}{" "}
          <button type="button" className="primary" data-tutorial="archmap.1" disabled={refreshing} onClick={refresh}>
            {words.amDrawNow}
          </button>
        </p>
      )}
      {snapshot && full && model && (
        <>
          <div className="archmap-tools" data-tutorial="archmap.2">
            <input
              type="search"
              placeholder={words.amFilter}
              aria-label={words.amFilter}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape" && search !== "" && !isComposing(e)) {
                  e.preventDefault();
                  e.stopPropagation();
                  setSearch("");
                }
              }}
            />
            {full.groups.length > 1 && (
              <>
                <button type="button" className="chip" aria-pressed={group === "all"} onClick={() => setGroup("all")}>
                  {words.amAll}
                </button>
                {full.groups.map((g) => (
                  <button key={g.id} type="button" className="chip" aria-pressed={group === g.id} onClick={() => setGroup(g.id)}>
                    {g.label}
                  </button>
                ))}
              </>
            )}
            {full.nodes.some((n) => n.role === "test") && (
              <button type="button" className="chip" aria-pressed={tests} onClick={() => setTests((t) => !t)}>
                {words.amIncludeTests}
              </button>
            )}
            {mode === "diagram" && (
              <span className="archmap-zoom">
                <button type="button" onClick={() => setZoom((z) => zoomed(z, -1))}>
                  −
                </button>
                <button type="button" onClick={() => setZoom(1)}>
                  {Math.round(zoom * 100)}%
                </button>
                <button type="button" onClick={() => setZoom((z) => zoomed(z, 1))}>
                  +
                </button>
              </span>
            )}
          </div>
          <p className="archmap-summary" data-testid="archmap-summary">
            <span>
              {model.nodes.length} {words.amModules}
            </span>
            <span>
              {model.edges.length} {words.amLinks}
            </span>
            <span>
              {withSeparators(snapshot.totalFiles)} {words.amFiles}
            </span>
            <span>
              {shortCount(snapshot.totalLines)} {words.amLines}
            </span>
            <span className="archmap-hint">{words.amClickHint}</span>
          </p>
          {model.nodes.length === 0 ? (
            <p>{words.amNoMatch}</p>
          ) : mode === "diagram" ? (
            <div
              className="archmap-diagram"
              onPointerDown={press}
              onPointerUp={release}
              onMouseOver={(e) => setHovered(((e.target as Element).closest?.(".dg-node") as HTMLElement | null)?.dataset.id ?? null)}
              onMouseLeave={() => setHovered(null)}
            >
              <div
                style={zoom === 1 ? undefined : { transform: `scale(${zoom})`, transformOrigin: "top" }}
                // The drawing escapes every text it writes.
                dangerouslySetInnerHTML={{
                  __html: drawDiagram(diagramInput(model), { selectedId: shown, hoveredId: hovered, idPrefix: "archmap" }),
                }}
              />
            </div>
          ) : (
            <div className="archmap-table">
              <table>
                <thead>
                  <tr>
                    <th>{words.amModules}</th>
                    <th>{words.amFolder}</th>
                    <th>{words.amLanguage}</th>
                    <th>{words.amFiles}</th>
                    <th>{words.amLines}</th>
                    <th>{words.amUses}</th>
                  </tr>
                </thead>
                <tbody>
                  {model.nodes.map((n) => {
                    const uses = model.edges.filter((e) => e.from === n.id).map((e) => lastSegment(e.to));
                    const choose = () => {
                      setSelected(n.id);
                      setMode("diagram");
                    };
                    return (
                      <tr
                        key={n.id}
                        tabIndex={0}
                        data-id={n.id}
                        onClick={choose}
                        onKeyDown={(e) => {
                          if ((e.key === "Enter" || e.key === " ") && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && !isComposing(e)) {
                            e.preventDefault();
                            choose();
                          }
                        }}
                      >
                        <td>
                          <strong>{n.label}</strong>
                        </td>
                        <td>
                          <code>{n.id}</code>
                        </td>
                        <td>{n.lang ?? "–"}</td>
                        <td>{filesOf(n, snapshot)}</td>
                        <td>{withSeparators(n.size)}</td>
                        <td>{uses.length > 0 ? uses.join(", ") : "–"}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
          {part && (
            <section className="archmap-inspector" data-testid="archmap-inspector">
              <header>
                <strong>{part.label}</strong> <code>{part.id}</code>
                {part.lang && <span className="pill">{part.lang}</span>}
                {part.role && <span className="pill">{part.role}</span>}
                <span className="pill">
                  {filesOf(part, snapshot)} {words.amFiles} · {withSeparators(part.size)} {words.amLines}
                </span>
                <button type="button" aria-label={words.amClose} onClick={() => setSelected(null)}>
                  ×
                </button>
              </header>
              {(part.highlights ?? []).length > 0 && (
                <p>
                  {words.amKeyFiles}{" "}
                  {part.highlights!.map((h) => (
                    <span key={h} className="pill">
                      {h}
                    </span>
                  ))}
                </p>
              )}
              {(["uses", "usedBy"] as const).map((way) => {
                const links = linksOf(part.id, full.edges, way);
                return (
                  <p key={way} className={`archmap-links ${way}`}>
                    {way === "uses" ? words.amUses : words.amUsedBy} ({links.length}){" "}
                    {links.length === 0
                      ? "–"
                      : links.map((l) => (
                          <button key={l.other} type="button" className="chip" onClick={() => setSelected(l.other)}>
                            {lastSegment(l.other)} {l.weight}
                          </button>
                        ))}
                  </p>
                );
              })}
            </section>
          )}
        </>
      )}
    </div>
  );
}

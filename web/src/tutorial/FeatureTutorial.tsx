// The quick guide card at the top of a surface and the spotlight its "Show me" opens.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useWords, type Words } from "../i18n";
import "../i18n/tutorialTexts";
import {
  claimTutorial, dismissTutorial, enterSpotlight, isTutorialDismissed, keepControlsWhole, mayShowBeforeClaim,
  stepAnchor, subscribeFeatureTutorials, tutorialRegistryVersion, winningClaim, type TutorialId, type TutorialPane,
} from "./registry";
import { followPageScroll } from "./followPageScroll";
import "./tutorial.css";
import { isComposing } from "../lib/keys";

export interface TutorialContent {
  id: TutorialId;
  title: string;
  summary: string;
  steps: [string, string, string];
}

const upper = (id: string) => id[0]!.toUpperCase() + id.slice(1);

/** A guide's texts, or none while its texts are not written. */
export function featureTutorialContent(id: TutorialId, words: Words): TutorialContent | null {
  const key = `tutorial${upper(id)}`;
  const title = words[`${key}Title`];
  if (typeof title !== "string") return null;
  return {
    id,
    title,
    summary: words[`${key}Summary`] as string,
    steps: [words[`${key}Step1`], words[`${key}Step2`], words[`${key}Step3`]] as [string, string, string],
  };
}

export interface TutorialActions {
  onNewMission?: () => void;
  onNewSession?: () => void;
  onNewChannel?: () => void;
}

export interface QuickAction {
  label: string;
  run(): void;
}

export function resolveQuickAction(id: TutorialId, page: string, actions: TutorialActions, words: Words, action?: QuickAction | null): QuickAction | null {
  if (action) return action;
  if (id === "missions" && page !== "newMission" && actions.onNewMission) return { label: words.tutorialActionNewMission, run: actions.onNewMission };
  if (id === "sessions" && actions.onNewSession) return { label: words.tutorialActionNewSession, run: actions.onNewSession };
  if (id === "channels" && actions.onNewChannel) return { label: words.tutorialActionNewChannel, run: actions.onNewChannel };
  return null;
}

export interface FeatureTutorialProps {
  feature: TutorialId | null;
  currentPage: string;
  suppressed?: boolean;
  /** A quick action of the surface's own, in place of the guide's usual one. */
  action?: QuickAction | null;
  actions?: TutorialActions;
  replayNonce?: number;
  place?: "center" | "side";
  pane?: TutorialPane;
}

const useRegistry = () => useSyncExternalStore(subscribeFeatureTutorials, tutorialRegistryVersion);

export function FeatureTutorial({ feature, currentPage, suppressed = false, action: given = null, actions = {}, replayNonce = 0, place = "center", pane }: FeatureTutorialProps) {
  const words = useWords();
  useRegistry();
  const where: TutorialPane = pane ?? (place === "center" ? "center" : "right");
  const content = feature ? featureTutorialContent(feature, words) : null;
  const wants = !!content && !suppressed && !isTutorialDismissed(content.id);
  const [claim, setClaim] = useState<number | null>(null);
  const [open, setOpen] = useState(false);
  const [spot, setSpot] = useState<number | null>(null);
  const logged = useRef<string>("");
  const slot = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLElement>(null);

  useEffect(() => {
    if (!wants || !feature) return;
    const held = claimTutorial(where, feature);
    setClaim(held.claim);
    return () => {
      held.release();
      setClaim(null);
    };
  }, [wants, feature, where]);

  // A new guide or a replay starts folded, without a spotlight.
  useEffect(() => {
    setOpen(false);
    setSpot(null);
  }, [feature, replayNonce]);

  const shows = wants && (claim === null ? mayShowBeforeClaim(where) : winningClaim() === claim);
  useEffect(() => {
    if (!shows || !content) return;
    const mark = `${content.id}|${replayNonce}`;
    if (logged.current === mark) return;
    logged.current = mark;
    console.info(`[tutorial] shown ${content.id} (${content.steps.length} steps)`);
  }, [shows, content, replayNonce]);

  const shownId = shows ? content?.id : undefined;
  useEffect(() => {
    if (place !== "center" || !shownId || !slot.current || !card.current) return;
    return followPageScroll(slot.current, card.current, shownId);
  }, [place, shownId, replayNonce]);

  if (!shows || !content) return null;
  const id = content.id;
  const prefix = place === "center" ? "feature-tutorial" : "side-tutorial";
  const action = resolveQuickAction(id, currentPage, actions, words, given);
  return (
    <div className={`tutorial-slot tutorial-${place}`} data-testid={`${prefix}-slot`} ref={slot}>
      <section className="tutorial-card" aria-label={content.title} ref={card}>
        <div className="tutorial-head">
          <span className="tutorial-badge">{words.tutorialBadge}</span>
          <strong className="tutorial-title" data-testid={`${prefix}-title`}>{content.title}</strong>
          <span className="tutorial-summary" title={content.summary} data-testid={`${prefix}-summary`}>{content.summary}</span>
          <span className="tutorial-buttons">
            {action ? (
              <button
                type="button"
                data-testid={`${prefix}-action`}
                onClick={() => {
                  console.info(`[tutorial] action ${id}`);
                  action.run();
                }}
              >
                {action.label}
              </button>
            ) : null}
            <button
              type="button"
              data-testid={`${prefix}-fold`}
              aria-expanded={open}
              onClick={() => {
                console.info(`[tutorial] ${open ? "steps folded" : "steps opened"} ${id}`);
                setOpen(!open);
              }}
            >
              {words.tutorialSteps}
            </button>
            <button type="button" data-testid={`${prefix}-close`} onClick={() => dismissTutorial(id)}>
              {words.tutorialGotIt}
            </button>
          </span>
        </div>
        {open ? (
          <ol className="tutorial-steps" data-testid={`${prefix}-steps`}>
            {content.steps.map((text, i) => (
              <li key={i} data-testid={`${prefix}-step-${i + 1}`}>
                <span className="tutorial-step-text">{keepControlsWhole(text)}</span>
                <button
                  type="button"
                  data-testid={`${prefix}-show-${i + 1}`}
                  aria-label={`${words.tutorialShowMe} ${i + 1}`}
                  onClick={() => {
                    console.info(`[tutorial] show me ${id}.${i + 1}`);
                    setSpot(i);
                  }}
                >
                  {words.tutorialShowMe}
                </button>
              </li>
            ))}
          </ol>
        ) : null}
      </section>
      {spot !== null ? <Spotlight content={content} step={spot} onStep={setSpot} onClose={() => setSpot(null)} words={words} /> : null}
    </div>
  );
}

/** The first shown element carrying the anchor, preferring one wholly inside the window. */
function findAnchor(anchor: string): HTMLElement | null {
  const all = [...document.querySelectorAll<HTMLElement>(`[data-tutorial="${anchor.replace(/["\\]/g, "\\$&")}"]`)].filter((el) => {
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && !el.closest("[hidden]");
  });
  const inside = all.find((el) => {
    const b = el.getBoundingClientRect();
    return b.top >= 0 && b.left >= 0 && b.bottom <= window.innerHeight && b.right <= window.innerWidth;
  });
  return inside ?? all[0] ?? null;
}

interface SpotlightProps {
  content: TutorialContent;
  step: number;
  onStep(step: number): void;
  onClose(): void;
  words: Words;
}

function Spotlight({ content, step, onStep, onClose, words }: SpotlightProps) {
  const id = content.id;
  const anchor = stepAnchor(id, step + 1);
  const [ring, setRing] = useState<DOMRect | null>(null);
  const [found, setFound] = useState<boolean>(true);
  const next = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const last = content.steps.length - 1;

  useEffect(() => enterSpotlight(), []);
  useEffect(() => next.current?.focus(), [step]);

  useEffect(() => {
    const el = findAnchor(anchor);
    setFound(!!el);
    console.info(el ? `[tutorial] spotlight ${anchor} on` : `[tutorial] spotlight ${anchor}: not on screen, text only`);
    if (!el) {
      setRing(null);
      return;
    }
    el.scrollIntoView({ block: "nearest", inline: "nearest" });
    let frame = 0;
    const follow = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const b = el.getBoundingClientRect();
        setRing(el.isConnected && b.width > 0 ? b : null);
      });
    };
    follow();
    window.addEventListener("resize", follow);
    window.addEventListener("scroll", follow, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", follow);
      window.removeEventListener("scroll", follow, true);
    };
  }, [anchor]);

  const go = (to: number, key?: string) => {
    console.info(`[tutorial] spotlight step ${to + 1}/${content.steps.length} ${id}${key ? ` (${key})` : ""}`);
    onStep(to);
  };

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isComposing(e)) return;
      if (e.key === "Escape") {
        e.preventDefault();
        console.info(`[tutorial] spotlight closed with Esc ${id}`);
        onClose();
      } else if (!e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && e.key === "ArrowRight" && step < last) {
        e.preventDefault();
        go(step + 1, "ArrowRight");
      } else if (!e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && e.key === "ArrowLeft" && step > 0) {
        e.preventDefault();
        go(step - 1, "ArrowLeft");
      } else if (e.key === "Tab" && panel.current) {
        // Focus stays inside the panel.
        const stops = [...panel.current.querySelectorAll<HTMLElement>("button:not([disabled])")];
        if (stops.length === 0) return;
        const at = stops.indexOf(document.activeElement as HTMLElement);
        e.preventDefault();
        stops[(at + (e.shiftKey ? stops.length - 1 : 1)) % stops.length]!.focus();
      }
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  });

  const pad = 4;
  const box = ring && {
    left: Math.max(0, ring.left - pad),
    top: Math.max(0, ring.top - pad),
    right: Math.min(window.innerWidth, ring.right + pad),
    bottom: Math.min(window.innerHeight, ring.bottom + pad),
  };
  // On the document's body: a dialog around the card may be a containing block of its
  // own, and the layer must cover the whole window.
  return createPortal(
    <div className="tutorial-spotlight" data-testid="tutorial-spotlight" onMouseDown={(e) => e.stopPropagation()}>
      {box ? (
        <div
          className="tutorial-ring"
          data-testid="tutorial-ring"
          style={{ left: box.left, top: box.top, width: box.right - box.left, height: box.bottom - box.top }}
        />
      ) : (
        <div className="tutorial-dim" />
      )}
      <div className="tutorial-panel" ref={panel} role="dialog" aria-label={content.title}>
        <div className="tutorial-panel-head">
          <span data-testid="tutorial-spotlight-count">{`${step + 1} / ${content.steps.length}`}</span>
          <strong>{content.title}</strong>
          <button
            type="button"
            aria-label={words.close}
            onClick={() => {
              console.info(`[tutorial] spotlight closed ${id}`);
              onClose();
            }}
          >
            ×
          </button>
        </div>
        <p data-testid="tutorial-spotlight-text">{keepControlsWhole(content.steps[step]!)}</p>
        {found ? null : <p className="tutorial-off" data-testid="tutorial-off-screen">{words.tutorialOffScreen}</p>}
        <div className="tutorial-panel-foot">
          <button type="button" disabled={step === 0} onClick={() => go(step - 1)}>
            {words.tutorialBack}
          </button>
          <button
            type="button"
            ref={next}
            onClick={() => {
              if (step < last) go(step + 1);
              else {
                console.info(`[tutorial] spotlight finished ${id}`);
                onClose();
              }
            }}
          >
            {step < last ? words.tutorialNext : words.tutorialFinish}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

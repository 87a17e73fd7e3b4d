// The top of the sidebar: the brand row (also the window's drag region) and the
// sidebar's settings menu with the look.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useDismiss, within } from "../lib/hooks";
import { useWords } from "../i18n";
import "../i18n/sidebarTexts";
import "../i18n/settingsTexts";
import { openSettings } from "../settings/openSettings";
import { HELMET_PICTURE as helmet } from "../lib/symbols";
import type { ConnectPhoneProps } from "../phone/ConnectPhone";
import { lazyScreen } from "./chunks";
import type { Look } from "./look";

const LOOKS: Look[] = ["system", "light", "dark"];

// Its own chunk: the dialog's commands join once the window is known to be the main one.
const ConnectPhone = lazyScreen<ConnectPhoneProps>(
  "ConnectPhone",
  () => import("../phone/ConnectPhone").then((chunk) => chunk.ConnectPhone),
  "plain",
);

export interface SidebarHeadProps {
  look: Look;
  onLook(look: Look): void;
  /** Brings back the guide of the page in front; left out when it has none. */
  onReplayTutorial?: () => void;
  onResetTutorials?: () => void;
  children?: ReactNode;
}

export function SidebarHead({ look, onLook, onReplayTutorial, onResetTutorials, children }: SidebarHeadProps) {
  const words = useWords();
  const [open, setOpen] = useState(false);
  const [phone, setPhone] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useDismiss(open, (target) => within(target, box), () => setOpen(false));

  return (
    <div className="sidebar-head">
      <div className="brand-row" data-drag-region="">
        <img src={helmet} width={18} height={18} alt="" />
        <span className="brand-name">Brindlemor</span>
      </div>
      <div className="sidebar-settings" ref={box}>
        <button
          type="button"
          className="bar-button"
          aria-label={words.sidebarSettings}
          title={words.sidebarSettings}
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          ⋯
        </button>
        {open ? (
          <div className="bar-popover sidebar-menu" role="menu" aria-label={words.sidebarSettings}>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                openSettings();
              }}
            >
              {words.settingsTitle}
            </button>
            {LOOKS.map((l) => (
              <button
                key={l}
                type="button"
                role="menuitemradio"
                aria-checked={look === l}
                onClick={() => {
                  setOpen(false);
                  onLook(l);
                }}
              >
                {words[`look_${l}`]}
              </button>
            ))}
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                setPhone(true);
              }}
            >
              {words.connectPhone}
            </button>
            {onReplayTutorial ? (
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  onReplayTutorial();
                }}
              >
                {words.tutorialReplayCurrent}
              </button>
            ) : null}
            {onResetTutorials ? (
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  onResetTutorials();
                }}
              >
                {words.tutorialResetAll}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>
      {children}
      {phone ? <ConnectPhone onClose={() => setPhone(false)} /> : null}
    </div>
  );
}

// Nothing of the application starts until diagnostics consent is recorded: the
// desktop side refuses the other commands until then.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { inMainWindow } from "../api";
import { invokeCommand } from "../api/framework";
import { browserLanguages, chooseLanguage, wordsFor, type Words } from "../i18n";
import type { MacPermissionsProps } from "../permissions/MacPermissions";
import { CenterBoundary } from "./CenterBoundary";
import { lazyScreen } from "./chunks";

const PermissionsSheet = lazyScreen<MacPermissionsProps>(
  "MacPermissions",
  () => import("../permissions/MacPermissions").then((chunk) => chunk.MacPermissions),
  "plain",
);

type Gate =
  | { kind: "waiting" }
  | { kind: "open" }
  | { kind: "asking"; status: unknown; words: Words }
  | { kind: "failed"; words: Words };

function consentWords(): Promise<Words> {
  return import("../i18n/pages").then(() => wordsFor(chooseLanguage(browserLanguages())));
}

export function ConsentGate({ children }: { children: ReactNode }) {
  const [gate, setGate] = useState<Gate>(() => (inMainWindow() ? { kind: "waiting" } : { kind: "open" }));

  const read = useCallback(() => {
    let live = true;
    invokeCommand("mac_permissions_status", {}).then(
      (answer) => {
        const accepted = (answer as { reportingAccepted?: unknown } | null)?.reportingAccepted === true;
        if (accepted) {
          if (live) setGate({ kind: "open" });
          return;
        }
        void consentWords().then((words) => live && setGate({ kind: "asking", status: answer, words }));
      },
      (err: unknown) => {
        console.info(`[reporting] consent read failed: ${String(err)}`);
        void consentWords().then((words) => live && setGate({ kind: "failed", words }));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => (gate.kind === "waiting" ? read() : undefined), [gate.kind, read]);

  if (gate.kind === "open") return <>{children}</>;
  if (gate.kind === "failed") {
    const { words } = gate;
    return (
      <div className="consent-backdrop" lang={words.language} dir={words.rightToLeft ? "rtl" : "ltr"}>
        <div className="consent-box" role="alert" data-testid="consent-failed">
          <p>{words.reportingReadFailed}</p>
          <button type="button" onClick={() => setGate({ kind: "waiting" })}>
            {words.tryAgain}
          </button>
        </div>
      </div>
    );
  }
  if (gate.kind === "asking") {
    return (
      <CenterBoundary resetKey="permissions">
        <PermissionsSheet
          status={gate.status}
          words={gate.words}
          onClose={(status) => status.reportingAccepted && setGate({ kind: "open" })}
        />
      </CenterBoundary>
    );
  }
  return null;
}

// The event bus card's webhook part: the project's webhook address, copied on request,
// renewed, with the switch for the privileged routes and what outside services can call.
import { useState } from "react";
import { botWebhook, type WebhookAddress } from "../api/bots";
import { copyText } from "../api/vault";
import { useWords } from "../i18n";

// The address given out: the relay's when there is one, else this computer's.
export function shownAddress(address: WebhookAddress): string {
  return address.relayUrl ?? address.url;
}

// The example calls under an address, the deep links with its token.
export function webhookExamples(address: string, project: string): string[] {
  const last = address.split("/").pop() ?? "";
  const token = last ? encodeURIComponent(last) : "<token>";
  const key = encodeURIComponent(project);
  return [
    `POST ${address}/ask`,
    `POST ${address}/ask/<bot>`,
    `GET ${address}/bots`,
    `GET ${address}/bots/<bot>`,
    `POST ${address}/bots/<bot>/check`,
    `GET ${address}/events`,
    `brindlemor://bot/ask?project=${key}&bot=<bot>&request=...&token=${token}`,
    `brindlemor://bot/open?project=${key}&bot=<bot>&token=${token}`,
  ];
}

export function WebhookPart({ project, onError }: { project: string; onError: (text: string) => void }) {
  const words = useWords();
  const [address, setAddress] = useState<WebhookAddress | null>(null);
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);

  const ask = (renew: boolean, privileged: boolean | null, copied: string | null) => {
    if (busy) return;
    setBusy(true);
    onError("");
    botWebhook(project, renew, privileged)
      .then(async (answer) => {
        setAddress(answer);
        if (copied === null) {
          setStatus(answer.allowPrivileged ? words.hookPrivilegedOn : words.hookPrivilegedOff);
          return;
        }
        await copyText(shownAddress(answer));
        setStatus(copied);
      })
      .catch((err: unknown) => {
        setStatus("");
        onError(String(err));
      })
      .finally(() => setBusy(false));
  };

  const shown = address ? shownAddress(address) : "";
  return (
    <div className="bus-webhook" data-testid="bus-webhook">
      <button disabled={busy} onClick={() => ask(false, null, words.hookCopied)}>
        {words.hookCopy}
      </button>
      {address && (
        <>
          <code className="bus-webhook-address">{shown}</code>
          <button disabled={busy} onClick={() => ask(true, null, words.hookRenewed)}>
            {words.hookRenew}
          </button>
          <label className="bus-webhook-privileged">
            <input
              type="checkbox"
              checked={address.allowPrivileged}
              disabled={busy}
              onChange={(e) => ask(false, e.target.checked, null)}
            />
            {words.hookPrivileged}
          </label>
          <p className="bus-webhook-examples-head">{words.hookExamples}</p>
          <ul className="bus-webhook-examples">
            {webhookExamples(shown, project).map((line) => (
              <li key={line}>
                <code>{line}</code>
              </li>
            ))}
          </ul>
        </>
      )}
      {status && (
        <p className="bus-status" role="status">
          {status}
        </p>
      )}
    </div>
  );
}

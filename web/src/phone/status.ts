// The phone link status as the desktop program answers it, read defensively.
export type PhoneAccountRow = { provider: string; subject: string; shown: string; label: string };
export type PhoneDeviceRow = { id: string; name: string; account: string };
export type PhoneStatus = {
  code: string;
  pairingUrl: string;
  qrSvg: string;
  name: string;
  host: string;
  port: number;
  fingerprint: string;
  relay: string | null;
  relayOnline: boolean;
  listening: boolean;
  failure: string | null;
  /** The computer's key was made anew at this start: paired phones must pair again. */
  keyChanged: boolean;
  accounts: PhoneAccountRow[];
  devices: PhoneDeviceRow[];
};

const text = (v: unknown) => (typeof v === "string" ? v : "");
const rows = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? v.filter((r): r is Record<string, unknown> => !!r && typeof r === "object") : [];

export function readPhoneStatus(answer: unknown): PhoneStatus {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return {
    code: text(a.code),
    pairingUrl: text(a.pairingUrl),
    qrSvg: text(a.qrSvg),
    name: text(a.name),
    host: text(a.host),
    port: typeof a.port === "number" ? a.port : 0,
    fingerprint: text(a.fingerprint),
    relay: typeof a.relay === "string" ? a.relay : null,
    relayOnline: a.relayOnline === true,
    listening: a.listening === true,
    failure: typeof a.failure === "string" ? a.failure : null,
    keyChanged: a.keyChanged === true,
    accounts: rows(a.accounts).map((r) => ({
      provider: text(r.provider), subject: text(r.subject), shown: text(r.shown), label: text(r.label),
    })),
    devices: rows(a.devices).map((r) => ({ id: text(r.id), name: text(r.name), account: text(r.account) })),
  };
}

/** A six-character code as two groups of three; any other code as it is. */
export function shownCode(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

/** The line under the code: where phones reach this computer, or why they cannot. */
export function addressLine(s: PhoneStatus, words: { phoneKey: string; phoneAway: string; phoneUnreachable: (f: string) => string }): string {
  if (s.listening) {
    const line = `${s.name}  ${s.host}:${s.port}  ${words.phoneKey} ${s.fingerprint}`;
    return s.relayOnline ? `${line}, ${words.phoneAway}` : line;
  }
  if (s.failure) return words.phoneUnreachable(s.failure);
  return "";
}

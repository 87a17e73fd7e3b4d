import { useEffect, useState } from "react";
import { invoke, listen } from "./shell/bridge";

interface HomeInfo {
  platform: string;
  language: string;
  dataDir: string;
}

export function App() {
  const [home, setHome] = useState<HomeInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);

  useEffect(() => {
    invoke<HomeInfo>("home_info").then(setHome, (reason: string) => setError(reason));
    const off = listen("deep-link", (payload) => {
      if (typeof payload === "string") setLink(payload);
    });
    return () => {
      off.then((stop) => stop(), () => undefined);
    };
  }, []);

  return (
    <main className="home">
      <h1>Brindlemor</h1>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {home && (
        <dl className="home-info">
          <dt>Data folder</dt>
          <dd data-testid="data-dir">{home.dataDir}</dd>
          <dt>Platform</dt>
          <dd data-testid="platform">{home.platform}</dd>
        </dl>
      )}
      {link && <p data-testid="deep-link">{link}</p>}
    </main>
  );
}

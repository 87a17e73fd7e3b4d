// A bot's round mark: the first letter of its name, tinted by its engine.
import "./botAvatar.css";

export function BotAvatar({ name, engine }: { name: string; engine?: string }) {
  return (
    <span className="bot-avatar bot-mark" data-engine={engine}>
      {name.charAt(0).toUpperCase()}
    </span>
  );
}

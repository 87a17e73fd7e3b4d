// A screen that fails to render shows its error in place of the center; the
// rest of the shell keeps working.
import { Component, type ReactNode } from "react";

interface Props {
  resetKey: string;
  children: ReactNode;
}

export class CenterBoundary extends Component<Props, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidUpdate(previous: Props) {
    if (previous.resetKey !== this.props.resetKey && this.state.error) this.setState({ error: null });
  }

  render() {
    if (this.state.error) {
      return (
        <section className="center-error" data-testid="center-error">
          <p>{this.state.error.message}</p>
        </section>
      );
    }
    return this.props.children;
  }
}

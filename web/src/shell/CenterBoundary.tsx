// A screen that fails to render shows its error in place of the center, with a way
// to mount it afresh; the rest of the shell keeps working.
import { Component, Fragment, type ContextType, type ReactNode } from "react";
import { WordsContext } from "../i18n";
import "../i18n/frameTexts";

interface Props {
  resetKey: string;
  // The route named in the log line; the reset key when absent.
  route?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
  tries: number;
}

export class CenterBoundary extends Component<Props, State> {
  static contextType = WordsContext;
  declare context: ContextType<typeof WordsContext>;
  state: State = { error: null, tries: 0 };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown) {
    const message = error instanceof Error ? error.message : String(error);
    console.info(`[pages] center render failed on ${this.props.route ?? this.props.resetKey}: ${message}`);
  }

  componentDidUpdate(previous: Props) {
    if (previous.resetKey !== this.props.resetKey && this.state.error) this.setState({ error: null });
  }

  render() {
    if (this.state.error) {
      return (
        <section className="center-error" data-testid="center-error" role="alert">
          <p>{this.state.error.message}</p>
          <button type="button" onClick={() => this.setState((s) => ({ error: null, tries: s.tries + 1 }))}>
            {this.context.centerTryAgain}
          </button>
        </section>
      );
    }
    return <Fragment key={this.state.tries}>{this.props.children}</Fragment>;
  }
}

// What the frontend tests share: a scripted stand-in for the native shell's bridge, and a
// React root mounted in the document. A test installs a bridge with the answers it needs,
// looks at the calls the page made and emits native events at it.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { LogLine } from '../diagnostics/log';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export type Args = Record<string, unknown> | undefined;
export type Answer = (args: Args) => unknown;
type Handler = (message: { event: string; payload: unknown }) => void;

export class FakeBridge {
  /** Every call, in the order the page made them, `ui_log` included. */
  readonly calls: { command: string; args: Args }[] = [];
  readonly handlers = new Map<string, Handler[]>();

  constructor(
    readonly label: string,
    /** The answer to each command by name; a command without one answers null. */
    public answers: Record<string, Answer> = {},
  ) {}

  /** Makes this the page's bridge. The answer runs at the call; a throw becomes a rejection. */
  install(): this {
    window.__KORVEL_INTERNALS__ = {
      label: this.label,
      invoke: async (command, args) => {
        this.calls.push({ command, args });
        const answer = this.answers[command];
        return answer ? answer(args) : null;
      },
      listen: (event, callback) => {
        const list = this.handlers.get(event) ?? [];
        list.push(callback);
        this.handlers.set(event, list);
        return () => {};
      },
    };
    return this;
  }

  emit(event: string, payload?: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload });
  }

  /** The commands other than the log, as [name, arguments]. */
  sent(): [string, Args][] {
    return this.calls.filter((c) => c.command !== 'ui_log').map((c) => [c.command, c.args]);
  }

  /** The names of the commands other than the log. */
  commands(): string[] {
    return this.sent().map(([command]) => command);
  }

  /** The arguments of each call of one command. */
  argsOf(command: string): Args[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  logLines(): LogLine[] {
    return this.argsOf('ui_log') as unknown as LogLine[];
  }

  logs(): string[] {
    return this.logLines().map((line) => line.message);
  }
}

export function installFakeBridge(label: string, answers: Record<string, Answer> = {}): FakeBridge {
  return new FakeBridge(label, answers).install();
}

export function removeFakeBridge(): void {
  delete window.__KORVEL_INTERNALS__;
}

export interface MountedRoot {
  readonly container: HTMLElement;
  render(node: ReactNode): Promise<void>;
  unmount(): void;
}

/** A React root in a fresh container at the end of the document body. */
export function mountRoot(): MountedRoot {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root: Root = createRoot(container);
  return {
    container,
    render: (node) => act(async () => root.render(node)),
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

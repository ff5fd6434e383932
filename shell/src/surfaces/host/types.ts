// What a markup host is given and what it needs from its page.
import type { HostWarning } from './lints';

export type HostTarget = 'tile' | 'flyout' | 'popup';

export interface HostInputs {
  pluginId: string;
  tileId: string;
  html: string;
  target?: HostTarget;
  tileKey?: string;
  tileScale?: string;
  allowEmbeds?: boolean;
  memoryScope?: string;
  popupInstanceId?: string;
  /** Extra custom properties on the root (a tile's accent). */
  style?: Record<string, string>;
}

export interface ActionRequest {
  pluginId: string;
  tileId: string;
  action: string;
  value?: unknown;
  popupInstanceId?: string;
}

/** What a host needs from its page; the bar, overlay and notifications pass the real commands. */
export interface HostServices {
  action(request: ActionRequest): void;
  openUrl(url: string): void;
  /** Writes a finding to the plugin's log; a promise it returns settles once it is written. */
  warn(pluginId: string, warning: HostWarning): unknown;
  /** Confirms that a tile render a tool waits for is checked and its findings written. */
  checked?(pluginId: string, tileId: string, generation: number): void;
  dataRoot(): string;
  embedRoot(): string;
  /** Receives the width the content asks for (flyout host only). */
  flyoutWidth?(width: string): void;
  /** A tile's cover height, null when the tile host goes. */
  coverHeight?(tileKey: string, height: number | null): void;
  /** False in the diagnostic mode without clocks. */
  clocks?(): boolean;
  /** True in the diagnostic mode that keeps a host's first text. */
  keepFirstText?(): boolean;
  now?(): number;
  setTimer?(run: () => void, ms: number): unknown;
  clearTimer?(timer: unknown): void;
}

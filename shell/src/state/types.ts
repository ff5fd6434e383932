// Shapes of the values that the native side sends to the pages and that the store keeps.

export type Role = 'bar' | 'overlay' | 'settings' | 'notifications';
export type PageRole = Role | 'browser';

export type BarPosition = 'top' | 'bottom';
export type BarVariant = 'split' | 'rows' | 'solo';
export type ZoneKind = 'shortcuts' | 'plugins';
export type BarWidth = 'full' | 'auto';
export type LayoutBehavior = 'reserve' | 'float' | 'autohide';
export type ZOrder = 'top' | 'bottom';
export type Chrome = 'card' | 'flat';
export type ZoneAlign = 'left' | 'center' | 'right';
export type PluginAccent = 'theme' | 'plugin';
export type PopupPosition =
  | 'top-left'
  | 'top-center'
  | 'top-right'
  | 'bottom-left'
  | 'bottom-center'
  | 'bottom-right';
export type LabelMode = 'right' | 'below' | 'hidden';

export type TokenMap = Record<string, string>;

/** The monitor the bar is pinned to; null follows the primary monitor. */
export interface MonitorPreference {
  id: string;
  label: string;
}

export interface LayoutConfig {
  monitor: MonitorPreference | null;
  position: BarPosition;
  variant: BarVariant;
  dividerRatio: number;
  primaryZone: ZoneKind;
  width: BarWidth;
  margin: number;
  maxWidth: number;
  behavior: LayoutBehavior;
  yieldToFullscreen: boolean;
}

export interface AppearanceConfig {
  barChrome: Chrome;
  tileChrome: Chrome;
  shortcutAlign: ZoneAlign;
  pluginAlign: ZoneAlign;
  pluginAccent: PluginAccent;
  tokens: TokenMap;
}

export interface PopupsConfig {
  enabled: boolean;
  position: PopupPosition;
}

export interface EffectsConfig {
  hoverMagnify: { enabled: boolean; scale: number; neighbors: number };
  hoverPeek: { enabled: boolean; delayMs: number };
}

export interface SettingsWindowConfig {
  width: number;
  height: number;
  x: number | null;
  y: number | null;
}

export interface ShortcutPin {
  id?: string;
  label: string;
  icons?: string[];
  separator?: boolean;
  [key: string]: unknown;
}

export interface ShortcutEntry {
  id?: string;
  desktopId?: string | null;
  path?: string | null;
  url?: string | null;
  special?: 'computer' | 'trash' | null;
  label?: string | null;
  separator?: boolean;
  [key: string]: unknown;
}

export interface ShortcutsView {
  pinned: ShortcutPin[];
  labels: LabelMode;
  iconSize: number;
  labelSize: number;
  entries: ShortcutEntry[];
}

export type PluginStatusName = 'starting' | 'running' | 'failed' | 'stopped' | 'deactivated';

export interface PluginTileDef {
  id: string;
  name: string;
  hasFlyout?: boolean;
  tile?: string;
  tileScale?: string;
  iconSvg?: string | null;
  usePluginIcon?: boolean;
  accent?: string | null;
  accent2?: string | null;
  accentFg?: string | null;
}

/** A plugin tile on the bar, keyed by tile key `plugin:<pluginId>:<tileId>`. */
export interface TileDescriptor {
  id: string;
  pluginId: string;
  iconDataUrl: string | null;
  tile: PluginTileDef;
  meta: { name: string };
  /** The tile's own accent tokens, when it brings any. */
  accent?: TokenMap;
}

export interface PluginRecord {
  pluginId: string;
  name: string;
  iconDataUrl?: string | null;
  tiles: PluginTileDef[];
  settingsSchema?: unknown;
}

export interface PluginUiItem {
  pluginId: string;
  tileId: string;
  target: 'tile' | 'hover' | 'flyout' | 'popup';
  html: string;
  ttlMs?: number | null;
  instanceId?: string;
  generation?: number;
  /** When the render's line was parsed (steady microseconds), while render timing is on. */
  stamp?: number;
  /** When the native registry took the render in (steady microseconds), with `stamp`. */
  delivered?: number;
}

export interface RuntimeStatus {
  state: 'absent' | 'installing' | 'ready' | 'failed';
  message?: string | null;
  detail?: string | null;
  kind?: string | null;
  /** Ready without uv: plugins that need nothing installed run on the system's python3. */
  python?: 'system' | null;
}

export interface UpdateOffer {
  version: string;
  notes?: string | null;
  date?: string | null;
  installer?: string | null;
}

export type UpdateStatus =
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'current' }
  | ({ state: 'available' } & UpdateOffer)
  | { state: 'failed'; phase: 'check' | 'install'; message: string }
  | { state: 'downloading'; version: string; received: number; total: number | null }
  | { state: 'installing'; version: string }
  | { state: 'handedOff'; version: string; [key: string]: unknown };

export interface StoreEntry {
  kind: 'plugin' | 'theme';
  id: string;
  name: string;
  update: unknown;
  [key: string]: unknown;
}

export type MemoryProbeMode = 'observe' | 'no-events' | 'no-state' | 'no-dom' | 'no-clocks';

export interface UiState {
  language: string;
  layout: LayoutConfig;
  zOrder: ZOrder;
  pluginsHidden: string[];
  pluginsDeactivated: string[];
  effects: EffectsConfig;
  shortcuts: ShortcutsView;
  locale: Record<string, string>;
  theme: TokenMap;
  themeName: string;
  appearance: AppearanceConfig;
  popups: PopupsConfig;
  settingsWindow: SettingsWindowConfig;
  pluginOrder: string[];
  plugins: Record<string, unknown>;
  dataRoot: string;
  embedRoot: string;
  legalRequired: boolean;
  memoryProbe?: MemoryProbeMode;
}

export interface SurfaceContext {
  role: Role;
  workAreaWidth: number;
  workAreaHeight: number;
  settingsOpen: boolean;
}

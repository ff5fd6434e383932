// Loads the settings pages' module on first use and shows the panel the moment it arrives.
// A plain state update, not a suspending lazy component: React holds back the reveal of a
// suspended tree for a moment after its fallback showed, which would keep the settings
// window blank (and its ready signal late) for no reason.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { reportFailure } from '../diagnostics/log';

type Panel = ComponentType<{ preview?: boolean }>;

let loaded: Panel | null = null;
let loading: Promise<Panel> | null = null;

/** Starts loading the settings pages' module, for a window that is going to show them. A
 * failed load is forgotten, so that the next use tries again. */
export function loadPanel(): Promise<Panel> {
  loading ??= import('../components/settings/SettingsPanel').then(
    (m) => {
      loaded = m.SettingsPanel;
      return loaded;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

// `children` mount together with the panel, so a mount signal among them fires only once the
// panel is on screen.
export function SettingsLoader({ preview = false, children }: { preview?: boolean; children?: ReactNode }) {
  const [Panel, setPanel] = useState<Panel | null>(() => loaded);
  useEffect(() => {
    if (Panel) return;
    let live = true;
    loadPanel().then((p) => {
      if (live) setPanel(() => p);
    }, reportFailure);
    return () => {
      live = false;
    };
  }, [Panel]);
  if (!Panel) return null;
  return (
    <>
      <Panel preview={preview} />
      {children}
    </>
  );
}

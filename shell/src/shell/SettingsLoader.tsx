// Loads the settings pages' module on first use and shows the panel the moment it arrives.
// A plain state update, not a suspending lazy component: React holds back the reveal of a
// suspended tree for a moment after its fallback showed, which would keep the settings
// window blank (and its ready signal late) for no reason.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { reportFailure } from '../diagnostics/pageLog';

type Panel = ComponentType<{ preview?: boolean }>;

let loaded: Panel | null = null;
let loading: Promise<Panel> | null = null;

// Loads the settings pages' module once; a failed load is forgotten, so that the next use
// tries again.
function loadPanel(): Promise<Panel> {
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

/** Starts loading the settings pages' module now, so that it is there when the panel mounts. */
export function preloadSettingsPanel(): void {
  loadPanel().catch(() => {});
}

// `children` mount together with the panel, so a mount signal among them fires only once the
// panel is on screen.
export function SettingsLoader({ preview = false, children }: { preview?: boolean; children?: ReactNode }) {
  const [Panel, setPanel] = useState<Panel | null>(() => loaded);
  // The fetch starts as the panel first renders, not only once the window has painted; the
  // effect below shows the panel, or reports a failed load.
  if (!Panel) loadPanel().catch(() => {});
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

// A view loaded as a module of its own on first use and shown the moment it arrives. A plain
// state update, not a suspending lazy component: React holds back the reveal of a suspended
// tree for a moment after its fallback showed, which would keep a window blank (and its ready
// signal late) for no reason.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { reportFailure } from '../diagnostics/pageLog';

export interface ViewLoader<P> {
  /** Starts loading the view's module now, so that it is there when the view mounts. */
  preload(): void;
  /** The view once its module is there (nothing before); `children` mount together with it. */
  View: ComponentType<P & { children?: ReactNode }>;
}

export function viewLoader<P extends object>(load: () => Promise<ComponentType<P>>): ViewLoader<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  // Loads the module once; a failed load is forgotten, so that the next use tries again.
  const get = () =>
    (loading ??= load().then(
      (view) => {
        loaded = view;
        return view;
      },
      (error: unknown) => {
        loading = null;
        throw error;
      },
    ));
  const preload = () => {
    get().catch(() => {});
  };
  function View(props: P & { children?: ReactNode }) {
    const [Loaded, setLoaded] = useState<ComponentType<P> | null>(() => loaded);
    // The fetch starts as the view first renders, not only once the window has painted; the
    // effect below shows the view, or reports a failed load.
    if (!Loaded) preload();
    useEffect(() => {
      if (Loaded) return;
      let live = true;
      get().then((view) => {
        if (live) setLoaded(() => view);
      }, reportFailure);
      return () => {
        live = false;
      };
    }, [Loaded]);
    if (!Loaded) return null;
    const { children, ...rest } = props;
    return (
      <>
        <Loaded {...(rest as P)} />
        {children}
      </>
    );
  }
  return { preload, View };
}

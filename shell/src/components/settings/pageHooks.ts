// Small hooks the settings pages share: native events while a page is shown, the window
// gaining focus, and a request counter so that only the newest answer is applied.
import { useEffect, useRef } from 'react';
import { listenEvent } from '../../bridge/commands';
import { hasNativeBridge } from '../../bridge/native';
import { reportFailure } from '../../diagnostics/pageLog';

/** Listens to a native event while the component is mounted; the preview has none. */
export function useNativeEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!hasNativeBridge()) return;
    let live = true;
    let unlisten: (() => void) | undefined;
    listenEvent<T>(event, (payload) => {
      if (live) latest.current(payload);
    }).then((off) => {
      if (live) unlisten = off;
      else off();
    }, reportFailure);
    return () => {
      live = false;
      unlisten?.();
    };
  }, [event]);
}

/** Calls back whenever the window gains focus. */
export function useWindowFocus(callback: () => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    const onFocus = () => latest.current();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
}

/**
 * Numbers requests and events: `next()` takes a new number, `isLatest(n)` says whether
 * nothing newer came after n.
 */
export interface RequestCounter {
  next(): number;
  isLatest(ticket: number): boolean;
}

export function createRequestCounter(): RequestCounter {
  let current = 0;
  return {
    next: () => ++current,
    isLatest: (ticket) => ticket === current,
  };
}

export function useRequestCounter(): RequestCounter {
  const counter = useRef<RequestCounter | null>(null);
  counter.current ??= createRequestCounter();
  return counter.current;
}

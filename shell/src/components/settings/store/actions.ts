// The store page's traffic with the native side: the overview it shows (asked on open,
// refreshed, followed through the store events) and the actions of one view, each asked in a
// confirm row first and run one at a time.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { invokeNamed } from '../../../bridge/commands';
import { errorMessage } from '../../../diagnostics/log';
import { reportFailure } from '../../../diagnostics/pageLog';
import { beginStoreCall, finishStoreCall } from '../../../state/communityUpdates';
import { useNativeEvent } from '../pageHooks';
import {
  entryState,
  installCall,
  isOverview,
  uninstallCall,
  type InstallProgress,
  type StoreAction,
  type StoreListing,
  type StoreOverview,
} from './model';

/** Calls a command that answers with the overview; the answer is shown and feeds the update list. */
export type AskOverview = (command: string, args?: Record<string, unknown>) => Promise<StoreOverview | null>;

export interface OverviewState {
  overview: StoreOverview | null;
  /** The failure of the last overview or refresh request, shown at the top of the page. */
  error: string | null;
  refreshing: boolean;
  refresh(): void;
  ask: AskOverview;
}

export function useStoreOverview(): OverviewState {
  const [overview, setOverview] = useState<StoreOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const ask = useCallback<AskOverview>((command, args) => {
    const ticket = beginStoreCall();
    return invokeNamed<unknown>(command, args).then((answer) => {
      finishStoreCall(ticket, answer);
      if (!isOverview(answer)) return null;
      if (live.current) setOverview(answer);
      return answer;
    });
  }, []);

  // Requests of the page itself; their failure stays on the page until the next one works.
  const load = useCallback(
    (command: string) =>
      ask(command).then(
        () => {
          if (live.current) setError(null);
        },
        (failure: unknown) => {
          reportFailure(failure);
          if (live.current) setError(errorMessage(failure));
        },
      ),
    [ask],
  );

  const refresh = useCallback(() => {
    setRefreshing(true);
    void load('store_refresh').finally(() => {
      if (live.current) setRefreshing(false);
    });
  }, [load]);

  useEffect(() => {
    void load('store_overview');
    refresh();
  }, [load, refresh]);

  useNativeEvent('store-changed', () => void load('store_overview'));
  useNativeEvent<InstallProgress>('store-progress', (progress) =>
    setOverview((shown) => (shown ? { ...shown, pending: progress } : shown)),
  );

  return { overview, error, refreshing, refresh, ask };
}

export interface AskedAction {
  id: string;
  action: StoreAction;
}

export interface ViewActions {
  asked: AskedAction | null;
  busy: boolean;
  error: string | null;
  askFor(id: string, action: StoreAction): void;
  cancel(): void;
  run(entry: StoreListing, action: StoreAction): void;
}

/**
 * The actions of one view (the list or the detail). Afterwards the focus goes back to the
 * button of the action, or to the entry's Details button when that button is gone.
 */
export function useViewActions(ask: AskOverview, view: RefObject<HTMLElement | null>): ViewActions {
  const [asked, setAsked] = useState<AskedAction | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const focusAfter = (id: string, action: StoreAction) => {
    setTimeout(() => {
      const root = view.current;
      if (!root) return;
      const target =
        root.querySelector<HTMLElement>(`[data-store-action="${id}:${action}"]:not(:disabled)`) ??
        root.querySelector<HTMLElement>(`[data-store-details="${id}"]`) ??
        root.querySelector<HTMLElement>('[data-store-back]');
      target?.focus();
    }, 0);
  };

  const run = useCallback(
    (entry: StoreListing, action: StoreAction) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      setError(null);
      setAsked(null);
      let call: Promise<unknown>;
      if (action === 'uninstall') {
        const [command, args] = uninstallCall(entry);
        call = invokeNamed(command, args).then(() => ask('store_overview'));
      } else {
        const [command, args] = installCall(entry, entryState(entry));
        call = ask(command, args);
      }
      call
        .catch((failure: unknown) => {
          reportFailure(failure);
          if (live.current) setError(errorMessage(failure));
        })
        .finally(() => {
          running.current = false;
          if (!live.current) return;
          setBusy(false);
          focusAfter(entry.id, action);
        });
    },
    [ask, view],
  );

  return {
    asked,
    busy,
    error,
    askFor: useCallback((id: string, action: StoreAction) => setAsked({ id, action }), []),
    cancel: useCallback(() => setAsked(null), []),
    run,
  };
}

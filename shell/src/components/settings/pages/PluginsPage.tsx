// The plugins page: installing a plugin from a ZIP file (choose, inspect, confirm, install),
// the Python runtime's state while it is being provided or failed, the installed list in bar
// order with its switches and reordering (buttons or dragging a row), and the way to the
// plugin store. The reset empties `pluginOrder`.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { ArrowDown, ArrowUp, GripVertical } from 'lucide-react';
import { invokeCommand } from '../../../bridge/commands';
import { errorMessage } from '../../../diagnostics/log';
import { reportFailure } from '../../../diagnostics/pageLog';
import { fill, translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import { Alert, Block, ConfirmRow, Page, Row } from '../blocks';
import {
  autoScrollStep,
  dropPosition,
  insertionIndex,
  pluginListRows,
  zipQuestion,
  type ListRow,
  type PluginListEntry,
  type ZipInspection,
} from '../model/plugins';
import { movedItem } from '../model/shortcuts';
import { pluginDetailPage } from '../navigation';
import { useNativeEvent } from '../pageHooks';
import { writeList, writeNow } from '../writes';
import {
  Badge,
  PluginActionButtons,
  PluginIcon,
  ProvenanceBadges,
  usePluginActions,
  usePluginList,
  type PluginList,
} from './pluginShared';
import type { InstallProgress } from '../store/model';
import { InstallProgressLine, UpdateLink } from '../store/shared';
import { RuntimeRow } from './SystemPage';

function ZipPanel({ list }: { list: PluginList }) {
  const language = useShell((s) => s.language);
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState<{ path: string; inspection: ZipInspection } | null>(null);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const installing = useRef<string | null>(null);
  const importButton = useRef<HTMLButtonElement>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useNativeEvent<InstallProgress>('store-progress', (report) => {
    if (installing.current !== null && report?.id === installing.current) setProgress(report);
  });

  // One operation at a time; a failure shows as an alert, and the focus goes back to the button.
  const operate = (run: () => Promise<boolean>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    run()
      .catch((failure: unknown) => {
        reportFailure(failure);
        if (live.current) setError(errorMessage(failure));
        return false;
      })
      .then((asking) => {
        running.current = false;
        installing.current = null;
        if (!live.current) return;
        setBusy(false);
        setProgress(null);
        if (!asking) setTimeout(() => importButton.current?.focus(), 0);
      });
  };

  const choose = () =>
    operate(async () => {
      setDone(false);
      setPending(null);
      const path = await invokeCommand<string | null, 'choose_settings_file'>('choose_settings_file', { purpose: 'pluginZip' });
      if (typeof path !== 'string' || path === '') return false;
      const inspection = await invokeCommand<ZipInspection, 'inspect_plugin_zip'>('inspect_plugin_zip', { path });
      if (live.current) setPending({ path, inspection });
      return true;
    });

  const install = (path: string, inspection: ZipInspection) =>
    operate(async () => {
      setPending(null);
      installing.current = inspection.id;
      await invokeCommand('install_plugin_zip', {
        path,
        archiveSha256: inspection.archiveSha256,
        previousDigest: inspection.previousDigest ?? null,
      });
      if (live.current) setDone(true);
      list.reload();
      return false;
    });

  const question = pending ? zipQuestion(pending.inspection, translate, fill) : null;
  return (
    <Block title={translate('settings.plugins.zipTitle')}>
      <Row
        label={translate('settings.plugins.zipTitle')}
        help={translate('settings.plugins.zipDescription')}
        control={
          <button ref={importButton} type="button" className="kv-btn" disabled={busy} onClick={choose}>
            {translate(busy ? 'settings.plugins.zipWorking' : 'settings.plugins.zipImport')}
          </button>
        }
      />
      {pending && question && (
        <ConfirmRow
          question={question.question}
          action={question.action}
          onConfirm={() => install(pending.path, pending.inspection)}
          onCancel={() => {
            setPending(null);
            importButton.current?.focus();
          }}
        />
      )}
      {progress && <InstallProgressLine progress={progress} language={language} />}
      {done && (
        <Alert tone="info">
          <span>{translate('settings.plugins.zipDone')}</span>
        </Alert>
      )}
      {error !== null && <Alert>{error}</Alert>}
    </Block>
  );
}

interface DragView {
  from: number;
  to: number;
  offset: number;
  step: number;
  markerY: number;
}

interface DragSession {
  pointerId: number;
  handle: HTMLElement;
  from: number;
  startY: number;
  lastY: number;
  started: boolean;
  scroller: HTMLElement | null;
  startScroll: number;
  /** Tile rows' tops and bottoms relative to the list, measured when the drag starts. */
  rows: { top: number; bottom: number }[];
  listHeight: number;
  step: number;
  to: number;
  frame: number;
  onKey: (event: KeyboardEvent) => void;
}

const DRAG_THRESHOLD = 6;

/**
 * Dragging a tile row by its handle: past 6 px the row follows the pointer within the list,
 * the rows it passes make room, a marker shows where it lands, and near the scrolling area's
 * edges the area scrolls. Escape, a cancelled pointer or a lost capture end it unchanged.
 */
function useRowDrag(list: RefObject<HTMLUListElement | null>, onDrop: (from: number, to: number) => void) {
  const session = useRef<DragSession | null>(null);
  const [view, setView] = useState<DragView | null>(null);
  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;

  const end = (commit: boolean) => {
    const s = session.current;
    if (!s) return;
    session.current = null;
    cancelAnimationFrame(s.frame);
    document.removeEventListener('keydown', s.onKey, true);
    if (s.handle.hasPointerCapture?.(s.pointerId)) s.handle.releasePointerCapture(s.pointerId);
    if (!s.started) return;
    setView(null);
    shellStore.getState().setReordering(false);
    if (commit && s.to !== s.from) dropRef.current(s.from, s.to);
  };

  const follow = () => {
    const s = session.current;
    if (!s || !s.started) return;
    const scrolled = (s.scroller?.scrollTop ?? 0) - s.startScroll;
    const own = s.rows[s.from];
    const offset = Math.min(Math.max(s.lastY - s.startY + scrolled, -own.top), s.listHeight - own.bottom);
    const middles = s.rows.map((r) => (r.top + r.bottom) / 2);
    const to = dropPosition(insertionIndex(middles, (own.top + own.bottom) / 2 + offset), s.from);
    s.to = to;
    const height = own.bottom - own.top;
    const slotTop = to > s.from ? s.rows[to].bottom - height : s.rows[to].top;
    const gap = s.step - height;
    setView({ from: s.from, to, offset, step: s.step, markerY: slotTop - gap / 2 - 1 });
  };

  const tick = () => {
    const s = session.current;
    if (!s || !s.started) return;
    if (s.scroller) {
      const box = s.scroller.getBoundingClientRect();
      const by = autoScrollStep(s.lastY, box.top, box.bottom);
      if (by !== 0) {
        s.scroller.scrollTop += by;
        follow();
      }
    }
    s.frame = requestAnimationFrame(tick);
  };

  const start = (s: DragSession) => {
    const root = list.current;
    if (!root) return;
    const top = root.getBoundingClientRect().top;
    s.rows = [...root.querySelectorAll<HTMLElement>('[data-tile-row]')].map((el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top - top, bottom: r.bottom - top };
    });
    if (!s.rows[s.from]) return;
    s.listHeight = root.getBoundingClientRect().height;
    const own = s.rows[s.from];
    const next = s.rows[s.from + 1] ?? s.rows[s.from - 1];
    const gap = next ? Math.max(0, next.top > own.top ? next.top - own.bottom : own.top - next.bottom) : 0;
    s.step = own.bottom - own.top + gap;
    s.started = true;
    shellStore.getState().setReordering(true);
    s.frame = requestAnimationFrame(tick);
  };

  const handlers = (from: number) => ({
    onPointerDown: (event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0 || session.current) return;
      event.preventDefault();
      const handle = event.currentTarget;
      handle.setPointerCapture?.(event.pointerId);
      const scroller = list.current?.closest<HTMLElement>('.settings-content') ?? null;
      const onKey = (key: KeyboardEvent) => {
        if (key.key !== 'Escape') return;
        // Escape ends the drag, not the window.
        key.preventDefault();
        key.stopPropagation();
        end(false);
      };
      document.addEventListener('keydown', onKey, true);
      session.current = {
        pointerId: event.pointerId,
        handle,
        from,
        startY: event.clientY,
        lastY: event.clientY,
        started: false,
        scroller,
        startScroll: scroller?.scrollTop ?? 0,
        rows: [],
        listHeight: 0,
        step: 0,
        to: from,
        frame: 0,
        onKey,
      };
    },
    onPointerMove: (event: ReactPointerEvent<HTMLElement>) => {
      const s = session.current;
      if (!s || s.pointerId !== event.pointerId) return;
      s.lastY = event.clientY;
      if (!s.started && Math.abs(event.clientY - s.startY) > DRAG_THRESHOLD) start(s);
      follow();
    },
    onPointerUp: (event: ReactPointerEvent<HTMLElement>) => {
      if (session.current?.pointerId === event.pointerId) end(true);
    },
    onPointerCancel: () => end(false),
    onLostPointerCapture: () => end(false),
  });

  useEffect(() => () => end(false), []);
  return { view, handlers };
}

function rowShift(index: number, view: DragView | null): number {
  if (!view || index === view.from) return view ? view.offset : 0;
  if (view.from < index && index <= view.to) return -view.step;
  if (view.to <= index && index < view.from) return view.step;
  return 0;
}

function InstalledList({ list }: { list: PluginList }) {
  const tiles = useShell((s) => s.tiles);
  const order = useShell((s) => s.pluginOrder);
  const hidden = useShell((s) => s.pluginsHidden);
  const deactivated = useShell((s) => s.pluginsDeactivated);
  const actions = usePluginActions(list);
  const listRef = useRef<HTMLUListElement>(null);
  const installed = list.installed ?? [];
  const rows = pluginListRows(tiles, order, hidden, installed);
  const tileKeys = rows.filter((r) => r.kind === 'tile').map((r) => r.key);
  const byId = new Map(installed.map((p) => [p.id, p]));
  const move = (from: number, to: number) => {
    const next = movedItem(tileKeys, from, to);
    shellStore.getState().setPluginOrder(next);
    void writeNow('pluginOrder', next);
  };
  const drag = useRowDrag(listRef, move);

  if (list.installed === null && !list.loadFailed) return <p className="settings-row-help">{translate('settings.plugins.loading')}</p>;
  return (
    <>
      {list.loadFailed && (
        <Alert>
          <span>{translate('settings.plugins.loadFailed')}</span>{' '}
          <button type="button" className="kv-btn kv-btn--ghost" onClick={list.reload}>
            {translate('settings.plugins.retry')}
          </button>
        </Alert>
      )}
      {rows.length === 0 && list.installed !== null && <p className="settings-row-help">{translate('settings.plugins.empty')}</p>}
      {rows.length > 0 && (
        <ul ref={listRef} className="settings-plugin-list" data-reordering={drag.view ? '' : undefined}>
          {rows.map((row, index) => (
            <PluginListRow
              key={row.key}
              row={row}
              pluginWide={rows.findIndex((r) => r.pluginId === row.pluginId) === index}
              entry={byId.get(row.pluginId)}
              deactivated={deactivated.includes(row.pluginId)}
              tileCount={row.kind === 'tile' ? row.tileCount : (byId.get(row.pluginId)?.tiles.length ?? 0)}
              last={tileKeys.length - 1}
              shift={row.kind === 'tile' ? rowShift(row.position, drag.view) : 0}
              dragging={row.kind === 'tile' && drag.view?.from === row.position}
              handlers={row.kind === 'tile' ? drag.handlers(row.position) : undefined}
              actions={actions}
              onMove={move}
            />
          ))}
          {drag.view && <li className="settings-drop-marker" aria-hidden="true" style={{ top: `${drag.view.markerY}px` }} />}
        </ul>
      )}
    </>
  );
}

function PluginListRow({
  row,
  pluginWide,
  entry,
  deactivated,
  tileCount,
  last,
  shift,
  dragging,
  handlers,
  actions,
  onMove,
}: {
  row: ListRow;
  /** The plugin's first row, which carries the actions on the whole plugin. */
  pluginWide: boolean;
  entry: PluginListEntry | undefined;
  deactivated: boolean;
  tileCount: number;
  last: number;
  shift: number;
  dragging: boolean;
  handlers?: ReturnType<ReturnType<typeof useRowDrag>['handlers']>;
  actions: ReturnType<typeof usePluginActions>;
  onMove(from: number, to: number): void;
}) {
  const name = row.name;
  const pluginName = entry?.name || row.pluginId;
  const dimmed = deactivated || row.kind === 'plugin' || (row.kind === 'tile' && row.hidden);
  return (
    <li
      className="settings-plugin-row"
      data-tile-row={row.kind === 'tile' ? '' : undefined}
      data-row-key={row.key}
      data-dimmed={dimmed ? '' : undefined}
      data-dragging={dragging ? '' : undefined}
      style={shift !== 0 ? { transform: `translateY(${shift}px)` } : undefined}
    >
      {row.kind === 'tile' && handlers && (
        <span className="settings-drag-handle" aria-hidden="true" {...handlers}>
          <GripVertical size={16} />
        </span>
      )}
      <PluginIcon iconSvg={row.kind === 'tile' ? row.iconSvg : null} iconDataUrl={entry?.iconDataUrl} />
      <span className="settings-plugin-main">
        <button
          type="button"
          className="settings-plugin-name"
          onClick={() => shellStore.getState().setSettingsGroup(pluginDetailPage(row.pluginId))}
        >
          {name}
        </button>
        <ProvenanceBadges provenance={row.provenance} />
        <UpdateLink kind="plugin" id={row.pluginId} compact />
        {row.kind === 'plugin' && row.state === 'failed' ? (
          <Badge tone="danger" title={row.error ?? undefined}>
            {translate('settings.plugins.stateFailed')}
          </Badge>
        ) : (
          (row.kind === 'plugin' || deactivated) && <Badge>{translate('settings.plugins.stateOff')}</Badge>
        )}
      </span>
      {row.kind === 'tile' && !deactivated && (
        <span className="settings-plugin-move">
          <button type="button" className="kv-btn kv-btn--ghost" aria-label={`${translate('settings.moveUp')}: ${name}`} title={translate('settings.moveUp')} disabled={row.position === 0} onClick={() => onMove(row.position, row.position - 1)}>
            <ArrowUp aria-hidden="true" size={14} />
          </button>
          <button type="button" className="kv-btn kv-btn--ghost" aria-label={`${translate('settings.moveDown')}: ${name}`} title={translate('settings.moveDown')} disabled={row.position === last} onClick={() => onMove(row.position, row.position + 1)}>
            <ArrowDown aria-hidden="true" size={14} />
          </button>
        </span>
      )}
      <PluginActionButtons
        pluginId={row.pluginId}
        name={pluginName}
        tiles={row.kind === 'tile' ? [{ key: row.key, name: row.name, hidden: row.hidden }] : []}
        tileCount={tileCount}
        deactivated={deactivated}
        full={false}
        pluginWide={pluginWide}
        actions={actions}
      />
    </li>
  );
}

export function PluginsPage() {
  const list = usePluginList();
  const runtime = useShell((s) => s.runtimeStatus);
  const showRuntime = runtime?.state === 'installing' || runtime?.state === 'failed';
  return (
    <Page title={translate('settings.group.plugins')} onReset={() => writeList([{ path: 'pluginOrder', value: [] }])}>
      <ZipPanel list={list} />
      {showRuntime && (
        <Block title={translate('settings.system.runtime')}>
          <RuntimeRow status={runtime} />
        </Block>
      )}
      <Block title={translate('settings.plugins.installed')}>
        <span className="settings-row-help">{translate('settings.plugins.listDescription')}</span>
        <InstalledList list={list} />
      </Block>
      <div className="settings-box">
        <Row
          label={translate('settings.store.title')}
          help={translate('settings.plugins.storeTeaser')}
          control={
            <button type="button" className="kv-btn kv-btn--ghost" onClick={() => shellStore.getState().setSettingsGroup('plugins/store')}>
              {translate('settings.plugins.storeTeaserAction')}
            </button>
          }
        />
      </div>
    </Page>
  );
}

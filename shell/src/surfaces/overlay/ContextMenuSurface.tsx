// The overlay's view of a context menu: it shows the menu the trigger asked for, follows the
// keyboard and the pointer, runs the chosen command and closes.
import { Check, ChevronRight } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { closeContextMenu, invokeCommand, listenEvent, openSettings } from '../../bridge/commands';
import { hasNativeBridge } from '../../bridge/native';
import { measureContextMenu } from '../measures';
import { launchShortcut } from '../shortcutLaunch';
import { reportFailure } from '../../diagnostics/pageLog';
import { iconSvg } from '../../kit/icons';
import { translate } from '../../i18n';
import { shellStore } from '../../state/store';
import { cleanSeparators, type MenuCommand, type MenuItem, menuPosition, submenuPosition } from './menu';

const store = () => shellStore.getState();

function toggled(list: readonly string[], value: string): string[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

/** Carries out a menu item's command. */
export async function runMenuCommand(command: MenuCommand): Promise<void> {
  switch (command.type) {
    case 'plugin-action': {
      const { pluginId, tileId, action, value } = command;
      await invokeCommand('plugin_action', { pluginId, tileId, action, ...(value !== undefined ? { value } : {}) });
      return;
    }
    case 'launch-shortcut':
      await launchShortcut(command.id);
      return;
    case 'remove-shortcut':
      await invokeCommand('unpin_shortcut', { id: command.id });
      return;
    case 'toggle-tile':
      await invokeCommand('update_config', { path: 'pluginsHidden', value: toggled(store().pluginsHidden, command.id) });
      return;
    case 'toggle-plugin':
      await invokeCommand('update_config', {
        path: 'pluginsDeactivated',
        value: toggled(store().pluginsDeactivated, command.id),
      });
      return;
    case 'remove-plugin':
      await invokeCommand('remove_plugin', { pluginId: command.id });
      return;
    case 'open-settings':
      await openSettings(command.group ?? 'bar');
  }
}

function ItemIcon({ name }: { name: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    ref.current?.replaceChildren(iconSvg(document, name));
  }, [name]);
  return <span ref={ref} className="overlay-menu-icon" aria-hidden="true" />;
}

interface MenuProps {
  items: MenuItem[];
  at: { left: number; top: number } | null;
  onClose: (all: boolean) => void;
  onRun: (item: MenuItem) => void;
  fromKeyboard: boolean;
  submenu?: boolean;
  onMeasure?: (w: number, h: number) => void;
}

function MenuList({ items, at, onClose, onRun, fromKeyboard, submenu, onMeasure }: MenuProps) {
  const list = cleanSeparators(items);
  const enabled = list.map((item, i) => (!item.separator && !item.disabled ? i : -1)).filter((i) => i >= 0);
  const [active, setActive] = useState<number>(fromKeyboard ? (enabled[0] ?? -1) : -1);
  const [open, setOpen] = useState<{ index: number; keyboard: boolean } | null>(null);
  const [subAt, setSubAt] = useState<{ left: number; top: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const ref = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const checks = list.some((i) => typeof i.checked === 'boolean');

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // The layout size, not the drawn box: the entry animation scales the menu, and a measure
    // taken mid-animation would size the window too small for the finished menu.
    onMeasure?.(Math.ceil(el.offsetWidth + 0.5), Math.ceil(el.offsetHeight + 0.5));
  });
  // A hidden menu cannot take the focus, so it is given again once the menu is placed.
  const placed = at !== null;
  useEffect(() => {
    if (!placed) return;
    if (active >= 0) buttons.current[active]?.focus();
    else ref.current?.focus();
  }, [active, placed]);
  useEffect(() => () => clearTimeout(timer.current), []);

  const openSub = (index: number, keyboard: boolean) => {
    const button = buttons.current[index];
    const menu = ref.current;
    if (button && menu) {
      const p = menu.getBoundingClientRect();
      const b = button.getBoundingClientRect();
      setSubAt(submenuPosition({ left: p.left, right: p.right }, b.top, p.width, p.height, window.innerWidth, window.innerHeight));
    }
    setOpen({ index, keyboard });
  };
  const activate = (index: number, keyboard: boolean) => {
    const item = list[index];
    if (!item || item.separator || item.disabled) return;
    if (item.items) openSub(index, keyboard);
    else onRun(item);
  };
  const move = (delta: number) => {
    if (enabled.length === 0) return;
    const at = enabled.indexOf(active);
    const next = at < 0 ? (delta > 0 ? 0 : enabled.length - 1) : (at + delta + enabled.length) % enabled.length;
    setActive(enabled[next]);
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (open && event.target !== ref.current && !ref.current?.contains(event.target as Node)) return;
    const key = event.key;
    const handled = ['ArrowDown', 'ArrowUp', 'Home', 'End', 'ArrowRight', 'ArrowLeft', 'Enter', ' ', 'Escape', 'Tab'];
    if (!handled.includes(key)) return;
    event.preventDefault();
    event.stopPropagation();
    if (key === 'ArrowDown') move(1);
    else if (key === 'ArrowUp') move(-1);
    else if (key === 'Home') setActive(enabled[0] ?? -1);
    else if (key === 'End') setActive(enabled[enabled.length - 1] ?? -1);
    else if (key === 'ArrowRight') {
      if (active >= 0 && list[active].items && !list[active].disabled) openSub(active, true);
    } else if (key === 'ArrowLeft') {
      if (open) setOpen(null);
      else if (submenu) onClose(false);
    } else if (key === 'Enter' || key === ' ') activate(active, true);
    else if (key === 'Escape') {
      if (open) setOpen(null);
      else onClose(false);
    } else if (key === 'Tab') onClose(true);
  };
  const hover = (index: number) => {
    const item = list[index];
    setActive(item.disabled ? -1 : index);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      if (item.items && !item.disabled) openSub(index, false);
      else setOpen(null);
    }, 140);
  };
  const style = at ? { position: 'fixed' as const, left: `${at.left}px`, top: `${at.top}px` } : { position: 'fixed' as const, visibility: 'hidden' as const };
  return (
    <>
      <div
        ref={ref}
        className="overlay-menu"
        role="menu"
        aria-label={translate('menu.label')}
        tabIndex={-1}
        data-input-region=""
        style={style}
        onKeyDown={onKeyDown}
        onClick={(e) => e.stopPropagation()}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
        }}
      >
        {list.map((item, index) =>
          item.separator ? (
            <div key={item.id} className="overlay-menu-separator" role="separator" />
          ) : (
            <button
              key={item.id}
              ref={(el) => {
                buttons.current[index] = el;
              }}
              type="button"
              className={`overlay-menu-item${active === index ? ' is-active' : ''}`}
              role={typeof item.checked === 'boolean' ? 'menuitemcheckbox' : 'menuitem'}
              data-danger={item.danger ? '' : undefined}
              aria-disabled={item.disabled ? true : undefined}
              aria-haspopup={item.items ? 'menu' : undefined}
              aria-expanded={item.items ? open?.index === index : undefined}
              aria-checked={typeof item.checked === 'boolean' ? item.checked : undefined}
              tabIndex={-1}
              onPointerEnter={() => hover(index)}
              onClick={() => activate(index, false)}
            >
              {checks && <span className="overlay-menu-check">{item.checked ? <Check size={14} aria-hidden="true" /> : null}</span>}
              {item.icon && <ItemIcon name={item.icon} />}
              <span className="overlay-menu-label">{item.label}</span>
              {item.items && <ChevronRight size={14} aria-hidden="true" />}
            </button>
          ),
        )}
      </div>
      {open && list[open.index]?.items && (
        <MenuList
          items={list[open.index].items!}
          at={subAt}
          submenu
          fromKeyboard
          onRun={onRun}
          onClose={(all) => {
            setOpen(null);
            if (all) onClose(true);
            else buttons.current[open.index]?.focus();
          }}
        />
      )}
    </>
  );
}

interface ShownMenu {
  generation: number;
  items: MenuItem[];
  anchor: { x: number; y: number } | null;
}

/** The menu in the overlay window, from `surface-menu` to its close. */
export function ContextMenuSurface() {
  const [menu, setMenu] = useState<ShownMenu | null>(null);
  const size = useRef<{ w: number; h: number } | null>(null);
  useEffect(() => {
    if (!hasNativeBridge()) return;
    let gone = false;
    const offs: (() => void)[] = [];
    const keep = (off: () => void) => (gone ? off() : offs.push(off));
    listenEvent<{ generation: number; items: MenuItem[] }>('surface-menu', (p) =>
      setMenu({ generation: p.generation, items: Array.isArray(p.items) ? p.items : [], anchor: null }),
    ).then(keep, reportFailure);
    listenEvent<{ generation: number; anchorX: number; anchorY: number }>('menu-placement', (p) =>
      setMenu((m) => (m && m.generation === p.generation ? { ...m, anchor: { x: p.anchorX, y: p.anchorY } } : m)),
    ).then(keep, reportFailure);
    listenEvent('menu-closed', () => setMenu(null)).then(keep, reportFailure);
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, []);
  if (!menu) return null;
  const close = () => {
    const generation = menu.generation;
    setMenu(null);
    closeContextMenu(generation).catch(reportFailure);
  };
  const at =
    menu.anchor && size.current
      ? menuPosition(menu.anchor.x, menu.anchor.y, size.current.w, size.current.h, window.innerWidth, window.innerHeight)
      : null;
  return (
    <MenuList
      key={menu.generation}
      items={menu.items}
      at={at}
      fromKeyboard={false}
      onClose={close}
      onRun={(item) => {
        if (item.command) runMenuCommand(item.command).catch(reportFailure);
        close();
      }}
      onMeasure={(w, h) => {
        const changed = !size.current || size.current.w !== w || size.current.h !== h;
        size.current = { w, h };
        if (!menu.anchor) {
          void measureContextMenu({ generation: menu.generation, width: w, height: h, inset: 8 }).catch(reportFailure);
        } else if (changed) setMenu({ ...menu });
      }}
    />
  );
}

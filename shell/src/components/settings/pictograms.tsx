// Small screen sketches for the choice buttons: where the bar sits, how wide it is, how its
// zones are arranged, how it behaves, and where notifications stack up.
import type { ReactNode } from 'react';

function Screen({ children }: { children: ReactNode }) {
  return (
    <svg className="settings-pictogram" viewBox="0 0 44 28" aria-hidden="true">
      <rect x="1" y="1" width="42" height="26" rx="3" fill="none" stroke="currentColor" strokeOpacity="0.5" />
      {children}
    </svg>
  );
}

const bar = (x: number, y: number, w: number, h = 4, opacity = 1) => (
  <rect x={x} y={y} width={w} height={h} rx="1.5" fill="currentColor" fillOpacity={opacity} />
);

export type PictogramKind =
  | 'top'
  | 'bottom'
  | 'split'
  | 'rows'
  | 'solo'
  | 'full'
  | 'auto'
  | 'reserve'
  | 'float'
  | 'autohide'
  | 'card'
  | 'flat'
  | `popup-${string}`;

export function Pictogram({ kind }: { kind: PictogramKind }) {
  if (kind.startsWith('popup-')) {
    const [vertical, horizontal] = kind.slice('popup-'.length).split('-');
    const x = horizontal === 'left' ? 4 : horizontal === 'center' ? 16 : 28;
    const y = vertical === 'top' ? 4 : 18;
    return <Screen>{bar(x, y, 12, 6, 0.9)}</Screen>;
  }
  switch (kind) {
    case 'top':
      return <Screen>{bar(4, 4, 36)}</Screen>;
    case 'bottom':
      return <Screen>{bar(4, 20, 36)}</Screen>;
    case 'split':
      return (
        <Screen>
          {bar(4, 20, 17)}
          {bar(23, 20, 17, 4, 0.6)}
        </Screen>
      );
    case 'rows':
      return (
        <Screen>
          {bar(4, 14, 36, 4, 0.6)}
          {bar(4, 20, 36)}
        </Screen>
      );
    case 'solo':
      return (
        <Screen>
          {bar(4, 20, 30)}
          {bar(36, 20, 4, 4, 0.4)}
        </Screen>
      );
    case 'full':
      return <Screen>{bar(2, 20, 40)}</Screen>;
    case 'auto':
      return <Screen>{bar(12, 20, 20)}</Screen>;
    case 'reserve':
      return (
        <Screen>
          <rect x="4" y="4" width="36" height="13" rx="1" fill="currentColor" fillOpacity="0.25" />
          {bar(4, 20, 36)}
        </Screen>
      );
    case 'float':
      return (
        <Screen>
          <rect x="4" y="4" width="36" height="20" rx="1" fill="currentColor" fillOpacity="0.25" />
          {bar(8, 19, 28)}
        </Screen>
      );
    case 'autohide':
      return <Screen>{bar(8, 24, 28, 1.5, 0.7)}</Screen>;
    case 'card':
      return (
        <Screen>
          <rect x="6" y="18" width="32" height="6" rx="2" fill="none" stroke="currentColor" />
        </Screen>
      );
    case 'flat':
      return <Screen>{bar(6, 18, 32, 6, 0.5)}</Screen>;
    default:
      return <Screen>{null}</Screen>;
  }
}

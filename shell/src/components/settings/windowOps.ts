// The settings window's own moves: the shell operations that drag, resize and size the
// window (granted to this window only), and the keyboard resize step.
import { nativeInvoke } from '../../bridge/native';

export const RESIZE_DIRECTIONS = [
  'North',
  'South',
  'East',
  'West',
  'NorthEast',
  'NorthWest',
  'SouthEast',
  'SouthWest',
] as const;
export type ResizeDirection = (typeof RESIZE_DIRECTIONS)[number];

export const MIN_WINDOW_WIDTH = 640;
export const MIN_WINDOW_HEIGHT = 480;

export interface WindowSize {
  width: number;
  height: number;
}

/**
 * The size an arrow key asks for, from the page's current inner size: 24 px a step, 64 px
 * with Shift, never below 640 × 480. Null for every other key.
 */
export function keyboardResize(key: string, shift: boolean, current: WindowSize): WindowSize | null {
  const step = shift ? 64 : 24;
  let { width, height } = current;
  switch (key) {
    case 'ArrowLeft':
      width -= step;
      break;
    case 'ArrowRight':
      width += step;
      break;
    case 'ArrowUp':
      height -= step;
      break;
    case 'ArrowDown':
      height += step;
      break;
    default:
      return null;
  }
  return {
    width: Math.max(MIN_WINDOW_WIDTH, Math.round(width)),
    height: Math.max(MIN_WINDOW_HEIGHT, Math.round(height)),
  };
}

export const startWindowDrag = () => nativeInvoke('window.start_dragging');
export const startResizeDrag = (direction: ResizeDirection) =>
  nativeInvoke('window.start_resize_dragging', { direction });
export const setWindowSize = (size: WindowSize) => nativeInvoke('window.set_size', { ...size });
export const readAppVersion = () => nativeInvoke<string>('app.version');

// The measures a page reports for the overlay protocol and the notification window. A
// measure without layout (no width or no height) never reaches the native side; it is
// logged once per 30 s instead.
import { overlayCommand } from '../bridge/commands';
import { nativeInvoke } from '../bridge/native';
import { shellLog } from '../diagnostics/pageLog';

export interface Size {
  width: number;
  height: number;
}

export function hasLayout(measure: Size): boolean {
  return measure.width > 0 && measure.height > 0;
}

export function skipMeasure(kind: string, generation: number): Promise<void> {
  shellLog('debug', `skipped a ${kind} measure without layout`, {
    fields: { surface: kind, generation },
  });
  return Promise.resolve();
}

export interface FlyoutMeasure extends Size {
  generation: number;
  inset: number;
  gap: number;
  pointerReserve: number;
}
export interface MenuMeasure extends Size {
  generation: number;
  inset: number;
}
export interface TooltipMeasure extends Size {
  generation: number;
  inset: number;
  gap: number;
}
export interface NotificationMeasure {
  popup: Size | null;
  notice: Size | null;
  edgeInset: number;
  gap: number;
}

export function measureFlyout(measure: FlyoutMeasure): Promise<unknown> {
  if (!hasLayout(measure)) return skipMeasure('flyout', measure.generation);
  return overlayCommand('measure_flyout', { measure });
}
export function measureContextMenu(measure: MenuMeasure): Promise<unknown> {
  if (!hasLayout(measure)) return skipMeasure('context menu', measure.generation);
  return overlayCommand('measure_context_menu', { measure });
}
export function measureTooltip(measure: TooltipMeasure): Promise<unknown> {
  if (!hasLayout(measure)) return skipMeasure('tooltip', measure.generation);
  return overlayCommand('measure_tooltip', { measure });
}

export function setNotificationMeasure(measure: NotificationMeasure): Promise<unknown> {
  const lacks = (size: Size | null) => size !== null && !hasLayout(size);
  if (lacks(measure.popup) || lacks(measure.notice)) return skipMeasure('notification', 0);
  return nativeInvoke('set_notification_measure', { measure });
}

// The markup host as a React element: one host element whose shadow root the host controller
// owns; every change of the inputs re-mounts the content, unmounting stops its behaviours.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { invokeCommand, wireInstanceId } from '../../bridge/commands';
import { reportFailure, shellLog } from '../../diagnostics/pageLog';
import { isMemoryProbeMode } from '../../diagnostics/probe';
import { shellStore } from '../../state/store';
import { pluginMarkupRoots } from '../markupRoots';
import { type ActionRequest, createMarkupHost, type HostInputs, type HostServices, type MarkupHost } from './markupHost';

export function sendPluginAction(request: ActionRequest): void {
  const { popupInstanceId, ...action } = request;
  const sent = popupInstanceId === undefined ? action : { ...action, popupInstanceId: wireInstanceId(popupInstanceId) };
  invokeCommand('plugin_action', sent).catch(reportFailure);
}

/** The page's real services for a host: commands, the plugin log and the store. */
export function pageHostServices(extra: Partial<HostServices> = {}): HostServices {
  return {
    action: sendPluginAction,
    openUrl: (url) => invokeCommand('open_url', { url }).catch(reportFailure),
    // The host's finding memory already reports each finding once per start; the log's own
    // 30 s de-duplication would swallow a restart's report of the same finding.
    warn: (pluginId, warning) =>
      shellLog('warn', warning.message, { pluginId, fields: warning.fields, deduplicate: false }),
    checked: (pluginId, tileId, generation) =>
      invokeCommand('markup_checked', { pluginId, tileId, generation }).catch(reportFailure),
    dataRoot: () => pluginMarkupRoots().dataRoot,
    embedRoot: () => pluginMarkupRoots().embedRoot,
    coverHeight: (key, height) => shellStore.getState().setCoverHeight(key, height),
    clocks: () => !isMemoryProbeMode('no-clocks'),
    keepFirstText: () => isMemoryProbeMode('no-dom'),
    ...extra,
  };
}

export interface PluginMarkupHostProps extends HostInputs {
  className?: string;
  onFlyoutWidth?: (width: string) => void;
}

export function PluginMarkupHost({ className, onFlyoutWidth, ...inputs }: PluginMarkupHostProps) {
  const element = useRef<HTMLDivElement>(null);
  const host = useRef<MarkupHost | null>(null);
  const widthCallback = useRef(onFlyoutWidth);
  widthCallback.current = onFlyoutWidth;
  useEffect(() => {
    return () => {
      host.current?.unmount();
      host.current = null;
    };
  }, []);
  const style = inputs.style ? JSON.stringify(inputs.style) : '';
  useLayoutEffect(() => {
    if (!element.current) return;
    host.current ??= createMarkupHost(
      element.current,
      pageHostServices({ flyoutWidth: (w) => widthCallback.current?.(w) }),
    );
    host.current.mount(inputs);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    inputs.pluginId,
    inputs.tileId,
    inputs.html,
    inputs.target,
    inputs.tileKey,
    inputs.tileScale,
    inputs.allowEmbeds,
    inputs.memoryScope,
    inputs.popupInstanceId,
    style,
  ]);
  return <div ref={element} className={className ?? 'plugin-markup-host'} />;
}

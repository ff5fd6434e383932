// A rendered document (legal texts, store READMEs) as the native side answered it. The HTML
// was rendered and cleaned natively, so it is inserted as it came and nothing else is
// inserted as HTML. A link never opens inside the window: it goes to the default browser.
import type { MouseEvent } from 'react';
import { invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';

function followLink(event: MouseEvent<HTMLDivElement>): void {
  if (event.button !== 0 && event.button !== 1) return;
  const target = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!target) return;
  event.preventDefault();
  const href = target.getAttribute('href') ?? '';
  if (href.startsWith('#')) return;
  invokeCommand('open_url', { url: href }).catch(reportFailure);
}

export function ReaderView({ html, label }: { html: string; label?: string }) {
  return (
    <div
      className="settings-readme"
      aria-label={label}
      onClick={followLink}
      onAuxClick={followLink}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

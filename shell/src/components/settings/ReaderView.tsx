// A rendered document (legal texts, store READMEs) as the native side answered it. The HTML
// was rendered and cleaned natively already, but this window can install code, so it goes
// through the pages' sanitizer again before it is inserted: one gap in the native rendering
// must not give a script a place here. A link never opens inside the window: it goes to the
// default browser.
import { useLayoutEffect, useRef, type MouseEvent } from 'react';
import { invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { sanitizeMarkup } from '../../markup/sanitizer';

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
  const body = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    body.current?.replaceChildren(sanitizeMarkup(html));
  }, [html]);
  // A form in the document would reload the window when sent; nothing in it is ever sent.
  return (
    <div
      ref={body}
      className="settings-readme"
      aria-label={label}
      onClick={followLink}
      onAuxClick={followLink}
      onSubmit={(event) => event.preventDefault()}
    />
  );
}

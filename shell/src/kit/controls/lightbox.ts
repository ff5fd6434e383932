// The lightbox: a click on a link holding an image inside `data-kv-lightbox` shows the link's
// target in a modal image viewer built once per root.
import { onKit } from '../core';
import { kitText } from './shared';

interface Viewer {
  dialog: HTMLDialogElement;
  image: HTMLImageElement;
  caption: HTMLElement;
  counter: HTMLElement;
  navs: HTMLElement[];
  links: HTMLAnchorElement[];
  index: number;
  opener: HTMLElement | null;
}

const viewers = new WeakMap<Node, Viewer>();

function viewerFor(root: ParentNode & Node, doc: Document): Viewer {
  const existing = viewers.get(root);
  if (existing) return existing;
  const make = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string) => {
    const el = doc.createElement(tag);
    el.className = cls;
    return el;
  };
  const dialog = make('dialog', 'kv-lightbox');
  dialog.setAttribute('aria-label', kitText('lightbox'));
  const close = make('button', 'kv-lightbox__close');
  close.type = 'button';
  close.textContent = '×';
  close.setAttribute('aria-label', kitText('close'));
  close.autofocus = true;
  const prev = make('button', 'kv-lightbox__nav kv-lightbox__nav--prev');
  prev.type = 'button';
  prev.textContent = '‹';
  prev.setAttribute('aria-label', kitText('previous'));
  const next = make('button', 'kv-lightbox__nav kv-lightbox__nav--next');
  next.type = 'button';
  next.textContent = '›';
  next.setAttribute('aria-label', kitText('next'));
  const figure = make('figure', 'kv-lightbox__figure');
  const image = make('img', 'kv-lightbox__img');
  const caption = make('figcaption', 'kv-lightbox__caption');
  figure.append(image, caption);
  const counter = make('div', 'kv-lightbox__counter');
  counter.setAttribute('aria-live', 'polite');
  dialog.append(close, prev, figure, next, counter);
  root.appendChild(dialog);
  const viewer: Viewer = { dialog, image, caption, counter, navs: [prev, next], links: [], index: 0, opener: null };
  // The close button closes the viewer as Escape does.
  close.addEventListener('click', () => dialog.close());
  prev.addEventListener('click', () => show(viewer, viewer.index - 1));
  next.addEventListener('click', () => show(viewer, viewer.index + 1));
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowLeft') show(viewer, viewer.index - 1);
    else if (event.key === 'ArrowRight') show(viewer, viewer.index + 1);
  });
  dialog.addEventListener('close', () => viewer.opener?.focus());
  viewers.set(root, viewer);
  return viewer;
}

function show(viewer: Viewer, index: number): void {
  const count = viewer.links.length;
  if (count === 0) return;
  viewer.index = ((index % count) + count) % count;
  const link = viewer.links[viewer.index];
  const thumb = link.querySelector('img');
  const figcaption = (link.querySelector('figcaption')?.textContent ?? '').trim();
  const alt = thumb?.getAttribute('alt') ?? '';
  viewer.image.src = link.href;
  viewer.image.alt = alt || figcaption;
  viewer.caption.textContent = figcaption || alt;
  viewer.counter.textContent = `${viewer.index + 1} / ${count}`;
  const several = count > 1;
  viewer.counter.hidden = !several;
  for (const nav of viewer.navs) nav.hidden = !several;
}

onKit<MouseEvent>('click', '[data-kv-lightbox] a', (link, event) => {
  if (!link.querySelector('img') || !(link instanceof HTMLAnchorElement)) return;
  event.preventDefault();
  const group = link.closest('[data-kv-lightbox]');
  const root = (link.closest('.kv-root') ?? link.getRootNode()) as ParentNode & Node;
  const viewer = viewerFor(root, link.ownerDocument);
  viewer.links = Array.from(group?.querySelectorAll<HTMLAnchorElement>('a') ?? []).filter((a) => a.querySelector('img'));
  viewer.opener = link;
  show(viewer, viewer.links.indexOf(link));
  if (!viewer.dialog.open) viewer.dialog.showModal?.();
});

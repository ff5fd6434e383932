// The bar's pointer samples: the root carries `data-kv-pointer-outside` while the pointer is
// reported outside the window, which switches the bar's hover styles off.
type PointerListener = (x: number, y: number) => void;
const listeners = new Set<PointerListener>();

export function onBarPointer(listener: PointerListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function handleBarPointerSample(x: number, y: number, touchAttribute = true): void {
  const inside = Number.isFinite(x) && Number.isFinite(y);
  if (touchAttribute) {
    const root = document.documentElement;
    if (inside) root.removeAttribute('data-kv-pointer-outside');
    else root.setAttribute('data-kv-pointer-outside', '');
  }
  for (const listener of [...listeners]) listener(x, y);
}

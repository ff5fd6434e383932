// Which elements of a root a kit behaviour looks at: all of them on a mount, only those in the
// changed parts when a render changed part of a root that stayed mounted.

/**
 * The elements matching a selector in a root, or, given the parts of a root that a render
 * changed, only those in the changed parts (each part included).
 */
export function within(root: Element, selector: string, only?: readonly Element[]): Element[] {
  if (!only) return Array.from(root.querySelectorAll(selector));
  const found: Element[] = [];
  for (const part of only) {
    if (part.matches(selector)) found.push(part);
    for (const el of part.querySelectorAll(selector)) found.push(el);
  }
  return found;
}

// The UI kit's delegated behaviours, which the kit's modules register while they load; the
// page's services install them on its document (installKitBehaviours).
export type KitBehaviour = { selector: string; run: (element: Element, event: Event) => void };
const behaviours = new Map<string, KitBehaviour[]>();

/** Every registered behaviour by event type, in registration order. */
export const kitBehaviours: ReadonlyMap<string, readonly KitBehaviour[]> = behaviours;

/** Registers a delegated UI-kit behaviour; the kit's code calls it while it loads. */
export function registerKitBehaviour(type: string, selector: string, run: KitBehaviour['run']): void {
  const list = behaviours.get(type) ?? [];
  list.push({ selector, run });
  behaviours.set(type, list);
}

import { Window } from 'happy-dom';
import { describe, expect, it } from 'vitest';
import { installImmediate } from './immediate';

type Scope = Parameters<typeof installImmediate>[0] & {
  setTimeout(callback: () => void, ms: number): unknown;
  setImmediate?: (callback: (...args: unknown[]) => void, ...args: unknown[]) => number;
  clearImmediate?: (id: number) => void;
};

// A window of its own for each case: the tests' window has Node's function.
const freshWindow = () => new Window() as unknown as Scope;

const settle = (scope: Scope) => new Promise<void>((resolve) => scope.setTimeout(resolve, 20));

describe('installImmediate', () => {
  it('runs the calls in order with their arguments, skips a cleared one and ignores other messages', async () => {
    const scope = freshWindow();
    expect(installImmediate(scope)).toBe(true);
    const ran: unknown[] = [];
    scope.setImmediate!((a, b) => ran.push([a, b]), 1, 2);
    const cleared = scope.setImmediate!(() => ran.push('cleared'));
    scope.setImmediate!(() => ran.push('last'));
    scope.clearImmediate!(cleared);
    scope.postMessage('not ours', '*');
    expect(ran).toEqual([]);
    await settle(scope);
    expect(ran).toEqual([[1, 2], 'last']);
  });

  it('keeps a setImmediate the page already has', () => {
    const scope = freshWindow();
    const own = () => 0;
    scope.setImmediate = own;
    expect(installImmediate(scope)).toBe(false);
    expect(scope.setImmediate).toBe(own);
  });
});

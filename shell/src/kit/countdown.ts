// Countdowns: parts show two-digit values of the time left, refreshed by one shared 1-second
// timer that stops when no countdown is left.
export interface TimeLeft {
  days: number;
  hours: number;
  minutes: number;
  seconds: number;
  done: boolean;
}

export function timeLeft(target: number, now: number): TimeLeft {
  const total = Math.max(0, Math.floor((target - now) / 1000));
  return {
    days: Math.floor(total / 86400),
    hours: Math.floor((total % 86400) / 3600),
    minutes: Math.floor((total % 3600) / 60),
    seconds: total % 60,
    done: target <= now,
  };
}

interface Countdown {
  el: Element;
  target: number;
}

const running: Countdown[] = [];
let timer: ReturnType<typeof setInterval> | undefined;
let clock: () => number = () => Date.now();

/** Replaces the clock the countdowns read (tests run them on a fixed time). */
export function setCountdownClock(now: () => number): void {
  clock = now;
}

export function activeCountdowns(): number {
  return running.length;
}

function render(countdown: Countdown): boolean {
  const left = timeLeft(countdown.target, clock());
  for (const part of Array.from(countdown.el.querySelectorAll('[data-kv-countdown-part]'))) {
    const name = part.getAttribute('data-kv-countdown-part') as keyof TimeLeft;
    const value = left[name];
    if (typeof value === 'number') part.textContent = String(value).padStart(2, '0');
  }
  const done = countdown.el.querySelector('[data-kv-countdown-done]');
  if (done instanceof HTMLElement) done.hidden = !left.done;
  if (left.done) countdown.el.classList.add('is-done');
  return left.done;
}

function tick(): void {
  for (let i = running.length - 1; i >= 0; i -= 1) {
    const countdown = running[i];
    if (!countdown.el.isConnected || render(countdown)) running.splice(i, 1);
  }
  if (running.length === 0 && timer !== undefined) {
    clearInterval(timer);
    timer = undefined;
  }
}

export function startCountdowns(root: Element): void {
  for (const el of Array.from(root.querySelectorAll('[data-kv-countdown]'))) {
    const target = Date.parse(el.getAttribute('data-kv-countdown') ?? '');
    if (Number.isNaN(target)) continue;
    const countdown = { el, target };
    if (render(countdown)) continue;
    running.push(countdown);
  }
  if (running.length > 0 && timer === undefined) timer = setInterval(tick, 1000);
}

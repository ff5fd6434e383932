import type { Plugin } from 'vite';
export function kitIcons(): Plugin;
export function mergeOutlines(shapes: [string, Record<string, string>][], icon?: string): [string, Record<string, string>][];

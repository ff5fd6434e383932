import type { Plugin } from 'vite';
export function kitIcons(): Plugin;

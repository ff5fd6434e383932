export function mergeOutlines(shapes: [string, Record<string, string>][], icon?: string): [string, Record<string, string>][];

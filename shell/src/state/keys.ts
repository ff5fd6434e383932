// The keys a plugin tile and its renders go by. The tile key is the one the native side names
// a tile by too (flyout records, the tile order, hidden tiles); the render key names one
// target's render of a tile in the store, in a host's memory scope and in the render timing
// report.
export const tileKey = (pluginId: string, tileId: string) => `plugin:${pluginId}:${tileId}`;

export const renderKey = (pluginId: string, tileId: string, target: string) => `${pluginId}/${tileId}/${target}`;

// The folders the plugin markup host builds asset and media-embed addresses from; handed
// over by the first state load.
let roots = { dataRoot: '', embedRoot: '' };

export function setPluginMarkupRoots(dataRoot: string, embedRoot: string): void {
  roots = { dataRoot: dataRoot ?? '', embedRoot: embedRoot ?? '' };
}

export function pluginMarkupRoots(): { dataRoot: string; embedRoot: string } {
  return roots;
}

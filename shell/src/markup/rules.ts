// The sanitizer's asset and embed rules bound to the running shell: asset URLs come from the
// shell's conversion of local paths, and nothing resolves in the browser preview, which has
// no native side to serve the files.
import { assetUrl, hasNativeBridge } from '../bridge/native';
import { type AssetRule, type EmbedRule, assetRule, embedRule } from './sanitizer';

export function pluginAssetRule(dataRoot: string, pluginId: string): AssetRule | null {
  if (!hasNativeBridge()) return null;
  return assetRule(dataRoot, pluginId, assetUrl);
}

/** The embed rule for a host that allows embeds; without the embed route nothing is built. */
export function pluginEmbedRule(embedRoot: string): EmbedRule {
  return embedRule(embedRoot);
}

// Importing this module puts the kit on this window's document: the kit's controls register
// their handlers with the page's delegation first (the kit's own import), then the page's kit
// listeners go in. The views that host plugin markup import it (the bar, the overlay, the
// notification stack, the browser preview), so a window that hosts none, the settings window,
// never loads the kit, the markup host or the bar.
import '../kit';
import { installKitBehaviours } from './services';

installKitBehaviours(document);

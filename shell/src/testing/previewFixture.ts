// The test pages start as the browser preview does: the preview fixture answers the commands
// of a page without the native bridge.
import { providePreviewFixture } from '../bridge/commands';

providePreviewFixture(() => import('../preview/fixture'));

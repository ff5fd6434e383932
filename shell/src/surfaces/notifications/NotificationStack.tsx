// Plugin popups and the short notice of the notifications window (and the preview).
import { X } from 'lucide-react';
import { translate } from '../../i18n';
import { popupStackEdge } from '../../state/clamps';
import { useShell, shellStore } from '../../state/store';
import { plainText } from '../bar/BarView';

export function NotificationStack() {
  const queue = useShell((s) => s.popupQueue);
  const position = useShell((s) => s.popups.position);
  const notice = useShell((s) => s.notice);
  return (
    <div className="notification-stack" data-edge={popupStackEdge(position)} data-position={position}>
      {queue.visible.map((popup) => (
        <div key={popup.id} className="notification-card surface-flyout" role="status">
          <span className="notification-body">{plainText(popup.html)}</span>
          <button
            type="button"
            className="notification-close"
            aria-label={translate('popup.dismiss')}
            onClick={() => shellStore.getState().dismissPopup(popup.id)}
          >
            <X aria-hidden="true" size={14} />
          </button>
        </div>
      ))}
      {notice !== null && (
        <div className="notification-notice surface-flyout" role="status">
          {translate(notice)}
        </div>
      )}
    </div>
  );
}

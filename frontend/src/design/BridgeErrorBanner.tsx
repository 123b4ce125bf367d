import { TriangleAlert } from 'lucide-react';
import { Button } from './Button';
import styles from './BridgeErrorBanner.module.css';

export interface BridgeErrorBannerProps {
  /** What went wrong; without it the banner names the bridge and its port. */
  message?: string;
  port?: number;
  /** Shows a "Retry" button. */
  onRetry?: () => void;
  /** "Report a problem" opens a new mail to this address. */
  supportAddress: string;
}

export function bridgeBannerText(message: string | undefined, port: number | undefined): string {
  if (message !== undefined) return message;
  return `Can't reach the Bridge${port === undefined ? '' : ` on http://localhost:${port}`}.`;
}

/** An alert strip for a service that cannot be reached. */
export function BridgeErrorBanner({
  message,
  port,
  onRetry,
  supportAddress,
}: BridgeErrorBannerProps) {
  return (
    <div role="alert" className={styles.banner}>
      <TriangleAlert size={16} aria-hidden="true" className={styles.icon} />
      <span className={styles.message}>{bridgeBannerText(message, port)}</span>
      <a className={styles.link} href={`mailto:${supportAddress}`}>
        Report a problem
      </a>
      {onRetry && (
        <Button size="sm" variant="secondary" onClick={onRetry}>
          Retry
        </Button>
      )}
    </div>
  );
}

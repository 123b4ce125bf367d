import { Activity, Check, Circle, LoaderCircle } from 'lucide-react';
import { Badge } from './Badge';
import { Button } from './Button';
import styles from './ProductCard.module.css';

export type CardRuntime = 'running' | 'installed' | 'not-installed' | 'checking';
export type CardInstallation = 'installed' | 'not-installed' | 'unknown';

const CHIPS: Record<CardRuntime, { text: string; Icon: typeof Check }> = {
  running: { text: 'Running', Icon: Activity },
  installed: { text: 'Installed', Icon: Check },
  'not-installed': { text: 'Not installed', Icon: Circle },
  checking: { text: 'Checking…', Icon: LoaderCircle },
};

const INSTALLATION_LINE: Record<CardInstallation, string> = {
  installed: 'Installed on this machine',
  'not-installed': 'Not installed — Open will offer to install',
  unknown: 'Installation status unavailable',
};

export interface ProductCardProps {
  productKey: string;
  name: string;
  tagline: string;
  /** A colour value for the strip along the top edge. */
  accentColor?: string;
  /** A product that is announced only: a badge and a note, no actions. */
  comingSoon?: boolean;
  runtime: CardRuntime;
  installation: CardInstallation;
  updateAvailable?: boolean;
  onOpen?: () => void;
  onUpdate?: () => void;
  /** Marks the Open button as a guided-tour anchor. */
  openAnchor?: string;
}

export function ProductCard({
  productKey,
  name,
  tagline,
  accentColor,
  comingSoon = false,
  runtime,
  installation,
  updateAvailable = false,
  onOpen,
  onUpdate,
  openAnchor,
}: ProductCardProps) {
  const chip = CHIPS[runtime];
  return (
    <article className={styles.card} data-testid={`product-card-${productKey}`} aria-label={name}>
      {accentColor && <div className={styles.accent} style={{ background: accentColor }} />}
      <div className={styles.head}>
        <div className={styles.titles}>
          <h3 className={styles.name}>{name}</h3>
          <p className={styles.tagline}>{tagline}</p>
        </div>
        {comingSoon ? (
          <Badge variant="neutral" size="sm">
            Coming soon
          </Badge>
        ) : (
          <span className={styles.chip} data-runtime={runtime}>
            <chip.Icon size={12} aria-hidden="true" className={styles.chipIcon} />
            {chip.text}
          </span>
        )}
      </div>
      {comingSoon ? (
        <p className={styles.line}>
          This product is in beta. Its controls appear here once it is released.
        </p>
      ) : (
        <>
          <div className={styles.status}>
            <span className={styles.line}>{INSTALLATION_LINE[installation]}</span>
            {updateAvailable && (
              <Badge variant="warning" size="sm">
                Update available
              </Badge>
            )}
          </div>
          <div className={styles.actions}>
            <Button
              variant="primary"
              size="sm"
              onClick={onOpen}
              data-coach={openAnchor}
              aria-label={`Open ${name}`}
            >
              Open
            </Button>
            {updateAvailable && (
              <Button
                variant="secondary"
                size="sm"
                onClick={onUpdate}
                aria-label={`Update ${name}`}
              >
                Update
              </Button>
            )}
          </div>
        </>
      )}
    </article>
  );
}

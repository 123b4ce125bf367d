import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { Badge, Button, ToolHeader, ToolScreen, ToolSection } from '../../design';
import {
  PRODUCTS,
  useInstalledProducts,
  useProductHealth,
  type InstallationMap,
  type ProductKey,
} from '../../lib/products';
import { useWhatsNewUnread } from '../../lib/release-notes';
import { signOut, type Session } from '../../lib/session';
import { announceUpdates, getCadence, getChannelMap, useProductUpdates } from '../../lib/updates';
import { ProductGrid, type ProductCardState } from './ProductGrid';
import styles from './HomePage.module.css';

export function HomeSignedIn({ session }: { session: Session }) {
  const navigate = useNavigate();
  const health = useProductHealth();
  // Read once for the life of the view.
  const [channels] = useState(() => getChannelMap());
  const [cadence] = useState(() => getCadence());
  const { statuses: installed, reload } = useInstalledProducts();
  const installations: InstallationMap = installed ?? {};
  const updateStates = useProductUpdates(installations, channels, cadence);
  const unread = useWhatsNewUnread(installations);

  // The products this view has announced: its own, never stored.
  const notified = useRef(new Set<ProductKey>());
  const updatesKey = PRODUCTS.map((p) => {
    const s = updateStates[p.key];
    return s.kind === 'update-available' ? `${p.key}@${s.latest}` : '';
  }).join(',');
  useEffect(() => {
    announceUpdates(updateStates, notified.current);
    // Keyed on the content of the update states, not on the map rebuilt every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [updatesKey]);

  const cardStates = Object.fromEntries(
    PRODUCTS.map((p) => [
      p.key,
      installed === null
        ? { status: 'loading' }
        : { status: 'ready', installation: installed[p.key] ?? 'unknown' },
    ]),
  ) as Record<ProductKey, ProductCardState>;

  return (
    <ToolScreen>
      <ToolHeader
        title="Tessary"
        subtitle={`Signed in as ${session.user.email}`}
        actions={
          <div className={styles.headerActions} data-coach="signin">
            <Button variant="ghost" size="sm" onClick={() => navigate('/whats-new')}>
              What's new
              {unread && (
                <Badge variant="info" size="sm" role="img" aria-label="Unread release notes">
                  New
                </Badge>
              )}
            </Button>
            <Button variant="ghost" size="sm" onClick={() => void signOut()}>
              Sign out
            </Button>
          </div>
        }
      />
      <ToolSection title="Your Tessary products">
        <ProductGrid
          cardStates={cardStates}
          updateStates={updateStates}
          healthByKey={health}
          coachAnchored
          onInstallComplete={reload}
        />
      </ToolSection>
    </ToolScreen>
  );
}

import { useState } from 'react';
import { Button, ProductCard } from '../../design';
import { openProduct } from '../../lib/install';
import {
  COMING_SOON_PRODUCT_ACCENTS,
  COMING_SOON_PRODUCTS,
  PRODUCT_ACCENTS,
  PRODUCT_CARD_ACCENT_COLORS,
  PRODUCTS,
  resolveRuntimeStatus,
  runningProductKeys,
  type HealthMap,
  type InstallationStatus,
  type ProductEntry,
  type ProductKey,
} from '../../lib/products';
import { useOfferedReleaseNotes } from '../../lib/release-notes';
import { updatableProducts, type UpdateMap } from '../../lib/updates';
import { InstallDialog } from './InstallDialog';
import { UpdateDialog } from '../shared/UpdateDialog';
import styles from './HomePage.module.css';

export type ProductCardState =
  { status: 'loading' } | { status: 'ready'; installation: InstallationStatus };

export interface ProductGridProps {
  cardStates: Record<ProductKey, ProductCardState>;
  updateStates?: UpdateMap;
  healthByKey?: HealthMap;
  coachAnchored?: boolean;
  onInstallComplete?: () => void;
}

function installationOf(state: ProductCardState | undefined): InstallationStatus {
  return state?.status === 'ready' ? state.installation : 'unknown';
}

export function ProductGrid({
  cardStates,
  updateStates,
  healthByKey,
  coachAnchored = false,
  onInstallComplete,
}: ProductGridProps) {
  const [installTarget, setInstallTarget] = useState<ProductEntry | null>(null);
  const [updateQueue, setUpdateQueue] = useState<ProductEntry[] | null>(null);

  const health: Partial<HealthMap> = healthByKey ?? {};
  const running = runningProductKeys(
    (key) => installationOf(cardStates[key]),
    (healthByKey ?? {}) as HealthMap,
  );
  const offered: Partial<Record<ProductKey, string>> = {};
  for (const row of PRODUCTS) {
    const status = updateStates?.[row.key];
    if (status?.kind === 'update-available') offered[row.key] = status.latest;
  }
  const notes = useOfferedReleaseNotes(updateQueue, offered);
  const updatable = updateStates ? updatableProducts(PRODUCTS, updateStates) : [];

  return (
    <div className={styles.gridWrap}>
      {updatable.length > 0 && (
        <div className={styles.gridActions}>
          <Button variant="secondary" size="sm" onClick={() => setUpdateQueue(updatable)}>
            {`Update all (${updatable.length})`}
          </Button>
        </div>
      )}
      <div
        className={styles.grid}
        data-coach={coachAnchored ? 'grid' : undefined}
        data-grid-ready={coachAnchored ? 'true' : undefined}
      >
        {PRODUCTS.map((row, index) => {
          const state = cardStates[row.key];
          const installation = installationOf(state);
          const runtime =
            state?.status === 'ready'
              ? resolveRuntimeStatus(installation, health[row.key], row.bridgePort !== undefined)
              : 'checking';
          return (
            <ProductCard
              key={row.key}
              productKey={row.key}
              name={row.name}
              tagline={row.tagline}
              accentColor={PRODUCT_CARD_ACCENT_COLORS[PRODUCT_ACCENTS[row.key]]}
              runtime={runtime}
              installation={installation}
              updateAvailable={updateStates?.[row.key]?.kind === 'update-available'}
              onOpen={() => void openProduct(row, { onInstall: setInstallTarget })}
              onUpdate={() => setUpdateQueue([row])}
              openAnchor={coachAnchored && index === 0 ? 'open' : undefined}
            />
          );
        })}
        {COMING_SOON_PRODUCTS.map((row) => (
          <ProductCard
            key={row.key}
            productKey={row.key}
            name={row.name}
            tagline={row.tagline}
            accentColor={PRODUCT_CARD_ACCENT_COLORS[COMING_SOON_PRODUCT_ACCENTS[row.key]]}
            comingSoon
            runtime="checking"
            installation="unknown"
          />
        ))}
      </div>
      <InstallDialog
        product={installTarget}
        onClose={() => setInstallTarget(null)}
        onInstalled={() => onInstallComplete?.()}
      />
      <UpdateDialog
        queue={updateQueue}
        versions={offered}
        runningKeys={running}
        notes={notes}
        onClose={() => setUpdateQueue(null)}
        onUpdated={() => onInstallComplete?.()}
      />
    </div>
  );
}

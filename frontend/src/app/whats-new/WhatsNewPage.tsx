import { useEffect } from 'react';
import { Badge, ToolHeader, ToolScreen, ToolSection } from '../../design';
import {
  getProductByKey,
  installedVersion,
  PRODUCT_ACCENTS,
  PRODUCT_CARD_ACCENT_COLORS,
  type ProductKey,
} from '../../lib/products';
import {
  findRelease,
  markRead,
  mergeFeed,
  offeredRelease,
  useReleaseNotes,
  type ReleaseFeedEntry,
} from '../../lib/release-notes';
import { ReleaseNotesText } from '../shared/ReleaseNotesText';
import styles from './WhatsNewPage.module.css';

function Dot({ app }: { app: ProductKey }) {
  return (
    <span
      className={styles.dot}
      style={{ background: PRODUCT_CARD_ACCENT_COLORS[PRODUCT_ACCENTS[app]] }}
      aria-hidden="true"
    />
  );
}

function NotesOrMissing({ notes }: { notes?: string }) {
  return notes ? (
    <ReleaseNotesText notes={notes} />
  ) : (
    <p className={styles.muted}>No release notes for this version.</p>
  );
}

function AppCard({ app, entry }: { app: ProductKey; entry?: ReleaseFeedEntry }) {
  const product = getProductByKey(app);
  const version = installedVersion(product);
  const installedNotes = findRelease(entry, version);
  const offered = offeredRelease(entry, version);
  return (
    <article className={styles.card} data-testid={`whatsnew-app-${app}`}>
      <h3 className={styles.cardTitle}>
        <Dot app={app} />
        {product.name}
        <span className={styles.muted}>{`v${version} installed`}</span>
      </h3>
      <NotesOrMissing notes={installedNotes?.notes} />
      {offered && (
        <div className={styles.offered} data-testid={`whatsnew-offered-${app}`}>
          <Badge variant="info" size="sm">{`Update available — v${offered.version}`}</Badge>
          <NotesOrMissing notes={offered.notes} />
        </div>
      )}
    </article>
  );
}

export function WhatsNewPage() {
  const view = useReleaseNotes();
  const readKey =
    view.status === 'ready'
      ? view.installedKeys.map((key) => `${key}@${view.feed[key]?.latest.version ?? ''}`).join(',')
      : '';

  // Showing the page is what marks each installed product's latest notes read.
  useEffect(() => {
    for (const piece of readKey.split(',')) {
      const at = piece.indexOf('@');
      if (at > 0 && at < piece.length - 1) markRead(piece.slice(0, at), piece.slice(at + 1));
    }
  }, [readKey]);

  const timeline = view.status === 'ready' ? mergeFeed(view.feed, view.installedKeys) : [];
  return (
    <ToolScreen>
      <ToolHeader title="What's new" subtitle="Release notes across your Tessary apps" />
      <div
        data-testid="whats-new-feed"
        className={styles.feed}
        aria-busy={view.status === 'loading'}
      >
        {view.status === 'loading' ? (
          <>
            <div className={styles.skeleton} />
            <div className={styles.skeleton} />
          </>
        ) : view.installedKeys.length === 0 ? (
          <p className={styles.muted}>
            No installed Tessary apps yet. Install a product to see its release notes here.
          </p>
        ) : (
          <>
            <ToolSection title="Your apps">
              {view.installedKeys.map((key) => (
                <AppCard key={key} app={key} entry={view.feed[key]} />
              ))}
            </ToolSection>
            <ToolSection title="Recent releases">
              {timeline.length === 0 ? (
                <p className={styles.muted}>No release notes yet.</p>
              ) : (
                <ul className={styles.timeline} data-testid="whats-new-timeline">
                  {timeline.map((row) => (
                    <li key={`${row.app}@${row.version}`} className={styles.row}>
                      <p className={styles.rowHead}>
                        <Dot app={row.app} />
                        {`${getProductByKey(row.app).name} v${row.version}`}
                        {row.publishedAt && <span className={styles.muted}>{row.publishedAt}</span>}
                      </p>
                      {row.notes && <ReleaseNotesText notes={row.notes} />}
                    </li>
                  ))}
                </ul>
              )}
            </ToolSection>
          </>
        )}
      </div>
    </ToolScreen>
  );
}

import { useEffect, useState } from 'react';
import type { InstallationStatus } from '../commands';
import { PRODUCTS, checkAllProducts, type ProductKey } from '../products';
import {
  activeManifestFetcher,
  getChannelMap,
  loadLatestVersions,
  type LatestVersions,
} from '../updates';
import {
  findRelease,
  hasUnread,
  loadReleaseFeedCached,
  type ReleaseFeed,
  type ReleaseFeedLoad,
  type ReleaseFeedSource,
} from './feed';

export function defaultFeedLoad(): Promise<ReleaseFeedLoad> {
  return loadReleaseFeedCached(getChannelMap(), activeManifestFetcher());
}

export interface ReleaseNotesView {
  status: 'loading' | 'ready';
  feed: ReleaseFeed;
  installedKeys: ProductKey[];
  source: ReleaseFeedSource;
}

const LOADING: ReleaseNotesView = {
  status: 'loading',
  feed: {},
  installedKeys: [],
  source: 'empty',
};

export function useReleaseNotes(): ReleaseNotesView {
  const [view, setView] = useState(LOADING);
  useEffect(() => {
    let live = true;
    void Promise.all([defaultFeedLoad(), checkAllProducts(PRODUCTS.map((p) => p.bundleId))]).then(
      ([{ feed, source }, states]) => {
        if (!live) return;
        const installedKeys = PRODUCTS.filter((p) => states[p.bundleId] === 'installed').map(
          (p) => p.key,
        );
        setView({ status: 'ready', feed, installedKeys, source });
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return view;
}

// Keyed on "key@version" pieces sorted as text, so the same queue in another order, or a new but
// equal map, loads nothing again.
export function offeredNotesSignature(
  queue: readonly { key: string }[] | null,
  versions: Partial<Record<string, string>>,
): string {
  if (!queue) return '';
  return queue
    .map((p) => `${p.key}@${versions[p.key] ?? ''}`)
    .sort()
    .join(',');
}

export function useOfferedReleaseNotes(
  queue: readonly { key: string }[] | null,
  versions: Partial<Record<string, string>>,
  load: () => Promise<ReleaseFeedLoad> = defaultFeedLoad,
): Partial<Record<string, string>> {
  const signature = offeredNotesSignature(queue, versions);
  const [notes, setNotes] = useState<Partial<Record<string, string>>>({});
  const [loader] = useState(() => load);
  useEffect(() => {
    if (signature === '') return;
    let live = true;
    const pairs = signature
      .split(',')
      .filter((piece) => piece !== '')
      .map((piece) => {
        const at = piece.indexOf('@');
        return [piece.slice(0, at), piece.slice(at + 1)] as const;
      });
    void loader().then(({ feed }) => {
      if (!live) return;
      const found: Partial<Record<string, string>> = {};
      for (const [key, version] of pairs) {
        if (version === '') continue;
        const note = findRelease(feed[key as ProductKey], version);
        if (note?.notes) found[key] = note.notes;
      }
      setNotes(found);
    });
    return () => {
      live = false;
    };
  }, [signature, loader]);
  return notes;
}

export function useWhatsNewUnread(
  installations: Partial<Record<ProductKey, InstallationStatus>>,
  load: () => Promise<LatestVersions> = () => loadLatestVersions(),
): boolean {
  const installedKey = PRODUCTS.filter((p) => installations[p.key] === 'installed')
    .map((p) => p.key)
    .join(',');
  const [answer, setAnswer] = useState({ key: '', unread: false });
  const [loader] = useState(() => load);
  useEffect(() => {
    if (installedKey === '') return;
    let live = true;
    void loader().then((versions) => {
      if (live)
        setAnswer({ key: installedKey, unread: hasUnread(versions, installedKey.split(',')) });
    });
    return () => {
      live = false;
    };
  }, [installedKey, loader]);
  // An answer for another set of installed keys does not count.
  return installedKey !== '' && answer.key === installedKey && answer.unread;
}

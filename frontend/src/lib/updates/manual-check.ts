import { useCallback, useReducer } from 'react';
import type { InstallationStatus } from '../commands';
import { checkAllProducts, PRODUCTS, type ProductKey } from '../products';
import {
  buildUpdateMap,
  loadLatestVersionsWithSource,
  type LatestVersions,
  type LatestVersionsSource,
  type UpdateStatus,
} from './latest';

export interface UpdateStatusLike {
  kind: string;
  latest?: string;
}

export interface ManualCheckDeps<S extends UpdateStatusLike> {
  checkAllProducts: (bundleIds: readonly string[]) => Promise<Record<string, InstallationStatus>>;
  loadLatestVersionsWithSource: (
    channels: Record<string, string>,
  ) => Promise<{ versions: LatestVersions; source: LatestVersionsSource }>;
  buildUpdateMap: (
    latest: LatestVersions,
    installed: Partial<Record<ProductKey, InstallationStatus>>,
  ) => Record<ProductKey, S>;
}

export interface ManualCheckResult<S extends UpdateStatusLike = UpdateStatusLike> {
  updates: Record<ProductKey, S>;
  source: LatestVersionsSource;
}

export async function runManualCheck<S extends UpdateStatusLike>(
  channels: Record<string, string>,
  deps: ManualCheckDeps<S>,
): Promise<ManualCheckResult<S>> {
  const [installed, latest] = await Promise.all([
    deps.checkAllProducts(PRODUCTS.map((p) => p.bundleId)),
    deps.loadLatestVersionsWithSource(channels),
  ]);
  const installation: Partial<Record<ProductKey, InstallationStatus>> = {};
  for (const product of PRODUCTS) {
    installation[product.key] = installed[product.bundleId] ?? 'unknown';
  }
  return { updates: deps.buildUpdateMap(latest.versions, installation), source: latest.source };
}

export const UP_TO_DATE_TEXT = "Everything's up to date.";
export const CHECK_FAILED_TEXT = "Couldn't check for updates right now. Try again later.";

export interface OfferedUpdate {
  key: ProductKey;
  name: string;
  latest: string;
}

export type ManualCheckSummary =
  { kind: 'updates'; offered: OfferedUpdate[] } | { kind: 'message'; text: string };

// A check that read no manifest and had no cache learned nothing, so it must not claim that
// everything is current.
export function summarizeManualCheck(result: ManualCheckResult): ManualCheckSummary {
  const offered: OfferedUpdate[] = [];
  for (const product of PRODUCTS) {
    const status = result.updates[product.key];
    if (status?.kind === 'update-available' && status.latest !== undefined) {
      offered.push({ key: product.key, name: product.name, latest: status.latest });
    }
  }
  if (offered.length > 0) return { kind: 'updates', offered };
  return { kind: 'message', text: result.source === 'none' ? CHECK_FAILED_TEXT : UP_TO_DATE_TEXT };
}

export function offeredVersions(offered: readonly OfferedUpdate[]): LatestVersions {
  return Object.fromEntries(offered.map((row) => [row.key, row.latest]));
}

export type ManualCheckPhase =
  { phase: 'idle' } | { phase: 'checking' } | ({ phase: 'done' } & ManualCheckSummary);

// `offered` is what the last finished check offered: a check under way keeps it, so an update
// dialog opened from that check keeps its versions.
export interface ManualCheckState {
  check: ManualCheckPhase;
  offered: LatestVersions;
}

export type ManualCheckEvent =
  { type: 'started' } | { type: 'finished'; summary: ManualCheckSummary };

export const MANUAL_CHECK_START: ManualCheckState = { check: { phase: 'idle' }, offered: {} };

export function manualCheckStep(
  state: ManualCheckState,
  event: ManualCheckEvent,
): ManualCheckState {
  switch (event.type) {
    case 'started':
      return { ...state, check: { phase: 'checking' } };
    case 'finished': {
      const { summary } = event;
      return {
        check: { phase: 'done', ...summary },
        offered: summary.kind === 'updates' ? offeredVersions(summary.offered) : {},
      };
    }
  }
}

const MANUAL_CHECK_DEPS: ManualCheckDeps<UpdateStatus> = {
  checkAllProducts,
  loadLatestVersionsWithSource,
  buildUpdateMap,
};

export function useManualUpdateCheck(deps: ManualCheckDeps<UpdateStatusLike> = MANUAL_CHECK_DEPS) {
  const [state, dispatch] = useReducer(manualCheckStep, MANUAL_CHECK_START);
  const run = useCallback(
    async (channels: Record<string, string>) => {
      dispatch({ type: 'started' });
      const result = await runManualCheck(channels, deps);
      dispatch({ type: 'finished', summary: summarizeManualCheck(result) });
    },
    [deps],
  );
  return { ...state, run };
}

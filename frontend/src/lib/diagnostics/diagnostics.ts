import { useCallback, useEffect, useRef, useState } from 'react';
import {
  exportDiagnosticsBundle,
  saveFileDialog,
  type FileFilter,
  type InstallationStatus,
  type InvokeResult,
  type ProxyConfig,
} from '../commands';
import { FRONTEND_VERSION } from '../config';
import { readProxyConfig } from '../kv-store';
import {
  checkAllProducts,
  installedVersion,
  PRODUCTS,
  type ProductHealth,
  type ProductKey,
} from '../products';
import {
  buildUpdateMap,
  loadLatestVersions,
  type LatestVersions,
  type UpdateStatusLike,
} from '../updates';

export const DIAGNOSTICS_FILE_NAME = 'tessary-diagnostics.json';
export const DIAGNOSTICS_FILTERS: FileFilter[] = [{ name: 'JSON', extensions: ['json'] }];
export const DIAGNOSTICS_ERROR_TEXT = 'Could not write the diagnostics bundle.';

// A proxy host typed as user:password@host must not carry its credentials into a support file.
export function stripUserinfo(host: string): string {
  return host.slice(host.lastIndexOf('@') + 1);
}

export interface DiagnosticsInputs {
  now: Date;
  online: boolean;
  proxy: ProxyConfig | null;
  installations: Partial<Record<ProductKey, InstallationStatus>>;
  updates: Partial<Record<ProductKey, UpdateStatusLike>>;
  health: Partial<Record<ProductKey, ProductHealth>>;
}

export function buildDiagnosticsPayload(inputs: DiagnosticsInputs) {
  const { proxy } = inputs;
  return {
    generatedAt: inputs.now.toISOString(),
    launcher: { version: FRONTEND_VERSION },
    online: inputs.online,
    proxy: proxy
      ? { scheme: proxy.scheme, host: stripUserinfo(proxy.host), port: proxy.port }
      : null,
    products: PRODUCTS.map((product) => ({
      key: product.key,
      name: product.name,
      version: installedVersion(product),
      installation: inputs.installations[product.key] ?? 'unknown',
      update: inputs.updates[product.key]?.kind ?? 'unknown',
      bridgePort: product.bridgePort ?? null,
      reachable: inputs.health[product.key] !== 'unreachable',
    })),
  };
}

export type DiagnosticsExportState =
  { phase: 'idle' } | { phase: 'building' } | { phase: 'done'; path: string } | { phase: 'error' };

export interface DiagnosticsDeps {
  checkAllProducts: (bundleIds: readonly string[]) => Promise<Record<string, InstallationStatus>>;
  loadLatestVersions: () => Promise<LatestVersions>;
  buildUpdateMap: (
    latest: LatestVersions,
    installed: Partial<Record<ProductKey, InstallationStatus>>,
  ) => Partial<Record<ProductKey, UpdateStatusLike>>;
  readProxy: () => ProxyConfig | null;
  saveDialog: (defaultPath: string, filters: FileFilter[]) => Promise<InvokeResult<string | null>>;
  exportBundle: (payloadJson: string, path: string) => Promise<InvokeResult<unknown>>;
  now: () => Date;
}

export const DIAGNOSTICS_DEPS: DiagnosticsDeps = {
  checkAllProducts,
  loadLatestVersions: () => loadLatestVersions(),
  buildUpdateMap,
  readProxy: () => readProxyConfig(),
  saveDialog: saveFileDialog,
  exportBundle: exportDiagnosticsBundle,
  now: () => new Date(),
};

export interface DiagnosticsContext {
  online: boolean;
  health: Partial<Record<ProductKey, ProductHealth>>;
}

// Gathers, asks where to write, then writes; a cancelled dialog is no failure, a broken one is.
export async function exportDiagnostics(
  deps: DiagnosticsDeps,
  context: () => DiagnosticsContext,
): Promise<DiagnosticsExportState> {
  const [installed, latest] = await Promise.all([
    deps.checkAllProducts(PRODUCTS.map((p) => p.bundleId)),
    deps.loadLatestVersions(),
  ]);
  const installations: Partial<Record<ProductKey, InstallationStatus>> = {};
  for (const product of PRODUCTS) {
    installations[product.key] = installed[product.bundleId] ?? 'unknown';
  }
  const { online, health } = context();
  const payload = buildDiagnosticsPayload({
    now: deps.now(),
    online,
    proxy: deps.readProxy(),
    installations,
    updates: deps.buildUpdateMap(latest, installations),
    health,
  });
  // A dialog service that fails is an error, never a build that waits forever.
  const chosen = await deps.saveDialog(DIAGNOSTICS_FILE_NAME, DIAGNOSTICS_FILTERS);
  if (!chosen.ok) return { phase: 'error' };
  const path = chosen.value;
  if (typeof path !== 'string' || path === '') return { phase: 'idle' };
  const written = await deps.exportBundle(JSON.stringify(payload, null, 2), path);
  if (!written.ok) return { phase: 'error' };
  return { phase: 'done', path: typeof written.value === 'string' ? written.value : path };
}

export function useDiagnosticsExport(
  context: DiagnosticsContext,
  deps: DiagnosticsDeps = DIAGNOSTICS_DEPS,
) {
  const [state, setState] = useState<DiagnosticsExportState>({ phase: 'idle' });
  const latest = useRef(context);
  useEffect(() => {
    latest.current = context;
  });
  const start = useCallback(async () => {
    setState({ phase: 'building' });
    try {
      setState(await exportDiagnostics(deps, () => latest.current));
    } catch {
      setState({ phase: 'error' });
    }
  }, [deps]);
  return { state, start };
}

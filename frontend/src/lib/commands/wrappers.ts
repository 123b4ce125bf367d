import { tessary } from './channel';
import { call, type CallArgs, type ProxyConfig } from './calls';
import { ok } from '../result';
import { coreUnavailable, refused, type InvokeResult } from './invoke';

export interface Session {
  access_token: string;
  expires_at: number;
  user: {
    id: string;
    email: string;
    email_verified: boolean;
    created_at: string;
  };
}

export type InstallationStatus = 'installed' | 'not-installed' | 'unknown';

export type { ProxyConfig } from './calls';

export interface HealthProbe {
  reachable: boolean;
  latencyMs: number;
}

export interface BridgeRestart {
  spawned: boolean;
  healthy: boolean;
  message: string;
}

// How the core's sending of a bridge request ended: the answer's status and body as text, or why
// there is none. Nothing was sent when the far end was another account's ("not-ours") or its
// owner could not be found ("unchecked").
export type BridgeDelivery =
  | { outcome: 'answered'; status: number; body: string }
  | { outcome: 'too-large'; status: number }
  | { outcome: 'not-ours' | 'unchecked' | 'unreachable' | 'timed-out' | 'redirected' };

export interface SideloadedBundle {
  path: string;
  sha256: string;
  sizeBytes: number;
}

export function getSession(): Promise<InvokeResult<Session | null>> {
  return call('get_session');
}

export function signOut(): Promise<InvokeResult<null>> {
  return call('sign_out');
}

export function startRelay(redirectAfter?: string): Promise<InvokeResult<null>> {
  return call('start_relay', { redirectAfter: redirectAfter ?? null });
}

// Answers the path of the saved file.
export function downloadArtifact(
  url: string,
  expectedSize: number,
  filename: string,
  proxy: ProxyConfig | null,
): Promise<InvokeResult<string>> {
  return call('download_artifact', { url, expectedSize, filename, proxy });
}

// Answers the path written.
export function exportDiagnosticsBundle(
  payloadJson: string,
  path: string,
): Promise<InvokeResult<string>> {
  return call('export_diagnostics', { payloadJson, path });
}

export function fetchText(url: string, proxy: ProxyConfig | null): Promise<InvokeResult<string>> {
  return call('fetch_text', { url, proxy });
}

export function isInstalled(bundleId: string): Promise<InvokeResult<InstallationStatus>> {
  return call('is_installed', { bundleId });
}

export function notifyUpdateAvailable(
  product: string,
  version: string,
): Promise<InvokeResult<null>> {
  return call('notify_update_available', { product, version });
}

export function openProductUrl(url: string): Promise<InvokeResult<null>> {
  return call('open_product_url', { url });
}

export function tessaryHealthProbe(port: number): Promise<InvokeResult<HealthProbe>> {
  return call('tessary_health_probe', { port });
}

// A request to a local bridge, sent by the core over a connection of its own whose far end it has
// found to be this account's; `timeoutMs` bounds it from the call.
export function bridgeRequest(
  url: string,
  method: string,
  headers: Record<string, string>,
  body?: string,
  timeoutMs?: number,
): Promise<InvokeResult<BridgeDelivery>> {
  return call('bridge_request', { url, method, headers, body, timeoutMs });
}

export function restartBridge(port: number): Promise<InvokeResult<BridgeRestart>> {
  return call('restart_bridge', { port });
}

export function runInstaller(path: string, expectedSha256: string): Promise<InvokeResult<null>> {
  return call('run_installer', { path, expectedSha256 });
}

export function runUninstaller(bundleId: string): Promise<InvokeResult<null>> {
  return call('run_uninstaller', { bundleId });
}

export function sideloadImport(
  bundlePath: string,
  expectedSha256: string,
): Promise<InvokeResult<SideloadedBundle>> {
  return call('sideload_import', { bundlePath, expectedSha256 });
}

export function tailBridgeLog(port: number, lines?: number): Promise<InvokeResult<string[]>> {
  return call('tail_bridge_log', lines === undefined ? { port } : { port, lines });
}

export function verifyChecksum(path: string, expectedSha256: string): Promise<InvokeResult<null>> {
  return call('verify_checksum', { path, expectedSha256 });
}

// Goes straight to the channel: a refusal to open a link is never a rate limit.
export async function openExternalUrl(url: string): Promise<InvokeResult<void>> {
  const core = tessary();
  if (!core?.invoke) return coreUnavailable();
  try {
    const args: CallArgs<'open_external_url'> = { url };
    await core.invoke('open_external_url', args);
    return ok(undefined);
  } catch (reason) {
    return refused(reason);
  }
}

import { BRIDGE_UNAVAILABLE, tessary } from './channel';
import { rejectionText } from './invoke';

async function platformCall<T>(operation: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = tessary();
  if (!bridge?.invoke) throw new Error(BRIDGE_UNAVAILABLE);
  try {
    return (await (args === undefined
      ? bridge.invoke(`platform:${operation}`)
      : bridge.invoke(`platform:${operation}`, args))) as T;
  } catch (reason) {
    throw new Error(rejectionText(reason), { cause: reason });
  }
}

export function openFileDialog(): Promise<string | null> {
  return platformCall('dialog:open', { multiple: false, directory: false });
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export function saveFileDialog(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  return platformCall('dialog:save', { defaultPath, filters });
}

// Start-at-login is a convenience: when the platform refuses, the setting simply stays as it was.
export async function isAutostartEnabled(): Promise<boolean> {
  try {
    return (await platformCall<boolean>('autostart:is_enabled')) === true;
  } catch {
    return false;
  }
}

export async function enableAutostart(): Promise<void> {
  try {
    await platformCall('autostart:enable');
  } catch {
    // left unchanged
  }
}

export async function disableAutostart(): Promise<void> {
  try {
    await platformCall('autostart:disable');
  } catch {
    // left unchanged
  }
}

export interface OsInfo {
  platform: string;
  arch: string;
}

export function osInfo(): OsInfo | null {
  const os = tessary()?.os;
  return os ? { platform: os.platform, arch: os.arch } : null;
}

export function appVersion(): Promise<string> {
  const app = tessary()?.app;
  return app ? app.getVersion() : Promise.reject(new Error(BRIDGE_UNAVAILABLE));
}

// Store files are bare names such as "tessary-layout.json" inside the launcher's data folder.
export async function loadStore(path: string): Promise<Record<string, unknown>> {
  const { entries } = await platformCall<{ entries: Record<string, unknown> }>('store:load', {
    path,
  });
  return entries;
}

export async function setStoreValue(path: string, key: string, value: unknown): Promise<void> {
  await platformCall('store:set', { path, key, value });
}

export async function deleteStoreValue(path: string, key: string): Promise<void> {
  await platformCall('store:delete', { path, key });
}

export async function saveStore(path: string): Promise<void> {
  await platformCall('store:save', { path });
}

// macOS draws its own traffic lights, so the page must not add window buttons there.
export function isApplePlatform(platform: string): boolean {
  return /mac|iphone|ipad|ipod/i.test(platform);
}

export function currentWindow() {
  return tessary()?.window;
}

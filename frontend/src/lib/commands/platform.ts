import { tessary } from './channel';
import { call, type FileFilter } from './calls';
import { err, ok } from '../result';
import { coreUnavailable, refused, type InvokeResult } from './invoke';

// Platform services travel the same channel as commands, so they answer the same way: a result,
// never a thrown error. Callers decide what a failure means for them.

export function openFileDialog(): Promise<InvokeResult<string | null>> {
  return call('platform:dialog:open', { multiple: false, directory: false });
}

export type { FileFilter } from './calls';

export function saveFileDialog(
  defaultPath: string,
  filters: FileFilter[],
): Promise<InvokeResult<string | null>> {
  return call('platform:dialog:save', { defaultPath, filters });
}

// Asks the user where to save `contents` (offering `fileName`) and writes it there; answers the
// saved path once the file is on disk, or null when the user cancelled.
export function saveDownload(
  fileName: string,
  contents: string,
  filters: FileFilter[],
): Promise<InvokeResult<string | null>> {
  return call('platform:download:save', { fileName, contents, filters });
}

export async function isAutostartEnabled(): Promise<InvokeResult<boolean>> {
  const result: InvokeResult<unknown> = await call('platform:autostart:is_enabled');
  return result.ok ? ok(result.value === true) : result;
}

export function enableAutostart(): Promise<InvokeResult<null>> {
  return call('platform:autostart:enable');
}

export function disableAutostart(): Promise<InvokeResult<null>> {
  return call('platform:autostart:disable');
}

export interface OsInfo {
  platform: string;
  arch: string;
}

export function osInfo(): OsInfo | null {
  const os = tessary()?.os;
  return os ? { platform: os.platform, arch: os.arch } : null;
}

export async function appVersion(): Promise<InvokeResult<string>> {
  const app = tessary()?.app;
  if (!app?.getVersion) return coreUnavailable();
  try {
    return ok(await app.getVersion());
  } catch (reason) {
    return refused(reason);
  }
}

// Store files are bare names such as "tessary-layout.json" inside the launcher's data folder.
export async function loadStore(path: string): Promise<InvokeResult<Record<string, unknown>>> {
  const result: InvokeResult<{ entries?: unknown } | null> = await call('platform:store:load', {
    path,
  });
  if (!result.ok) return result;
  const entries = result.value?.entries;
  if (typeof entries !== 'object' || entries === null || Array.isArray(entries)) {
    return err({ code: 'server', message: 'store answer carries no entries' });
  }
  return ok(entries as Record<string, unknown>);
}

export function setStoreValue(
  path: string,
  key: string,
  value: unknown,
): Promise<InvokeResult<null>> {
  return call('platform:store:set', { path, key, value });
}

export function deleteStoreValue(path: string, key: string): Promise<InvokeResult<null>> {
  return call('platform:store:delete', { path, key });
}

export function saveStore(path: string): Promise<InvokeResult<null>> {
  return call('platform:store:save', { path });
}

export type WindowOperation = 'minimize' | 'toggleMaximize' | 'close' | 'startDragging';

// The frameless window's own controls. Without a current window the press does nothing.
export async function windowOperation(operation: WindowOperation): Promise<InvokeResult<null>> {
  const current = tessary()?.window;
  const run = current?.[operation];
  if (typeof run !== 'function') return coreUnavailable();
  try {
    await run.call(current);
    return ok(null);
  } catch (reason) {
    return refused(reason);
  }
}

export function hasPlatformGlobals(): boolean {
  return tessary() !== undefined;
}

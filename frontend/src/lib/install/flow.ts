import {
  downloadArtifact,
  listenEvent,
  openProductUrl,
  runInstaller,
  verifyChecksum,
  type Unlisten,
} from '../commands';
import { kvStore, readProxyConfig, type KvStore } from '../kv-store';
import type { ProductEntry } from '../products';
import {
  activeManifestFetcher,
  currentArch,
  currentPlatform,
  loadManifest,
  resolveArtifact,
  type UpdateChannel,
} from '../updates';
import { waitUntilInstalled } from './follow';
import { classifyFailure, type InstallStage } from './stages';

export interface InstallProgress {
  downloaded: number;
  total: number;
}

export interface InstallOptions {
  onStage: (stage: InstallStage) => void;
  channel?: UpdateChannel;
  launchOnDone?: boolean;
  store?: KvStore;
  // Follows the started installer until the product reads as installed.
  follow?: (product: Pick<ProductEntry, 'bundleId'>) => Promise<boolean>;
}

export const NO_BUILD_MESSAGE = 'No download is available for your platform on this channel yet.';

// The name the core saves a download under (its own rule), so two builds that would land in one
// temporary file are recognised as colliding.
export function downloadFileName(filename: string): string {
  const piece = filename.slice(Math.max(filename.lastIndexOf('/'), filename.lastIndexOf('\\')) + 1);
  const name = piece.trim();
  if (name === '' || name === '.' || name === '..' || /^[A-Za-z]:/.test(name)) {
    return 'tessary-download';
  }
  return name;
}

// One holder per saved file name, from the download until the installer has started: another
// run's download, checksum step (which deletes a bad file) or start never touches it meanwhile.
const fileHolders = new Map<string, Promise<void>>();

async function holdingFile<T>(filename: string, work: () => Promise<T>): Promise<T> {
  const name = downloadFileName(filename);
  const previous = fileHolders.get(name) ?? Promise.resolve();
  let release!: () => void;
  const mine = previous.then(() => new Promise<void>((resolve) => (release = resolve)));
  fileHolders.set(name, mine);
  await previous;
  try {
    return await work();
  } finally {
    release();
    if (fileHolders.get(name) === mine) fileHolders.delete(name);
  }
}

function failedFrom(text: string, signed?: boolean): InstallStage {
  const { failure, message } = classifyFailure(text);
  return signed === undefined
    ? { kind: 'failed', failure, message }
    : { kind: 'failed', failure, message, signed };
}

function isProgress(value: unknown): value is InstallProgress {
  const p = value as InstallProgress | null;
  return typeof p?.downloaded === 'number' && typeof p?.total === 'number';
}

// Walks one product from its manifest to installed (and opened). Every outcome is a final stage;
// the promise never rejects.
export async function installProduct(
  product: Pick<ProductEntry, 'key' | 'name' | 'scheme' | 'bundleId'>,
  {
    onStage,
    channel = 'stable',
    launchOnDone = true,
    store = kvStore,
    follow = waitUntilInstalled,
  }: InstallOptions,
): Promise<InstallStage> {
  const report = (stage: InstallStage): InstallStage => {
    try {
      onStage(stage);
    } catch (cause) {
      console.error('[install] stage listener failed', cause);
    }
    return stage;
  };

  try {
    report({ kind: 'discover' });
    const manifest = await loadManifest(channel, activeManifestFetcher(store));
    const build = resolveArtifact(manifest, product.key, currentPlatform(), currentArch());
    if (!build) {
      return report({ kind: 'failed', failure: 'unavailable', message: NO_BUILD_MESSAGE });
    }

    const installed = await holdingFile(build.filename, async () => {
      report({ kind: 'download', downloaded: 0, total: build.size });
      let unlisten: Unlisten = () => {};
      let saved;
      try {
        unlisten = await listenEvent<unknown>('install-progress', ({ payload }) => {
          if (!isProgress(payload)) return;
          const total = payload.total === 0 ? build.size : payload.total;
          report({ kind: 'download', downloaded: payload.downloaded, total });
        });
        saved = await downloadArtifact(
          build.url,
          build.size,
          build.filename,
          readProxyConfig(store),
        );
      } finally {
        unlisten();
      }
      if (!saved.ok) return failedFrom(saved.error.message, build.signed);
      if (typeof saved.value !== 'string') {
        return failedFrom('network: the download answered no saved file', build.signed);
      }
      const path = saved.value;

      report({ kind: 'verify' });
      const verified = await verifyChecksum(path, build.sha256);
      if (!verified.ok) return failedFrom(verified.error.message, build.signed);

      report({ kind: 'install' });
      const started = await runInstaller(path, build.sha256);
      if (!started.ok) return failedFrom(started.error.message, build.signed);
      return undefined;
    });
    if (installed) return report(installed);
    // Still "install" meanwhile: the installer is running. One that never registers its product
    // does not hold the flow for ever; the launch is tried all the same.
    await follow(product);

    if (launchOnDone) {
      report({ kind: 'launch' });
      await openProductUrl(`${product.scheme}://`);
    }
    return report({ kind: 'done' });
  } catch (cause) {
    return report(failedFrom(cause instanceof Error ? cause.message : String(cause)));
  }
}

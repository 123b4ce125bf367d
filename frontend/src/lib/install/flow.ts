import {
  downloadArtifact,
  listenEvent,
  openProductUrl,
  runInstaller,
  verifyChecksum,
  type Unlisten,
} from '../commands';
import { kvStore, readProxyConfig, type KvStore } from '../kv-store';
import { TIMED_OUT, withinTime } from '../time-limit';
import { recordInstalledVersion, type ProductEntry } from '../products';
import {
  activeManifestFetcher,
  currentArch,
  currentPlatform,
  latestRelease,
  MANIFEST_TIME_LIMIT_MS,
  readManifestWithin,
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
  // After the installer ended well: whether the product then reads as installed.
  follow?: (product: Pick<ProductEntry, 'bundleId'>) => Promise<boolean>;
  // How long an installer may run before the run counts as failed.
  installerTimeLimitMs?: number;
}

export const NO_BUILD_MESSAGE = 'No download is available for your platform on this channel yet.';
const MANIFEST_TIMEOUT_MESSAGE = `The downloads site did not answer within ${
  MANIFEST_TIME_LIMIT_MS / 1000
} seconds.`;
const INSTALLER_TIME_LIMIT_MS = 600_000;

// How the core saw an installer it started end (the installer-ended event).
export interface InstallerEnd {
  exitCode: number | null;
  signal: number | null;
}

// The name the core saves a download under (its own rule), so two builds that would land in one
// temporary file are recognised as colliding.
export function downloadFileName(filename: string): string {
  const piece = filename.slice(Math.max(filename.lastIndexOf('/'), filename.lastIndexOf('\\')) + 1);
  const name = piece.trim();
  if (name === '' || name === '.' || name === '..' || /^[A-Za-z]:/.test(name)) {
    return 'tessary-download';
  }
  // Control and format characters, and each leading dot, are saved as "_".
  return name.replace(/[\p{Cc}\p{Cf}]/gu, '_').replace(/^\.+/, (dots) => '_'.repeat(dots.length));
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

function installerFailed(message: string, signed: boolean): InstallStage {
  return { kind: 'failed', failure: 'installer', message, signed };
}

function isProgress(value: unknown): value is InstallProgress {
  const p = value as InstallProgress | null;
  return typeof p?.downloaded === 'number' && typeof p?.total === 'number';
}

// Listens for the end of the installer started from `path`; in place before it is started, since
// a quick installer can end before run_installer's answer arrives.
async function watchInstallerEnd(path: string) {
  let settle!: (end: InstallerEnd) => void;
  const ended = new Promise<InstallerEnd>((resolve) => (settle = resolve));
  const stop = await listenEvent<unknown>('installer-ended', ({ payload }) => {
    const end = payload as { path?: unknown; exitCode?: unknown; signal?: unknown } | null;
    if (end?.path !== path) return;
    settle({
      exitCode: typeof end.exitCode === 'number' ? end.exitCode : null,
      signal: typeof end.signal === 'number' ? end.signal : null,
    });
  });
  return { ended, stop };
}

// The text of an installer that did not end well; none for an exit status of 0.
function installerEndFailure(
  name: string,
  end: InstallerEnd | typeof TIMED_OUT,
  limitMs: number = INSTALLER_TIME_LIMIT_MS,
): string | undefined {
  if (end === TIMED_OUT) {
    return `The ${name} installer did not finish within ${Math.round(limitMs / 60_000)} minutes.`;
  }
  if (end.exitCode === 0) return undefined;
  if (end.exitCode !== null) {
    return `The ${name} installer ended with an error (exit code ${end.exitCode}).`;
  }
  if (end.signal !== null) {
    return `The ${name} installer was stopped before it finished (signal ${end.signal}).`;
  }
  return `The ${name} installer ended, but how it ended is not known.`;
}

const notInstalledMessage = (name: string) =>
  `The installer finished but ${name} is not installed.`;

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
    installerTimeLimitMs = INSTALLER_TIME_LIMIT_MS,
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
    const manifest = await readManifestWithin(channel, activeManifestFetcher(store));
    if (manifest === TIMED_OUT) {
      return report({ kind: 'failed', failure: 'unavailable', message: MANIFEST_TIMEOUT_MESSAGE });
    }
    const release = manifest && latestRelease(manifest);
    const build =
      manifest && resolveArtifact(manifest, product.key, currentPlatform(), currentArch());
    if (!release || !build) {
      return report({ kind: 'failed', failure: 'unavailable', message: NO_BUILD_MESSAGE });
    }

    // The file is held until its installer has ended, so installer-ended names one installer.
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
      const watch = await watchInstallerEnd(path);
      try {
        const started = await runInstaller(path, build.sha256);
        if (!started.ok) return failedFrom(started.error.message, build.signed);
        // Still "install" meanwhile: the installer is running.
        const end = await withinTime(() => watch.ended, installerTimeLimitMs);
        const failed = installerEndFailure(product.name, end, installerTimeLimitMs);
        return failed === undefined ? undefined : installerFailed(failed, build.signed);
      } finally {
        watch.stop();
      }
    });
    if (installed) return report(installed);
    // The product counts as installed only once it reads so; an installer that ended well but
    // registered nothing has failed, and nothing is opened or recorded.
    if (!(await follow(product))) {
      return report(installerFailed(notInstalledMessage(product.name), build.signed));
    }
    recordInstalledVersion(product.key, release.version, store);

    if (launchOnDone) {
      report({ kind: 'launch' });
      await openProductUrl(`${product.scheme}://`);
    }
    return report({ kind: 'done' });
  } catch (cause) {
    return report(failedFrom(cause instanceof Error ? cause.message : String(cause)));
  }
}

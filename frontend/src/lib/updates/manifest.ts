import { fetchText, osInfo } from '../commands';
import { buildSettings } from '../config';
import { kvStore, readProxyConfig, type KvStore } from '../kv-store';
import { TIMED_OUT, withinTime } from '../time-limit';

export type UpdateChannel = 'stable' | 'beta';
export type ReleasePlatform = 'windows' | 'macos' | 'linux';
export type ReleaseArch = 'x64' | 'arm64';

export interface ReleaseArtifact {
  app: string;
  platform: string;
  arch: string;
  filename: string;
  url: string;
  sha256: string;
  size: number;
  signed: boolean;
}

export interface ReleaseEntry {
  version: string;
  channel: string;
  publishedAt: string;
  notes?: string;
  artifacts: ReleaseArtifact[];
}

export interface ReleaseManifest {
  schemaVersion: 2;
  generatedAt: string | null;
  latest: string | null;
  releases: ReleaseEntry[];
}

export interface ReleaseHistory {
  schemaVersion: 2;
  channel: UpdateChannel;
  releases: ReleaseEntry[];
}

// What the loaders need of an HTTP answer; the web view's Response has it.
export interface FetchAnswer {
  ok: boolean;
  status: number;
  text(): Promise<string>;
}
// `signal` aborts the request once nobody waits for it any more.
export type Fetcher = (url: string, signal?: AbortSignal) => Promise<FetchAnswer>;

// A manifest is a few kilobytes: a site that has not answered in this time is not answering.
export const MANIFEST_TIME_LIMIT_MS = 20_000;

export function emptyManifest(): ReleaseManifest {
  return { schemaVersion: 2, generatedAt: null, latest: null, releases: [] };
}

export function downloadsOrigin(): string {
  return buildSettings.downloadsOrigin.replace(/\/+$/, '');
}

export function manifestUrl(channel: UpdateChannel): string {
  return `${downloadsOrigin()}/${channel}/latest.json`;
}

export function historyUrl(channel: UpdateChannel): string {
  return `${downloadsOrigin()}/${channel}/release-history.json`;
}

const directFetcher: Fetcher = (url, signal) => fetch(url, { cache: 'no-store', signal });

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isArtifact(value: unknown): value is ReleaseArtifact {
  if (!isObject(value)) return false;
  const texts = ['app', 'platform', 'arch', 'filename', 'url', 'sha256'];
  return (
    texts.every((key) => typeof value[key] === 'string') &&
    typeof value.size === 'number' &&
    typeof value.signed === 'boolean'
  );
}

function isEntry(value: unknown): value is ReleaseEntry {
  if (!isObject(value)) return false;
  return (
    typeof value.version === 'string' &&
    typeof value.channel === 'string' &&
    typeof value.publishedAt === 'string' &&
    (!('notes' in value) || typeof value.notes === 'string') &&
    Array.isArray(value.artifacts) &&
    value.artifacts.every(isArtifact)
  );
}

// One invalid element anywhere makes the whole file invalid: a manifest is trusted whole or not at
// all, since it carries the installers' addresses and digests.
function hasValidReleases(value: Json): value is Json & { releases: ReleaseEntry[] } {
  return (
    value.schemaVersion === 2 && Array.isArray(value.releases) && value.releases.every(isEntry)
  );
}

export function parseManifest(value: unknown): ReleaseManifest | null {
  if (!isObject(value) || !hasValidReleases(value)) return null;
  return {
    schemaVersion: 2,
    generatedAt: typeof value.generatedAt === 'string' ? value.generatedAt : null,
    latest: typeof value.latest === 'string' ? value.latest : null,
    releases: value.releases,
  };
}

export function parseReleaseHistory(value: unknown): ReleaseHistory | null {
  if (!isObject(value) || !hasValidReleases(value)) return null;
  if (value.channel !== 'stable' && value.channel !== 'beta') return null;
  return { schemaVersion: 2, channel: value.channel, releases: value.releases };
}

async function readJson(url: string, fetcher: Fetcher, signal?: AbortSignal): Promise<unknown> {
  const answer = await fetcher(url, signal);
  if (!answer.ok) return undefined;
  return JSON.parse(await answer.text());
}

// Null when the channel's manifest could not be fetched or was not a manifest; "timed-out" when
// the site did not answer within the time limit (the request is then aborted).
export function readManifestWithin(
  channel: UpdateChannel = 'stable',
  fetcher: Fetcher = directFetcher,
  limitMs: number = MANIFEST_TIME_LIMIT_MS,
): Promise<ReleaseManifest | null | typeof TIMED_OUT> {
  return withinTime(async (signal) => {
    try {
      return parseManifest(await readJson(manifestUrl(channel), fetcher, signal));
    } catch {
      return null;
    }
  }, limitMs);
}

// Null when the channel's manifest could not be fetched in time or was not a manifest.
export async function readManifest(
  channel: UpdateChannel = 'stable',
  fetcher: Fetcher = directFetcher,
): Promise<ReleaseManifest | null> {
  const read = await readManifestWithin(channel, fetcher);
  return read === TIMED_OUT ? null : read;
}

export async function loadManifest(
  channel: UpdateChannel = 'stable',
  fetcher: Fetcher = directFetcher,
): Promise<ReleaseManifest> {
  return (await readManifest(channel, fetcher)) ?? emptyManifest();
}

export async function loadReleaseHistory(
  channel: UpdateChannel = 'stable',
  fetcher: Fetcher = directFetcher,
): Promise<ReleaseEntry[]> {
  try {
    return parseReleaseHistory(await readJson(historyUrl(channel), fetcher))?.releases ?? [];
  } catch {
    return [];
  }
}

export function latestRelease(manifest: ReleaseManifest): ReleaseEntry | undefined {
  if (manifest.latest === null) return undefined;
  return manifest.releases.find((release) => release.version === manifest.latest);
}

export function resolveArtifact(
  manifest: ReleaseManifest,
  app: string,
  platform: ReleasePlatform,
  arch: ReleaseArch,
): ReleaseArtifact | undefined {
  const release = latestRelease(manifest);
  if (!release) return undefined;
  const fitting = release.artifacts.filter((a) => a.app === app && a.platform === platform);
  return fitting.find((a) => a.arch === arch) ?? fitting.find((a) => a.arch === 'universal');
}

// The web view reports the platform in its own words (linux, windows, macos, darwin...).
export function currentPlatform(): ReleasePlatform {
  const platform = (osInfo()?.platform ?? '').toLowerCase();
  if (platform === 'windows' || platform === 'win32') return 'windows';
  if (platform === 'macos' || platform === 'darwin') return 'macos';
  return 'linux';
}

export function currentArch(): ReleaseArch {
  const arch = (osInfo()?.arch ?? '').toLowerCase();
  return arch === 'aarch64' || arch === 'arm64' ? 'arm64' : 'x64';
}

// With a saved proxy the manifests go through the core, which honours it; the proxy is read once.
export function activeManifestFetcher(store: KvStore = kvStore): Fetcher | undefined {
  const proxy = readProxyConfig(store);
  if (!proxy) return undefined;
  return async (url) => {
    const result = await fetchText(url, proxy);
    const ok = result.ok && typeof result.value === 'string';
    const body = ok ? result.value : '';
    return { ok, status: ok ? 200 : 502, text: async () => body };
  };
}

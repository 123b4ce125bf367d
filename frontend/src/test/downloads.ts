import type { FetchAnswer, Fetcher, ReleaseArtifact, ReleaseEntry } from '../lib/updates';

export const ORIGIN = 'https://downloads.tessary.app';

export function artifact(app: string, overrides: Partial<ReleaseArtifact> = {}): ReleaseArtifact {
  return {
    app,
    platform: 'linux',
    arch: 'x64',
    filename: `${app}-setup.sh`,
    url: `${ORIGIN}/files/${app}-setup.sh`,
    sha256: 'a'.repeat(64),
    size: 1000,
    signed: true,
    ...overrides,
  };
}

export function release(
  version: string,
  apps: string[],
  overrides: Partial<ReleaseEntry> = {},
): ReleaseEntry {
  return {
    version,
    channel: 'stable',
    publishedAt: `2026-01-0${version.split('.').pop()}T00:00:00Z`,
    notes: `Notes of ${version}`,
    artifacts: apps.map((app) => artifact(app)),
    ...overrides,
  };
}

export function manifest(latest: string | null, releases: ReleaseEntry[]) {
  return { schemaVersion: 2, generatedAt: '2026-01-01T00:00:00Z', latest, releases };
}

export function history(channel: string, releases: ReleaseEntry[]) {
  return { schemaVersion: 2, channel, releases };
}

type Page = { status?: number; body: unknown } | 'down';

// A downloads site in memory: pages by path below the origin, and the log of asked addresses.
export function fakeSite(pages: Record<string, Page>) {
  const asked: string[] = [];
  const fetcher: Fetcher = async (url) => {
    asked.push(url);
    const page = pages[url.startsWith(ORIGIN) ? url.slice(ORIGIN.length) : url];
    if (page === undefined) return answer(404, 'not found');
    if (page === 'down') throw new TypeError('Failed to fetch');
    const text = typeof page.body === 'string' ? page.body : JSON.stringify(page.body);
    return answer(page.status ?? 200, text);
  };
  return { fetcher, asked, pages };
}

function answer(status: number, body: string): FetchAnswer {
  return { ok: status >= 200 && status < 300, status, text: async () => body };
}

import { vi } from 'vitest';
import type { TessaryEvent } from '../lib/commands';
import type { InstallerEnd } from '../lib/install';
import { installFakeCore } from './fake-core';
import { fakeSite, manifest, release } from './downloads';

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeInstallCoreOptions {
  // How each started installer ends, by its path; "running" leaves it running until the test
  // ends it with endInstaller.
  installerEnd?: (path: string) => InstallerEnd | 'running';
}

export const EXIT_0: InstallerEnd = { exitCode: 0, signal: null };

// A fake core for install runs: every command, listen and unlisten goes into one log in call
// order; answers are per command (a thrown text is the command's error); progress is pushed by the
// test to whoever listens, and a started installer ends (exit 0 unless told otherwise) right after
// run_installer has answered.
export function fakeInstallCore(
  answers: Record<string, Answer> = {},
  { installerEnd = () => EXIT_0 }: FakeInstallCoreOptions = {},
) {
  const log: string[] = [];
  const listeners = new Map<string, Set<(event: TessaryEvent) => void>>();
  const emit = (event: string, payload: unknown) => {
    for (const listener of [...(listeners.get(event) ?? [])]) listener({ event, payload });
  };
  const endInstaller = (path: string, end: InstallerEnd) =>
    emit('installer-ended', { path, ...end });
  const core = installFakeCore();
  core.invoke.mockImplementation(async (command, args = {}) => {
    log.push(command);
    const answer = answers[command];
    const value = answer
      ? await answer(args)
      : command === 'download_artifact'
        ? `/tmp/${String(args.filename)}`
        : // The installer has registered its product by the first look.
          command === 'is_installed'
          ? 'installed'
          : null;
    if (command === 'run_installer') {
      const end = installerEnd(String(args.path));
      if (end !== 'running')
        void Promise.resolve().then(() => endInstaller(String(args.path), end));
    }
    return value;
  });
  core.event.listen.mockImplementation(async (name, handler) => {
    log.push(`listen ${name}`);
    const named = listeners.get(name) ?? new Set();
    listeners.set(name, named.add(handler));
    return () => {
      log.push(`unlisten ${name}`);
      named.delete(handler);
    };
  });
  const progress = (downloaded: number, total: number) =>
    emit('install-progress', { downloaded, total });
  const listening = () => [...listeners.values()].reduce((n, set) => n + set.size, 0);
  return { channel: core, log, progress, endInstaller, listening };
}

// The stable channel offering one linux build per given product.
export function serveBuilds(apps: string[], overrides: Record<string, unknown> = {}) {
  const entry = release('0.2.0', apps);
  entry.artifacts = entry.artifacts.map((a) => ({ ...a, ...overrides }));
  const site = fakeSite({ '/stable/latest.json': { body: manifest('0.2.0', [entry]) } });
  vi.stubGlobal('fetch', site.fetcher);
  return site;
}

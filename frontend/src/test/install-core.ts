import { vi } from 'vitest';
import type { TessaryEvent } from '../lib/commands';
import { installBridge } from './bridge';
import { fakeSite, manifest, release } from './downloads';

type Answer = (args: Record<string, unknown>) => unknown;

// A fake core for install runs: every command, listen and unlisten goes into one log in call
// order; answers are per command (a thrown text is the command's error); progress is pushed by the
// test to whoever listens.
export function fakeInstallCore(answers: Record<string, Answer> = {}) {
  const log: string[] = [];
  const listeners = new Set<(event: TessaryEvent) => void>();
  const bridge = installBridge();
  bridge.invoke.mockImplementation(async (command, args = {}) => {
    log.push(command);
    const answer = answers[command];
    if (answer) return answer(args);
    if (command === 'download_artifact') return `/tmp/${String(args.filename)}`;
    // The installer has registered its product by the first look.
    if (command === 'is_installed') return 'installed';
    return null;
  });
  bridge.event.listen.mockImplementation(async (name, handler) => {
    log.push(`listen ${name}`);
    listeners.add(handler);
    return () => {
      log.push(`unlisten ${name}`);
      listeners.delete(handler);
    };
  });
  const progress = (downloaded: number, total: number) => {
    for (const listener of [...listeners]) {
      listener({ event: 'install-progress', payload: { downloaded, total } });
    }
  };
  return { bridge, log, progress, listening: () => listeners.size };
}

// The stable channel offering one linux build per given product.
export function serveBuilds(apps: string[], overrides: Record<string, unknown> = {}) {
  const entry = release('0.2.0', apps);
  entry.artifacts = entry.artifacts.map((a) => ({ ...a, ...overrides }));
  const site = fakeSite({ '/stable/latest.json': { body: manifest('0.2.0', [entry]) } });
  vi.stubGlobal('fetch', site.fetcher);
  return site;
}

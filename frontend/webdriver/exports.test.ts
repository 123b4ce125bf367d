// Files the page makes, on the real launcher: the AI tab's support bundle goes where the save
// dialog points (the test build's scripted answers) and the page says so only once it is on disk;
// downloads the page did not save through the launcher are refused. The stand-in bridge serves the
// AI settings on port 5000.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startStandinBridge, type StandinBridge } from '../test-support/standin-bridge';
import { startDesktop, type Desktop } from './harness/desktop';
import { openLauncher, type LauncherSession } from './harness/launcher';
import { button, mainShows, openSettingsTab, path, resizeWindow, screenshot } from './harness/page';
import { waitFor } from './harness/processes';
import { STANDIN_BRIDGE } from './harness/standin-bridge';

const EXPORT = 'Export redacted support bundle';

// Every file under `root` whose name is one of `names`.
function filesNamed(root: string, names: string[]): string[] {
  return readdirSync(root, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && names.includes(entry.name))
    .map((entry) => join(entry.parentPath, entry.name));
}

// Width and height from a PNG's header.
function pngSize(file: string): { width: number; height: number } {
  const png = readFileSync(file);
  expect(png.subarray(1, 4).toString('latin1')).toBe('PNG');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

describe('files the page makes, on the real launcher', () => {
  let desktop: Desktop;
  let bridge: StandinBridge;
  let launcher: LauncherSession;
  let exports: string;
  const browser = () => launcher.browser;

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    bridge = await startStandinBridge({ binary: STANDIN_BRIDGE, ports: [{ port: 5000 }] });
    exports = join(desktop.root, 'exports');
    mkdirSync(exports);
    launcher = await openLauncher(desktop);
    await mainShows(browser(), 'Velmo');
    await openSettingsTab(browser(), 'AI');
    await (await button(browser(), EXPORT)).waitForClickable({ timeout: 30_000 });
  });

  afterAll(async () => {
    await launcher?.close();
    await bridge?.stop();
    await desktop?.stop();
  });

  // The operations section's answer line, once the export has ended.
  async function exportBundle(): Promise<{ text: string; failed: boolean }> {
    const start = await button(browser(), EXPORT);
    await start.click();
    await waitFor('the export to end', () => start.isEnabled());
    return browser().execute(() => {
      const line = document.querySelector('#nimbra-operations [role="status"]')!;
      return { text: line.textContent ?? '', failed: /answerError/.test(line.className) };
    });
  }

  it('writes the bridge bundle where the save dialog points, and only then says so', async () => {
    const target = join(exports, 'support.json');
    desktop.answerDialogs({ save: target });
    const before = new Date(Math.floor(Date.now() / 1000) * 1000);

    expect(await exportBundle()).toEqual({
      text: `Redacted support bundle prepared. Saved to ${target}`,
      failed: false,
    });

    const saved = JSON.parse(readFileSync(target, 'utf8')) as { generatedAt: string };
    const answer = await bridge.call('POST', '/api/ai/settings/support-bundle');
    const fresh = (JSON.parse(answer.body) as { data: { generatedAt: string } }).data;
    // The bundle as the bridge makes it; only its time differs between two exports.
    expect(saved).toEqual({ ...fresh, generatedAt: saved.generatedAt });
    expect(new Date(saved.generatedAt).getTime()).toBeGreaterThanOrEqual(before.getTime());
    expect(readdirSync(exports)).toEqual(['support.json']);
  });

  it('says nothing and writes nothing when the save dialog is cancelled', async () => {
    rmSync(join(exports, 'support.json'), { force: true });
    desktop.answerDialogs({});

    expect(await exportBundle()).toEqual({ text: '', failed: false });
    expect(readdirSync(exports)).toEqual([]);
  });

  it('reads a write that fails as a failure', async () => {
    // A read-only folder: the run has a mount namespace of its own (run-isolated).
    const readOnly = join(desktop.root, 'read-only');
    mkdirSync(readOnly);
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=64k', 'tmpfs', readOnly]);
    expect(mounted.status, mounted.stderr?.toString()).toBe(0);
    try {
      const target = join(readOnly, 'support.json');
      desktop.answerDialogs({ save: target });

      expect(await exportBundle()).toEqual({
        text: `The support bundle could not be saved: cannot write ${target}: Read-only file system`,
        failed: true,
      });
      expect(readdirSync(readOnly)).toEqual([]);
    } finally {
      spawnSync('umount', [readOnly]);
    }
  });

  it('refuses downloads the page did not save through the launcher', async () => {
    const names = ['from-blob.json', 'from-data.json', 'from-own-origin.png'];
    await browser().execute((files: string[]) => {
      const blob = URL.createObjectURL(new Blob(['{}'], { type: 'application/json' }));
      const links = [blob, 'data:application/json,%7B%7D', '/brand-mark.png'];
      links.forEach((href, i) => {
        const link = document.createElement('a');
        link.href = href;
        link.download = files[i];
        document.body.append(link);
        link.click();
        link.remove();
      });
    }, names);

    // The page's own address is the one WebKit would download; it is refused last.
    await waitFor(
      'the download to be refused or written',
      () =>
        launcher.launcherLines().some((line) => line.includes('refused a download')) ||
        filesNamed(desktop.root, names).length > 0,
    );
    expect(filesNamed(desktop.root, names)).toEqual([]);
    expect(await path(browser())).toBe('/settings');
  });

  it.each([
    [1280, 800],
    [1024, 700],
  ])(
    'pictures the export at %i×%i, also while the page does not repaint',
    async (width, height) => {
      await resizeWindow(browser(), width, height);
      desktop.answerDialogs({ save: join(exports, 'shown.json') });
      expect((await exportBundle()).failed).toBe(false);
      const shot = join(
        process.env.TESSARY_SCREENSHOTS ?? desktop.root,
        `ai-export-${width}x${height}.png`,
      );

      await screenshot(browser(), shot);

      expect(pngSize(shot)).toEqual({ width, height });
    },
  );
});

// A sign-in kept in a locked keyring, as after an automatic login: the launcher asks the keyring
// for it at start, the keyring shows its unlock prompt, and the launcher must stay usable for as
// long as the prompt is open and whatever the answer.
import { spawn } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ACCOUNT_EMAIL } from './harness/account-server';
import { gdbusCall, nameHasOwner } from './harness/dbus';
import { startDesktop, type Desktop } from './harness/desktop';
import type { StoredRecord } from './harness/keyring';
import { openLauncher, type LauncherSession } from './harness/launcher';
import {
  button as pageButton,
  mainShows as pageMainShows,
  path as pagePath,
  runPaletteCommand,
} from './harness/page';
import { APP_ID, LAUNCHER } from './harness/paths';
import { waitFor } from './harness/processes';

const LOCKED_TEXT =
  'Your keyring is locked, so your saved sign-in could not be read. Retry to unlock it.';

interface Ended {
  status: number | null;
  stdout: string;
}

// Runs a program on the desktop; it is killed after `limitMs`, as a hung call would be.
function timed(program: string, args: string[], env: NodeJS.ProcessEnv, limitMs: number) {
  return new Promise<Ended>((done, fail) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let stdout = '';
    child.stdout!.on('data', (chunk: Buffer) => (stdout += chunk.toString()));
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.once('error', fail);
    child.once('exit', (status) => {
      clearTimeout(timer);
      done({ status, stdout });
    });
  });
}

describe('a sign-in kept in a locked keyring', () => {
  let desktop: Desktop;
  let launcher: LauncherSession | undefined;
  let seeded: StoredRecord;

  beforeAll(async () => {
    desktop = await startDesktop({ signedIn: true });
    seeded = desktop.keyring.storedRecord()!;
    await desktop.keyring.lock();
  });

  afterAll(async () => {
    await launcher?.close();
    await desktop?.stop();
  });

  const browser = () => launcher!.browser;
  // The running launcher's actions, asked of it on the bus: its main thread answers.
  const listActions = async () => {
    const asked = await timed(
      'gdbus',
      gdbusCall(APP_ID, '/orvane/launcher', 'org.gtk.Actions.List'),
      desktop.env,
      10_000,
    );
    return asked.stdout;
  };
  const mainShows = (text: string, timeout?: number) => pageMainShows(browser(), text, timeout);

  it('keeps answering while the unlock prompt is open', async () => {
    launcher = await openLauncher(desktop);
    await desktop.keyring.answerPrompt('wait');
    await mainShows('Checking your session…');

    // The window: the palette takes it to the settings and back.
    await runPaletteCommand(browser(), 'Settings');
    await waitFor('the settings page', async () => (await pagePath(browser())) === '/settings');
    await browser().$('a[aria-label="Tessary home"]').click();
    await mainShows('Checking your session…');

    // Its actions on the bus and a second start.
    expect(await listActions()).toContain("'quit'");
    const second = await timed(LAUNCHER, [], desktop.env, 10_000);
    expect(second.status).toBe(0);
  });

  it('reads as signed out with the reason when the prompt is dismissed, and keeps the record', async () => {
    await desktop.keyring.answerPrompt('dismiss');
    await mainShows(LOCKED_TEXT);
    await mainShows('Session unavailable');
    expect(desktop.keyring.holds()).toBe(1);
    // Still answering.
    expect(await listActions()).toContain("'quit'");
  });

  it('asks again on Retry, and signs in with the kept record once unlocked', async () => {
    await (await pageButton(browser(), 'Retry')).click();
    await desktop.keyring.answerPrompt('unlock');
    await mainShows(ACCOUNT_EMAIL);
    expect(desktop.keyring.storedRecord()).toEqual(seeded);
  });

  it('quits on its quit action while the prompt is open', async () => {
    await launcher!.close();
    launcher = undefined;
    await desktop.keyring.lock();
    launcher = await openLauncher(desktop);
    await desktop.keyring.answerPrompt('wait');

    // A launcher that does not answer makes gapplication give up after 25 s.
    const quit = await timed('gapplication', ['action', APP_ID, 'quit'], desktop.env, 30_000);
    expect(quit.status).toBe(0);
    await waitFor(
      'the launcher to leave the bus',
      () => !nameHasOwner(desktop.env, APP_ID),
      10_000,
    );
    // The prompt outlives its asker.
    await desktop.keyring.answerPrompt('dismiss');
  });
});

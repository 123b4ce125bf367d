// The launcher under test, started by Debian's WebKitWebDriver on a desktop of startDesktop(),
// with one WebDriver session on its window.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { remote } from 'webdriverio';
import { nameHasOwner, ownerPid } from './dbus';
import type { Desktop } from './desktop';
import { APP_ID, LAUNCHER } from './paths';
import { freePort, stopChild, waitFor } from './processes';

/** The launcher started by WebKitWebDriver and one WebDriver session on its window. */
export class LauncherSession {
  private readonly output: string[];

  constructor(
    readonly browser: WebdriverIO.Browser,
    private readonly driver: ChildProcess,
    private readonly desktop: Desktop,
    output: string[],
  ) {
    this.output = output;
  }

  /**
   * The page's console messages, which a launcher driven by WebDriver writes to its standard
   * output (WebKit's lines start with "CONSOLE"), from its start on.
   */
  consoleLines(): string[] {
    return this.output.filter((line) => line.startsWith('CONSOLE '));
  }

  /** The launcher's own lines on its standard error ("tessary: ..."), from its start on. */
  launcherLines(): string[] {
    return this.output.filter((line) => line.startsWith('tessary: '));
  }

  /** Ends the session, the launcher and the driver; waits until the launcher has left the bus. */
  async close(): Promise<void> {
    try {
      await this.browser.deleteSession();
    } catch {
      // The launcher or the driver may already be gone.
    }
    await endLauncher(this.desktop.env);
    await stopChild(this.driver);
  }
}

/** The running launcher's process id, from its name on the bus; undefined when none runs. */
export function launcherPid(env: NodeJS.ProcessEnv): number | undefined {
  return ownerPid(env, APP_ID);
}

// A launcher still running (closing its window only hides it) would take the next start as a
// second start: it is ended by its id on the bus, then waited for until it has left the bus.
async function endLauncher(env: NodeJS.ProcessEnv): Promise<void> {
  const pid = ownerPid(env, APP_ID);
  if (pid !== undefined) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // gone meanwhile
    }
  }
  await waitFor('the launcher to end', () => !nameHasOwner(env, APP_ID));
}

export interface LaunchOptions {
  /** A program that ends by running the launcher with the arguments it was given. */
  binary?: string;
}

/** Starts WebKitWebDriver, which starts the launcher with --automation, and waits for its page. */
export async function openLauncher(
  desktop: Desktop,
  { binary = LAUNCHER }: LaunchOptions = {},
): Promise<LauncherSession> {
  await waitFor('no launcher running', () => !nameHasOwner(desktop.env, APP_ID));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: desktop.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output: string[] = [];
  for (const stream of [driver.stdout!, driver.stderr!]) {
    createInterface({ input: stream }).on('line', (line) => output.push(line));
  }
  try {
    await waitFor('WebKitWebDriver to listen', async () => {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${output.join('\n')}`);
      try {
        return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
      } catch {
        return false;
      }
    });
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      capabilities: {
        // Classic WebDriver: WebKitWebDriver's BiDi is not what these tests speak.
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      } as WebdriverIO.Capabilities,
    });
    const session = new LauncherSession(browser, driver, desktop, output);
    await waitFor('the launcher to show its page', () =>
      browser.execute(
        () =>
          document.readyState === 'complete' && document.getElementById('main-content') !== null,
      ),
    );
    return session;
  } catch (error) {
    await endLauncher(desktop.env);
    await stopChild(driver);
    throw error;
  }
}

/**
 * A program that runs the launcher, and all it starts, with a fresh no-exec tmpfs (of `mode`) on
 * `folder`; the folders and sockets already in it (for /tmp: this run's session folders, the
 * display's and the bus's sockets) are bound back in place. Give it to openLauncher as `binary`.
 */
export function launcherWithNoexec(desktop: Desktop, folder: string, mode: string): string {
  const wrapper = join(desktop.root, `launcher-noexec-${basename(folder)}`);
  writeFileSync(
    wrapper,
    [
      '#!/bin/bash',
      'set -eu',
      `exec unshare --mount --propagation private -- /bin/bash -c '`,
      '  set -eu',
      '  exec 3<"$0"',
      `  mount -t tmpfs -o noexec,nosuid,nodev,mode=${mode} tmpfs "$0"`,
      '  for entry in /proc/self/fd/3/* /proc/self/fd/3/.[!.]*; do',
      '    name=${entry##*/}',
      // Other programs' files come and go meanwhile: one gone since is skipped.
      '    if [ -d "$entry" ]; then mkdir "$0/$name" || continue',
      '    elif [ -S "$entry" ]; then : > "$0/$name" || continue',
      '    else continue; fi',
      // Not canonicalised: the name would lead to the new, empty folder.
      '    mount --no-canonicalize --bind "$entry" "$0/$name" || true',
      '  done',
      '  exec 3<&-',
      `  exec "$@"' ${JSON.stringify(folder)} ${JSON.stringify(LAUNCHER)} "$@"`,
      '',
    ].join('\n'),
  );
  chmodSync(wrapper, 0o755);
  return wrapper;
}

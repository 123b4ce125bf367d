// Desktop services a road may need besides the launcher, each started on the run's own session
// bus or loopback and ended by the test:
//   - a notification daemon (python3-dbusmock's notification_daemon template) that logs every
//     Notify call;
//   - a forward proxy (Debian's tinyproxy) on a loopback port, with its own log.
//
//   const notifications = await Notifications.start(desktop);
//   await notifications.waitForCount(1); notifications.shown()   // [{ summary, body }]
//   const proxy = await Tinyproxy.start(desktop);
//   proxy.config  // { scheme: 'http', host: '127.0.0.1', port } as the launcher saves it
//   proxy.requests()                                              // ["CONNECT host:443", ...]
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { nameHasOwner } from './dbus';
import type { Desktop } from './desktop';
import { freePort, stopChild, waitFor } from './processes';

const NOTIFICATIONS = 'org.freedesktop.Notifications';

export interface Notification {
  summary: string;
  body: string;
}

// dbusmock logs a call as: <time> Notify "<app>" <id> "<icon>" "<summary>" "<body>" ...
const NOTIFY_LINE =
  /^\S+ Notify "((?:[^"\\]|\\.)*)" \d+ "(?:[^"\\]|\\.)*" "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)"/;

export class Notifications {
  private constructor(
    private readonly child: ChildProcess,
    private readonly log: string,
    private readonly env: NodeJS.ProcessEnv,
  ) {}

  static async start(desktop: Desktop): Promise<Notifications> {
    if (nameHasOwner(desktop.env, NOTIFICATIONS)) {
      throw new Error('a notification daemon already runs on this bus');
    }
    const log = join(mkdtempSync(join(desktop.root, 'notifications-')), 'calls.log');
    // Debian's interpreter: the module is a Debian package.
    const child = spawn(
      '/usr/bin/python3',
      ['-m', 'dbusmock', '--template', 'notification_daemon', '--logfile', log],
      { env: desktop.env, stdio: ['ignore', 'ignore', 'inherit'] },
    );
    await untilReady(child, 'the notification daemon', () =>
      nameHasOwner(desktop.env, NOTIFICATIONS),
    );
    return new Notifications(child, log, desktop.env);
  }

  /** Every notification shown so far, oldest first. */
  shown(): Notification[] {
    if (!existsSync(this.log)) return [];
    const found: Notification[] = [];
    for (const line of readFileSync(this.log, 'utf8').split('\n')) {
      const call = NOTIFY_LINE.exec(line);
      if (call) found.push({ summary: call[2], body: call[3] });
    }
    return found;
  }

  waitForCount(count: number, timeoutMs?: number): Promise<Notification[]> {
    return waitFor(
      `${count} notification(s)`,
      () => {
        const shown = this.shown();
        return shown.length >= count && shown;
      },
      timeoutMs,
    );
  }

  async stop(): Promise<void> {
    await stopChild(this.child);
    await waitFor(
      'the notification daemon to leave the bus',
      () => !nameHasOwner(this.env, NOTIFICATIONS),
    );
  }
}

// Waits until a started service answers `ready`; a service that ends or never answers is stopped.
async function untilReady(
  child: ChildProcess,
  name: string,
  ready: () => boolean | Promise<boolean>,
): Promise<void> {
  try {
    await waitFor(`${name} to be ready`, () => {
      if (child.exitCode !== null) throw new Error(`${name} ended`);
      return ready();
    });
  } catch (error) {
    await stopChild(child);
    throw error;
  }
}

/** A proxy as the launcher's settings keep it. */
export interface ProxyConfig {
  scheme: 'http';
  host: string;
  port: number;
}

function accepts(port: number): Promise<boolean> {
  return new Promise((done) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

export class Tinyproxy {
  private constructor(
    private readonly child: ChildProcess,
    private readonly log: string,
    readonly config: ProxyConfig,
  ) {}

  /** tinyproxy on a free loopback port; names resolve through the run's private /etc/hosts. */
  static async start(desktop: Desktop): Promise<Tinyproxy> {
    const dir = mkdtempSync(join(desktop.root, 'tinyproxy-'));
    const port = await freePort();
    const log = join(dir, 'log');
    const conf = join(dir, 'conf');
    writeFileSync(
      conf,
      [
        `Port ${port}`,
        'Listen 127.0.0.1',
        'Timeout 600',
        'MaxClients 100',
        'Allow 127.0.0.1',
        'DisableViaHeader Yes',
        // Info names every request, CONNECT included.
        'LogLevel Info',
        `LogFile "${log}"`,
        '',
      ].join('\n'),
    );
    const child = spawn('/usr/bin/tinyproxy', ['-d', '-c', conf], {
      env: desktop.env,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    await untilReady(child, 'tinyproxy', () => accepts(port));
    return new Tinyproxy(child, log, { scheme: 'http', host: '127.0.0.1', port });
  }

  /** The requests tinyproxy read, as "<METHOD> <target>", oldest first. */
  requests(): string[] {
    if (!existsSync(this.log)) return [];
    const found: string[] = [];
    for (const line of readFileSync(this.log, 'utf8').split('\n')) {
      const request = /Request \(file descriptor \d+\): (\S+ \S+)/.exec(line);
      if (request) found.push(request[1]);
    }
    return found;
  }

  stop(): Promise<void> {
    return stopChild(this.child);
  }
}

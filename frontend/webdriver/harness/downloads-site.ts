// The tests' downloads site (tests/programs/downloads_site) for roads on the real launcher: release
// manifests with real digests and sizes, and `#!/bin/sh` installers that record what they did,
// served over HTTPS with the run's test CA on port 443 of downloads.<product domain>, the one
// origin the release page policy admits for them. Needs the private network of
// tests/support/run-isolated (npm run webdriver gives it).
//
//   const site = await DownloadsSite.start(desktop, { faults: { stable: 'wrong-digest' } });
//   site.record('installed')           // ["velmo 0.2.0", ...]: one line per installer run
//   await site.publish('stable', '0.3.0', 'fails')   // a new latest release whose installers fail
//   await site.requests()              // what the site was asked, oldest first
//   await site.stop();
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Desktop } from './desktop';
import { addHost } from './network';
import { DOWNLOADS_SITE, PRODUCT_DOMAIN } from './paths';
import { ServerChild } from './server-child';

// The origin of the launcher's pages (its app scheme), answered in the site's CORS headers.
export const PAGE_ORIGIN = 'orvane-app://app';

export type DownloadsFault =
  | 'schema-version-1'
  | 'one-bad-element'
  | 'no-linux-artifact'
  | 'wrong-digest'
  | 'foreign-host-artifact';

/** What a published release's installers do after recording their run. */
export type InstallerKind = 'installs' | 'fails' | 'registers-nothing';

export interface Publication {
  channel: 'stable' | 'beta';
  /** A release of tests/data/downloads/site.json, of any channel. */
  version: string;
  installer?: InstallerKind;
}

export interface DownloadsSiteOptions {
  /** What is wrong with a channel's latest-release file, by channel. */
  faults?: Partial<Record<'stable' | 'beta', DownloadsFault>>;
  /** Made the channels' latest releases, in order, before the site opens. */
  publish?: Publication[];
  /** Bytes added after an installer's script, by its path on the site: a big installer that runs. */
  padding?: Record<string, number>;
}

export interface DownloadsRequest {
  method: string;
  target: string;
  origin: string;
}

/** The latest version of each channel, as tests/data/downloads/site.json publishes it. */
export const LATEST = { stable: '0.2.0', beta: '0.3.0' } as const;

export class DownloadsSite {
  private readonly requestsRead: DownloadsRequest[] = [];

  private constructor(
    private readonly server: ServerChild,
    readonly origin: string,
    /** Where the installers write "installed", "opened" and "uninstalled". */
    readonly recordDir: string,
    /** Where the installers put the products, one folder per key. */
    readonly installRoot: string,
    /** The files served, by path. */
    readonly siteDir: string,
  ) {}

  static async start(desktop: Desktop, options: DownloadsSiteOptions = {}): Promise<DownloadsSite> {
    if (!existsSync(DOWNLOADS_SITE)) {
      throw new Error(`the downloads site is not built: ${DOWNLOADS_SITE}`);
    }
    const host = `downloads.${PRODUCT_DOMAIN}`;
    addHost(host);
    const args = ['--pki', desktop.pki, '--port', '443', '--cors', PAGE_ORIGIN];
    for (const [channel, fault] of Object.entries(options.faults ?? {})) {
      args.push('--fault', `${channel}=${fault}`);
    }
    for (const [path, bytes] of Object.entries(options.padding ?? {})) {
      args.push('--pad', `${path}=${bytes}`);
    }
    for (const { channel, version, installer = 'installs' } of options.publish ?? []) {
      args.push('--publish', `${channel}=${version}:${installer}`);
    }
    // Its files live in the desktop's folder, gone with it.
    const server = await ServerChild.start(
      DOWNLOADS_SITE,
      args,
      { ...desktop.env, TMPDIR: desktop.root },
      'the downloads site',
    );
    const site = /^SITE ([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]+)$/.exec(server.firstLine);
    if (!site || site[1] !== `https://${host}`) {
      await server.stop();
      throw new Error(`downloads site: ${server.firstLine}`);
    }
    return new DownloadsSite(server, site[1], site[2], site[3], site[4]);
  }

  /** Lines of one of the installers' record files; empty while it does not exist. */
  record(name: 'installed' | 'opened' | 'uninstalled'): string[] {
    const file = join(this.recordDir, name);
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** The address of a product's installer of a channel's latest release. */
  installerUrl(key: string, channel: keyof typeof LATEST = 'stable'): string {
    return `${this.origin}${installerPath(key, channel)}`;
  }

  /** Every request the site read so far, oldest first. */
  async requests(): Promise<DownloadsRequest[]> {
    await this.server.command('REQUESTS');
    for (const [method, target, origin] of this.server.requests().slice(this.requestsRead.length)) {
      this.requestsRead.push({ method, target, origin });
    }
    return [...this.requestsRead];
  }

  /**
   * Makes `version` the channel's latest release, its installers doing as `installer` says; the
   * releases before it become the channel's history.
   */
  publish(channel: 'stable' | 'beta', version: string, installer: InstallerKind = 'installs') {
    return this.server.command('PUBLISH', `${channel} ${version} ${installer}`);
  }

  /** Every path under /<channel>/ answers 503. */
  down(channel: string): Promise<void> {
    return this.server.command('DOWN', channel);
  }

  /** Every request under /<channel>/ is read and never answered. */
  hang(channel: string): Promise<void> {
    return this.server.command('HANG', channel);
  }

  /** The file at `path` in pieces of `bytes`, `ms` apart. */
  slow(path: string, bytes: number, ms: number): Promise<void> {
    return this.server.command('SLOW', `${path} ${bytes} ${ms}`);
  }

  reset(): Promise<void> {
    return this.server.command('RESET');
  }

  stop(): Promise<void> {
    return this.server.stop();
  }
}

export function installerName(key: string, version: string): string {
  return `tessary-${key}-${version}-setup.sh`;
}

/** The site path of a product's installer of a channel's release (by default its latest). */
export function installerPath(
  key: string,
  channel: keyof typeof LATEST = 'stable',
  version: string = LATEST[channel],
): string {
  return `/files/${channel}/${installerName(key, version)}`;
}

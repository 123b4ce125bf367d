// Benchmark (not a test): bench/install-1gib runs it inside tests/support/run-isolated
// --private-network. The install of a 1 GiB Velmo installer driven from the page, from the click
// on Open to "installed and opening now" (download with its progress, integrity check, installer
// run, each timed apart), next to `curl -o` of the same file from the same site in the same run;
// the page's progress events per GiB; the CPU time of the launcher and of its web process next to
// that of `curl -o` and `openssl dgst -sha256` of the same file; and the time until the signed-in
// home page shows its products after the launcher restored the session.
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop } from './harness/desktop';
import { DownloadsSite, installerPath } from './harness/downloads-site';
import { launcherPid, openLauncher } from './harness/launcher';
import { cardShows } from './harness/page';
import { processes, waitFor } from './harness/processes';

const GIB = 1024 ** 3;
// The installer's size; 1 GiB unless TESSARY_BENCH_MIB says otherwise (a quick look).
const SIZE = Number(process.env.TESSARY_BENCH_MIB ?? 1024) * 1024 ** 2;
const TICKS_PER_SECOND = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout);

function cpuSeconds(pid: number): number {
  // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

function childrenNamed(parent: number, name: string): number[] {
  return processes()
    .filter((p) => p.ppid === parent && p.comm.startsWith(name))
    .map((p) => p.pid);
}

interface Timed {
  seconds: number; // wall
  cpu: number; // user and system time of the command
}

// Runs a command under /usr/bin/time for its own CPU time; its standard output goes to `out`.
function timed(command: string, args: string[]): Timed {
  const started = process.hrtime.bigint();
  const run = spawnSync('/usr/bin/time', ['-f', '%U %S', command, ...args], {
    encoding: 'utf8',
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) throw new Error(`${command} failed (${run.status}): ${run.stderr}`);
  const [user, system] = run.stderr.trim().split('\n').at(-1)!.split(' ').map(Number);
  return { seconds, cpu: user + system };
}

function curl(url: string, ca: string, out: string): Timed {
  return timed('curl', ['-sS', '--noproxy', '*', '--cacert', ca, '-o', out, url]);
}

const fmt = (n: number, digits = 2) => n.toFixed(digits);

async function main() {
  const desktop = await startDesktop({ signedIn: true });
  const site = await DownloadsSite.start(desktop, { padding: { [installerPath('velmo')]: SIZE } });
  desktop.dismissHomeTour();
  try {
    const url = site.installerUrl('velmo');
    const size = statSync(join(site.siteDir, installerPath('velmo'))).size;
    const curlOut = join(desktop.root, 'curl-download');
    const ca = join(desktop.pki, 'ca.pem');
    const curlBefore = curl(url, ca, curlOut);
    // The CPU a download with its digest takes at the least: curl's, then openssl's on its file.
    const digest = timed('openssl', ['dgst', '-sha256', curlOut]);
    rmSync(curlOut);

    const started = Date.now();
    const launcher = await openLauncher(desktop);
    const { browser } = launcher;
    // Polled from the test: an upper bound by the poll's interval.
    const homeAt = await waitFor(
      'the signed-in home page with its products',
      () =>
        browser.execute(() => {
          const card = document.querySelector('[data-testid="product-card-velmo"]');
          return card?.textContent?.includes('Not installed') ? performance.now() : false;
        }),
      60_000,
    );
    const homeWall = Date.now() - started;
    await cardShows(browser, 'velmo', 'Not installed');

    const pid = launcherPid(desktop.env)!;
    const webProcesses = childrenNamed(pid, 'WebKitWebProces');
    const cpuBefore = webProcesses.map(cpuSeconds);
    const launcherCpuBefore = cpuSeconds(pid);

    // Clicked and timed inside the page, which the test does not poll meanwhile: a listener of
    // the bench's own counts the events, an observer sees the end.
    await browser.setTimeout({ script: 900_000 });
    const measured = await browser.executeAsync(
      (
        done: (r: {
          seconds: number;
          downloadSeconds: number;
          verifySeconds: number;
          installSeconds: number;
          events: number;
          painted: number;
          error?: string;
        }) => void,
      ) => {
        const w = window as unknown as {
          __TESSARY__: { event: { listen(name: string, handler: () => void): Promise<unknown> } };
        };
        let events = 0;
        let painted = 0;
        let last: string | null = null;
        // The stages' captions mark where each part begins: the integrity check ends the download,
        // the installer's run follows it, the open ends that.
        const marks: Record<string, number> = {};
        const captions = {
          verify: "Checking the download's integrity",
          install: 'Running the installer',
          launch: 'Opening the app',
        };
        void w.__TESSARY__.event
          .listen('install-progress', () => (events += 1))
          .then(() => {
            const started = performance.now();
            const observer = new MutationObserver(() => {
              const dialog = document.querySelector('[role="dialog"]');
              const value = dialog
                ?.querySelector('[role="progressbar"]')
                ?.getAttribute('aria-valuenow');
              if (value != null && value !== last) {
                last = value;
                painted += 1;
              }
              const text = dialog?.textContent ?? '';
              const now = performance.now();
              for (const [mark, caption] of Object.entries(captions)) {
                if (marks[mark] === undefined && text.includes(caption)) marks[mark] = now;
              }
              const installed = text.includes('installed and opening now');
              const end = installed
                ? undefined
                : /Integrity check failed|Download interrupted|No download available/.exec(
                    text,
                  )?.[0];
              if (installed || end) {
                observer.disconnect();
                // A part whose caption never showed (too quick to paint) takes no time.
                const verify = marks.verify ?? marks.install ?? now;
                const install = marks.install ?? verify;
                const launch = marks.launch ?? now;
                done({
                  seconds: (now - started) / 1000,
                  downloadSeconds: (verify - started) / 1000,
                  verifySeconds: (install - verify) / 1000,
                  installSeconds: (launch - install) / 1000,
                  events,
                  painted,
                  error: end,
                });
              }
            });
            observer.observe(document.body, {
              subtree: true,
              childList: true,
              characterData: true,
              attributes: true,
            });
            (
              document.querySelector('button[aria-label="Open Velmo"]') as HTMLButtonElement
            ).click();
          });
      },
    );
    if (measured.error) throw new Error(`the install failed: ${measured.error}`);
    const pageSeconds = measured.seconds;
    const events = measured.events;
    const cpu = webProcesses.map(cpuSeconds).reduce((a, b, i) => a + b - cpuBefore[i], 0);
    const launcherCpu = cpuSeconds(pid) - launcherCpuBefore;
    await launcher.close();
    const curlAfter = curl(url, ca, curlOut);
    rmSync(curlOut);
    const best = curlBefore.seconds <= curlAfter.seconds ? curlBefore : curlAfter;
    const withoutInstaller = pageSeconds - measured.installSeconds;
    const reference = best.cpu + digest.cpu;

    console.log(`installer: ${size} bytes (${fmt(size / GIB, 3)} GiB)`);
    console.log(
      `curl -o: ${fmt(curlBefore.seconds)} s before, ${fmt(curlAfter.seconds)} s after ` +
        `(best ${fmt(size / best.seconds / 1e6, 0)} MB/s)`,
    );
    console.log(
      `page, click on Open to "installed and opening now": ${fmt(pageSeconds)} s: download ` +
        `${fmt(measured.downloadSeconds)} s, integrity check ${fmt(measured.verifySeconds)} s, ` +
        `installer run ${fmt(measured.installSeconds)} s, open ${fmt(pageSeconds - measured.downloadSeconds - measured.verifySeconds - measured.installSeconds)} s`,
    );
    console.log(
      `ratio (curl time / page time): ${fmt(best.seconds / pageSeconds)}; without the ` +
        `installer's run: ${fmt(best.seconds / withoutInstaller)} (goal >= 0.95); ` +
        `download alone: ${fmt(best.seconds / measured.downloadSeconds)}`,
    );
    console.log(
      `progress events the page received: ${events} (${fmt(events / (size / GIB), 0)} per GiB); ` +
        `progress values painted: ${measured.painted}`,
    );
    console.log(
      `CPU during the install: web process ${fmt(cpu)} s, launcher (UI and core) ` +
        `${fmt(launcherCpu)} s, together ${fmt(cpu + launcherCpu)} s; curl -o ${fmt(best.cpu)} s ` +
        `+ openssl dgst -sha256 ${fmt(digest.cpu)} s = ${fmt(reference)} s; ratio ` +
        `${fmt((cpu + launcherCpu) / reference)} (goal <= 2)`,
    );
    console.log(
      `signed-in home page with its product states: ${fmt(homeAt, 0)} ms after the page's ` +
        `navigation start, ${homeWall} ms after the driver was asked to start the launcher`,
    );
  } finally {
    await site.stop();
    await desktop.stop();
  }
}

await main();

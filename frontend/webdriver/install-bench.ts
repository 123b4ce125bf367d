// Benchmark (not a test): bench/install-1gib runs it inside tests/support/run-isolated
// --private-network. The install of a 1 GiB Velmo installer driven from the page, from the click
// on Open to "installed and opening now" (download with its progress, integrity check, installer
// run, each timed apart), against `curl -o` of the same file from the same site. The two take
// turns (curl, page, curl, page, ...), so a burst of load elsewhere on the machine falls on both
// alike, and each side is summed up by its median and spread: one slow run of either side does
// not decide the ratio. Beside the times: the page's progress events per GiB, and the CPU time of
// the launcher and of its web process against that of `curl -o` plus `openssl dgst -sha256` of
// the same file; and the time until the signed-in home page shows its products.
//
// Settings (bench/install-1gib sets them from its options):
//   TESSARY_BENCH_RUNS      runs of each side, at least 3 (default 5)
//   TESSARY_BENCH_COMPARE   a second launcher, given turns of its own in each round
//   TESSARY_BENCH_MIB       the installer's size in MiB (default 1024)
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, type Desktop } from './harness/desktop';
import { DownloadsSite, installerPath } from './harness/downloads-site';
import { launcherPid, openLauncher } from './harness/launcher';
import { cardShows } from './harness/page';
import { LAUNCHER, REGISTRY_TOOL } from './harness/paths';
import { processes, runOk, waitFor } from './harness/processes';

const GIB = 1024 ** 3;
// The installer's size; 1 GiB unless TESSARY_BENCH_MIB says otherwise (a quick look).
const SIZE = Number(process.env.TESSARY_BENCH_MIB ?? 1024) * 1024 ** 2;
const RUNS = Number(process.env.TESSARY_BENCH_RUNS ?? 5);
const COMPARE = process.env.TESSARY_BENCH_COMPARE || undefined;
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
  out: string; // its standard output
}

// Runs a command under /usr/bin/time for its own CPU time.
function timed(command: string, args: string[]): Timed {
  const started = process.hrtime.bigint();
  const run = spawnSync('/usr/bin/time', ['-f', '%U %S', command, ...args], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) throw new Error(`${command} failed (${run.status}): ${run.stderr}`);
  const [user, system] = run.stderr.trim().split('\n').at(-1)!.split(' ').map(Number);
  return { seconds, cpu: user + system, out: run.stdout };
}

interface CurlRun {
  seconds: number;
  cpu: number;
  digestCpu: number; // openssl dgst -sha256 of the file curl saved
  firstByte: number; // seconds from curl's start to the body's first byte
}

// One `curl -o`, then the digest of what it saved: the least a download with its digest costs.
function curlRun(url: string, ca: string, out: string): CurlRun {
  const curl = timed('curl', [
    '-sS',
    '--noproxy',
    '*',
    '--cacert',
    ca,
    '-o',
    out,
    '-w',
    '%{time_starttransfer}',
    url,
  ]);
  const digest = timed('openssl', ['dgst', '-sha256', out]);
  rmSync(out);
  return {
    seconds: curl.seconds,
    cpu: curl.cpu,
    digestCpu: digest.cpu,
    firstByte: Number(curl.out),
  };
}

interface PageRun {
  seconds: number; // click on Open to "installed and opening now"
  download: number;
  verify: number;
  install: number;
  open: number;
  events: number;
  painted: number;
  firstEvent: number;
  lastEvent: number;
  webCpu: number;
  launcherCpu: number;
  homeMs: number; // the signed-in home page with its products, after navigation start
}

interface InPage {
  seconds: number;
  downloadSeconds: number;
  verifySeconds: number;
  installSeconds: number;
  events: number;
  painted: number;
  firstEvent: number; // seconds from the click to the first progress event, and to the last
  lastEvent: number;
  error?: string;
}

// One install from the page of a freshly started launcher; afterwards Velmo is uninstalled again
// and the download removed, so the next run starts where this one did.
async function pageRun(desktop: Desktop, binary: string): Promise<PageRun> {
  const launcher = await openLauncher(desktop, { binary });
  try {
    const { browser } = launcher;
    // Polled from the test: an upper bound by the poll's interval.
    const homeMs = await waitFor(
      'the signed-in home page with its products',
      () =>
        browser.execute(() => {
          const card = document.querySelector('[data-testid="product-card-velmo"]');
          return card?.textContent?.includes('Not installed') ? performance.now() : false;
        }),
      60_000,
    );
    await cardShows(browser, 'velmo', 'Not installed');

    const pid = launcherPid(desktop.env)!;
    const webProcesses = childrenNamed(pid, 'WebKitWebProces');
    const webBefore = webProcesses.map(cpuSeconds);
    const launcherBefore = cpuSeconds(pid);

    // Clicked and timed inside the page, which the test does not poll meanwhile: a listener of
    // the bench's own counts the events, an observer sees the end.
    await browser.setTimeout({ script: 900_000 });
    const measured = await browser.executeAsync((done: (r: InPage) => void) => {
      const w = window as unknown as {
        __TESSARY__: { event: { listen(name: string, handler: () => void): Promise<unknown> } };
      };
      let events = 0;
      let painted = 0;
      let started = 0;
      let firstEvent = 0;
      let lastEvent = 0;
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
        .listen('install-progress', () => {
          events += 1;
          lastEvent = performance.now();
          if (events === 1) firstEvent = lastEvent;
        })
        .then(() => {
          started = performance.now();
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
              : /Integrity check failed|Download interrupted|No download available/.exec(text)?.[0];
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
                firstEvent: (firstEvent - started) / 1000,
                lastEvent: (lastEvent - started) / 1000,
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
          (document.querySelector('button[aria-label="Open Velmo"]') as HTMLButtonElement).click();
        });
    });
    if (measured.error) throw new Error(`the install failed: ${measured.error}`);
    const webCpu = webProcesses.map(cpuSeconds).reduce((a, b, i) => a + b - webBefore[i], 0);
    const launcherCpu = cpuSeconds(pid) - launcherBefore;
    return {
      seconds: measured.seconds,
      download: measured.downloadSeconds,
      verify: measured.verifySeconds,
      install: measured.installSeconds,
      open:
        measured.seconds -
        measured.downloadSeconds -
        measured.verifySeconds -
        measured.installSeconds,
      events: measured.events,
      painted: measured.painted,
      firstEvent: measured.firstEvent,
      lastEvent: measured.lastEvent,
      webCpu,
      launcherCpu,
      homeMs,
    };
  } finally {
    await launcher.close();
    // As the product's uninstaller leaves it: not installed.
    runOk(REGISTRY_TOOL, ['delete', 'Software\\Orvane\\Velmo', 'InstallPath'], desktop.env);
    rmSync(desktop.downloadsDir, { recursive: true, force: true });
  }
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const fmt = (n: number, digits = 2) => n.toFixed(digits);

// "16.20 s (15.41-19.63, spread 26%)": the median, the range, and the range over the median.
function summary(values: number[], unit = 's'): string {
  const m = median(values);
  const low = Math.min(...values);
  const high = Math.max(...values);
  return `${fmt(m)} ${unit} (${fmt(low)}-${fmt(high)}, spread ${fmt(((high - low) / m) * 100, 0)}%)`;
}

interface Side {
  name: string;
  binary: string;
  runs: PageRun[];
}

function report(size: number, curls: CurlRun[], sides: Side[]): void {
  const curlMedian = median(curls.map((c) => c.seconds));
  const reference = median(curls.map((c) => c.cpu)) + median(curls.map((c) => c.digestCpu));
  const gib = size / GIB;
  console.log('');
  console.log(`installer: ${size} bytes (${fmt(gib, 3)} GiB); ${curls.length} runs of each side`);
  console.log(
    `curl -o:  ${summary(curls.map((c) => c.seconds))}, ${fmt(size / curlMedian / 1e6, 0)} MB/s`,
  );
  for (const side of sides) {
    const runs = side.runs;
    const pageMedian = median(runs.map((r) => r.seconds));
    const downloadMedian = median(runs.map((r) => r.download));
    const web = median(runs.map((r) => r.webCpu));
    const launcher = median(runs.map((r) => r.launcherCpu));
    const together = median(runs.map((r) => r.webCpu + r.launcherCpu));
    console.log('');
    console.log(`${side.name}: ${side.binary}`);
    console.log(
      `  click on Open to "installed and opening now": ${summary(runs.map((r) => r.seconds))}`,
    );
    console.log(
      `  parts (medians): download ${summary(runs.map((r) => r.download))}, integrity check ` +
        `${fmt(median(runs.map((r) => r.verify)))} s, installer run ` +
        `${fmt(median(runs.map((r) => r.install)))} s, open ${fmt(median(runs.map((r) => r.open)))} s`,
    );
    console.log(
      `  ratio of medians (curl time / page time): ${fmt(curlMedian / pageMedian)} (goal >= 0.97); ` +
        `download alone ${fmt(curlMedian / downloadMedian)}`,
    );
    console.log(
      `  progress events (medians): the first ${fmt(median(runs.map((r) => r.firstEvent)))} s ` +
        `after the click, the last ${fmt(median(runs.map((r) => r.lastEvent)))} s`,
    );
    console.log(
      `  progress events per GiB ${fmt(median(runs.map((r) => r.events)) / gib, 0)}; progress ` +
        `values painted ${fmt(median(runs.map((r) => r.painted)), 0)}`,
    );
    console.log(
      `  CPU (medians): web process ${fmt(web)} s (${fmt(web / gib)} s per GiB, goal <= 0.5), ` +
        `launcher ${fmt(launcher)} s, together ${fmt(together)} s; curl -o ` +
        `${fmt(median(curls.map((c) => c.cpu)))} s + openssl dgst -sha256 ` +
        `${fmt(median(curls.map((c) => c.digestCpu)))} s = ${fmt(reference)} s; ratio ` +
        `${fmt(together / reference)} (goal <= 1.5)`,
    );
    console.log(
      `  signed-in home page with its product states: ${fmt(median(runs.map((r) => r.homeMs)), 0)} ms ` +
        `after the page's navigation start (median)`,
    );
  }
}

async function main() {
  if (!Number.isInteger(RUNS) || RUNS < 3) throw new Error('TESSARY_BENCH_RUNS: at least 3 runs');
  const desktop = await startDesktop({ signedIn: true });
  const site = await DownloadsSite.start(desktop, { padding: { [installerPath('velmo')]: SIZE } });
  desktop.dismissHomeTour();
  try {
    const url = site.installerUrl('velmo');
    const size = statSync(join(site.siteDir, installerPath('velmo'))).size;
    const curlOut = join(desktop.root, 'curl-download');
    const ca = join(desktop.pki, 'ca.pem');
    const sides: Side[] = [{ name: 'page', binary: LAUNCHER, runs: [] }];
    if (COMPARE) sides.push({ name: 'page (compared)', binary: COMPARE, runs: [] });
    const curls: CurlRun[] = [];

    for (let round = 0; round < RUNS; round += 1) {
      const curl = curlRun(url, ca, curlOut);
      curls.push(curl);
      console.log(
        `round ${round + 1}: curl -o ${fmt(curl.seconds)} s (first byte at ${fmt(curl.firstByte)} s; ` +
          `CPU ${fmt(curl.cpu)} s, ` +
          `openssl ${fmt(curl.digestCpu)} s)`,
      );
      // Two launchers swap places each round: neither always follows curl.
      const order = round % 2 === 0 ? sides : [...sides].reverse();
      for (const side of order) {
        const run = await pageRun(desktop, side.binary);
        side.runs.push(run);
        console.log(
          `round ${round + 1}: ${side.name} ${fmt(run.seconds)} s (download ${fmt(run.download)} s; ` +
            `CPU web ${fmt(run.webCpu)} s, launcher ${fmt(run.launcherCpu)} s; ` +
            `${run.events} events from ${fmt(run.firstEvent)} s to ${fmt(run.lastEvent)} s, ` +
            `${run.painted} values painted)`,
        );
      }
    }
    report(size, curls, sides);
  } finally {
    await site.stop();
    await desktop.stop();
  }
}

await main();

// Benchmark (not a test): bench/soak-window runs it inside tests/support/run-isolated
// --private-network. The real launcher, signed in, with stand-in bridges on the AI and three
// product ports, is driven as a person moves through it: every 10 s one click on the activity bar,
// the home page's "What's new", a settings tab or Ctrl+,, and a read of what the screen shows. Every
// minute the proportional set size (PSS) of the launcher's whole process tree (its WebKit web and
// network processes and any other child) is sampled from /proc/<pid>/smaps_rollup.
//
// Clicks are pointer actions at the element's place on the screen, and screens are read by scripts
// that answer text, never element handles: a handle the driver holds can keep a node the page has
// since removed, and client-side navigation never ends the document that knows the handles.
import { readFileSync } from 'node:fs';
import { startStandinBridge } from '../test-support/standin-bridge';
import { ACCOUNT_EMAIL } from './harness/account-server';
import { startDesktop } from './harness/desktop';
import { DownloadsSite, LATEST } from './harness/downloads-site';
import { launcherPid, openLauncher, type LauncherSession } from './harness/launcher';
import { processes, waitFor, type ProcessEntry } from './harness/processes';
import { STANDIN_BRIDGE, STANDIN_PORTS } from './harness/standin-bridge';

type Browser = WebdriverIO.Browser;

const MINUTES = Number(process.env.TESSARY_SOAK_MINUTES ?? 30);
const STEP_MS = 10_000;
const MB = 1e6;

// The launcher and every process below it.
function tree(root: number): ProcessEntry[] {
  const all = processes();
  const inTree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (!inTree.has(p.pid) && inTree.has(p.ppid)) {
        inTree.add(p.pid);
        grew = true;
      }
    }
  }
  return all.filter((p) => inTree.has(p.pid));
}

// PSS, its anonymous part (heaps, JIT code; shared memory counted with it) and the resident pages
// of mapped files (libraries, fonts) counted whole, in bytes; 0 for a process that ended meanwhile.
// The file part of PSS is each page divided among every process that maps it, so it moves when
// other WebKit programs on the machine start or end: the anonymous part and the whole file pages
// show apart what the launcher itself does.
function memory(pid: number): { pss: number; anon: number; files: number } {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (field: string) =>
      Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0) * 1024;
    return {
      pss: kb('Pss'),
      anon: kb('Pss_Anon') + kb('Pss_Shmem'),
      files: kb('Rss') - kb('Anonymous'),
    };
  } catch {
    return { pss: 0, anon: 0, files: 0 };
  }
}

const GROUPS = ['launcher', 'web', 'network', 'other'] as const;
type Group = (typeof GROUPS)[number];
type Sample = Record<Group | 'total' | 'anon' | 'files', number> & {
  minute: number;
  processes: number;
};

function sample(root: number, minute: number): Sample {
  const sizes: Record<Group, number> = { launcher: 0, web: 0, network: 0, other: 0 };
  let anon = 0;
  let files = 0;
  const members = tree(root);
  for (const p of members) {
    const group: Group =
      p.pid === root
        ? 'launcher'
        : p.comm.startsWith('WebKitWebProces')
          ? 'web'
          : p.comm.startsWith('WebKitNetworkPr')
            ? 'network'
            : 'other';
    const used = memory(p.pid);
    sizes[group] += used.pss;
    anon += used.anon;
    files += used.files;
  }
  const total = GROUPS.reduce((sum, g) => sum + sizes[g], 0);
  return { minute, processes: members.length, ...sizes, total, anon, files };
}

// A real click (pointer down and up) at the middle of the first visible element the XPath finds.
async function click(browser: Browser, xpath: string, what: string): Promise<void> {
  const place = await waitFor(
    what,
    () =>
      browser.execute((x: string) => {
        const found = document.evaluate(x, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE);
        for (let i = 0; i < found.snapshotLength; i += 1) {
          const element = found.snapshotItem(i) as Element;
          const box = element.getBoundingClientRect();
          if (box.width > 0 && box.height > 0 && !(element as HTMLButtonElement).disabled) {
            return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
          }
        }
        return false;
      }, xpath),
    30_000,
  );
  await browser.performActions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: 'viewport', x: place.x, y: place.y },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
  await browser.releaseActions();
}

// Waits until the main region shows `text`, then reads it whole, as a person reads the screen.
async function reads(browser: Browser, text: string): Promise<void> {
  await waitFor(
    `the page to show "${text}"`,
    () =>
      browser.execute((t: string) => {
        const shown = document.getElementById('main-content')?.innerText ?? '';
        return shown.includes(t) ? shown.length : false;
      }, text),
    30_000,
  );
}

const activityBar = (label: string) =>
  `//nav[@aria-label="Activity bar"]//*[(self::a or self::button) and (@aria-label="${label}" or normalize-space(.)="${label}")]`;
const tab = (label: string) => `//*[@role="tab" and normalize-space(.)="${label}"]`;

// One round through the screens; each step is one person's action and what it shows.
const STEPS: { name: string; run(browser: Browser): Promise<void> }[] = [
  {
    name: 'home',
    run: async (b) => {
      await click(b, activityBar('Products'), 'the Products item');
      await reads(b, 'Your Tessary products');
    },
  },
  {
    name: "what's new",
    run: async (b) => {
      await click(b, `//button[starts-with(normalize-space(.), "What's new")]`, "What's new");
      await reads(b, 'Recent releases');
    },
  },
  {
    name: 'settings',
    run: async (b) => {
      await b.keys(['Control', ',']);
      await waitFor('the settings', () => b.execute(() => location.pathname === '/settings'));
      await click(b, tab('Account'), 'the Account tab');
      await reads(b, ACCOUNT_EMAIL);
    },
  },
  // Each tab by what it shows once its data is in.
  ...Object.entries({
    General: 'Installed products',
    AI: 'Approval & autonomy',
    Bridges: 'Running',
    Enterprise: 'Diagnostics',
  }).map(([label, shows]) => ({
    name: `settings: ${label}`,
    run: async (b: Browser) => {
      await click(b, tab(label), `the ${label} tab`);
      await waitFor(`the ${label} tab`, () =>
        b.execute(
          (x: string) =>
            (
              document.evaluate(x, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE)
                .singleNodeValue as Element | null
            )?.getAttribute('aria-selected') === 'true',
          tab(label),
        ),
      );
      await reads(b, shows);
    },
  })),
  {
    name: 'activity',
    run: async (b) => {
      await click(b, activityBar('Activity'), 'the Activity item');
      await waitFor('the activity page', () => b.execute(() => location.pathname === '/activity'));
      await reads(b, 'Agent runs');
    },
  },
];

const mb = (bytes: number) => (bytes / MB).toFixed(1);

function row(s: Sample): string {
  return [
    String(s.minute).padStart(6),
    ...[...GROUPS, 'total' as const, 'anon' as const, 'files' as const].map((g) =>
      mb(s[g]).padStart(9),
    ),
    String(s.processes).padStart(6),
  ].join(' ');
}

async function main() {
  const desktop = await startDesktop({ signedIn: true });
  desktop.dismissHomeTour();
  const accessToken = desktop.keyring.storedRecord()!.access_token;
  const bridge = await startStandinBridge({
    binary: STANDIN_BRIDGE,
    ports: [...STANDIN_PORTS],
    env: { STANDIN_BRIDGE_ACCESS_TOKEN: accessToken },
  });
  // Velmo installed at the latest release: its card, update checks and release notes have data.
  const site = await DownloadsSite.start(desktop);
  desktop.installProduct('velmo', 'Velmo', LATEST.stable);
  let launcher: LauncherSession | undefined;
  try {
    launcher = await openLauncher(desktop);
    const { browser } = launcher;
    await reads(browser, 'Your Tessary products');
    const pid = launcherPid(desktop.env)!;

    console.log(`driving the launcher for ${MINUTES} min, one step every ${STEP_MS / 1000} s`);
    console.log(
      ['minute', ...GROUPS, 'total', 'anon', 'files']
        .map((h) => h.padStart(h === 'minute' ? 6 : 9))
        .join(' ') +
        '  procs   (MB; total: PSS; anon: its anonymous part; files: file pages, whole)',
    );
    const samples = [sample(pid, 0)];
    console.log(row(samples[0]));
    const started = Date.now();
    let steps = 0;
    let failures = 0;
    for (let minute = 1; minute <= MINUTES; minute += 1) {
      while (Date.now() < started + minute * 60_000) {
        const step = STEPS[steps % STEPS.length];
        const due = started + (steps + 1) * STEP_MS;
        try {
          await step.run(browser);
        } catch (error) {
          failures += 1;
          console.log(`  step "${step.name}" failed: ${(error as Error).message.split('\n')[0]}`);
        }
        steps += 1;
        await new Promise((wake) => setTimeout(wake, Math.max(0, due - Date.now())));
      }
      samples.push(sample(pid, minute));
      console.log(row(samples.at(-1)!));
    }

    const from = samples[Math.min(10, samples.length - 1)];
    const last = samples.at(-1)!;
    console.log(`steps: ${steps}, failed: ${failures}`);
    console.log(
      `growth from minute ${from.minute} to ${last.minute}: ${mb(last.total - from.total)} MB ` +
        `(web ${mb(last.web - from.web)}, launcher ${mb(last.launcher - from.launcher)}, ` +
        `network ${mb(last.network - from.network)}; anonymous ${mb(last.anon - from.anon)}); ` +
        `goal after minute 10: < 5 MB`,
    );
    console.log(`growth from the start: ${mb(last.total - samples[0].total)} MB`);
    // Figures of a drive that did not go where it should are not the ones asked for.
    if (failures > 0) process.exitCode = 1;
  } finally {
    await launcher?.close();
    await site.stop();
    await bridge.stop();
    await desktop.stop();
  }
}

await main();

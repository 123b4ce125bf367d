// The core's five words, "unavailable" (no build for this machine) and "installer" (the installer
// ran but did not end well), the last two the front end's own.
export type FailureKind =
  | 'network'
  | 'permission'
  | 'disk-full'
  | 'checksum-mismatch'
  | 'av-quarantine'
  | 'unavailable'
  | 'installer';

export type InstallStage =
  | { kind: 'discover' }
  | { kind: 'download'; downloaded: number; total: number }
  | { kind: 'verify' }
  | { kind: 'install' }
  | { kind: 'launch' }
  | { kind: 'done' }
  | { kind: 'failed'; failure: FailureKind; message: string; signed?: boolean };

export type StageKind = InstallStage['kind'];

export const FAILURE_TITLE: Record<FailureKind, string> = {
  'disk-full': 'Not enough disk space',
  permission: 'Permission needed',
  'av-quarantine': 'Blocked by antivirus',
  network: 'Download interrupted',
  'checksum-mismatch': 'Integrity check failed',
  unavailable: 'No download available yet',
  installer: 'Installation failed',
};

const CAPTIONS: Partial<Record<StageKind, string>> = {
  discover: 'Finding the right build for your machine…',
  verify: "Checking the download's integrity…",
  install: 'Running the installer…',
  launch: 'Opening the app…',
};

export function stageCaption(kind: StageKind): string {
  return CAPTIONS[kind] ?? 'Working…';
}

export const STEPS = [
  { id: 'discover', label: 'Discover' },
  { id: 'download', label: 'Download' },
  { id: 'verify', label: 'Verify' },
  { id: 'install', label: 'Install' },
  { id: 'launch', label: 'Launch' },
] as const;

export const STEP_INDEX: Record<StageKind, number> = {
  discover: 0,
  download: 1,
  verify: 2,
  install: 3,
  launch: 4,
  done: 4,
  failed: 0,
};

// Undefined means an indeterminate bar.
export function pct(downloaded: number, total: number): number | undefined {
  if (total <= 0) return undefined;
  return Math.min(100, (downloaded / total) * 100);
}

// What a stage's progress bar shows: its whole percentage (none for an indeterminate bar), or
// undefined for a stage without one.
export function shownProgress(stage: InstallStage): string | undefined {
  if (stage.kind !== 'download') return undefined;
  const value = pct(stage.downloaded, stage.total);
  return value === undefined ? 'indeterminate' : `${Math.round(value)}%`;
}

export function quarantineNote(signed: boolean | undefined): string {
  return signed
    ? 'The signed installer was quarantined. Add an antivirus exception for it and retry.'
    : "This build isn't code-signed yet, so antivirus may quarantine it. Add an exception and retry.";
}

// The text shown under a failure's heading.
export function failureDetail(stage: Extract<InstallStage, { kind: 'failed' }>): string {
  return stage.failure === 'av-quarantine' ? quarantineNote(stage.signed) : stage.message;
}

// The words an error text may begin with; "installer" is never a command's.
const FAILURES: readonly string[] = Object.keys(FAILURE_TITLE).filter(
  (word) => word !== 'installer',
);

export function classifyFailure(text: string): { failure: FailureKind; message: string } {
  const colon = text.indexOf(':');
  const head = (colon < 0 ? text : text.slice(0, colon)).trim();
  if (FAILURES.includes(head)) {
    const rest = colon < 0 ? '' : text.slice(colon + 1).trim();
    return { failure: head as FailureKind, message: rest === '' ? text : rest };
  }
  return { failure: 'network', message: text };
}

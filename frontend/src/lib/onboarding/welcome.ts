export const LAUNCHER_WELCOME = {
  eyebrow: 'Tessary',
  title: 'Welcome to Tessary',
  description:
    'Your home for the Tessary desktop apps: Ardel, Sibbe, Kesta, and Velmo. See what is installed and open any app from one grid.',
  steps: [
    'Find the apps grid. Each tile shows whether the app is installed.',
    'Choose Open on a tile to start that app.',
  ],
  note: 'Free public beta. Each app has its own short first run when you open it.',
  shortcuts: [{ label: 'Open command palette', keys: 'mod+K' }],
  primary: 'See your products',
  secondary: 'Skip for now',
} as const;

export type WelcomePhase = 'idle' | 'welcome' | 'done';

const EDITING_KEYS = new Set(['c', 'v', 'x', 'a', 'z', 'y']);

// While the welcome is open, Ctrl/Cmd chords other than the editing ones must not reach the
// shell's shortcuts. The listener sits in the capture phase on the window and is registered before
// the shell's, so it runs first whatever phase those use.
export function shouldStopWelcomeKey(event: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'key'>) {
  return (event.ctrlKey || event.metaKey) && !EDITING_KEYS.has(event.key.toLowerCase());
}

let guardActive = false;
let guardTarget: Window | null = null;

function guard(event: KeyboardEvent) {
  if (!guardActive || !shouldStopWelcomeKey(event)) return;
  event.stopImmediatePropagation();
  event.preventDefault();
}

export function installWelcomeKeyGuard(target: Window = window): void {
  if (guardTarget === target) return;
  guardTarget?.removeEventListener('keydown', guard, { capture: true });
  guardTarget = target;
  target.addEventListener('keydown', guard, { capture: true });
}

export function setWelcomeKeyGuard(active: boolean): void {
  guardActive = active;
}

export interface TourGate {
  gridReady: boolean;
  welcomeActive: boolean;
  welcomeFinished: boolean;
  // Null while the first-visit marker is not known yet.
  startedAsFirstVisit: boolean | null;
}

export function tourMayRun(gate: TourGate): boolean {
  if (!gate.gridReady || gate.welcomeActive || gate.startedAsFirstVisit === null) return false;
  return gate.welcomeFinished || !gate.startedAsFirstVisit;
}

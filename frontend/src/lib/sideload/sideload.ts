import { useCallback, useRef, useState } from 'react';
import {
  openFileDialog,
  sideloadImport,
  type InvokeResult,
  type SideloadedBundle,
} from '../commands';

export type SideloadState =
  | { phase: 'idle' }
  | { phase: 'verifying' }
  | { phase: 'installed'; sha256: string; sizeBytes: number }
  | { phase: 'rejected' }
  // The bundle passed its check, but the core could not start it; `reason` is the core's.
  | { phase: 'failed'; reason: string };

export const SIDELOAD_REJECTED_TEXT =
  'Integrity check failed \u2014 bundle rejected, not installed.';

// The core's words for a bundle that matched its digest and still could not be started.
const LAUNCH_FAILED = 'failed to launch verified installer: ';

export function sideloadFailedText(reason: string): string {
  return `Verified, but the installer could not be started: ${reason.replace(/\.$/, '')}.`;
}

// A failure is a rejection unless the core says the bundle passed its check.
export function sideloadFailure(message: string): SideloadState {
  return message.startsWith(LAUNCH_FAILED)
    ? { phase: 'failed', reason: message.slice(LAUNCH_FAILED.length) }
    : { phase: 'rejected' };
}
// The SHA-256 of "abc": a real digest, so the field shows what a valid entry looks like.
export const SIDELOAD_CHECKSUM_PLACEHOLDER =
  'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';

export function sideloadVerifiedText(sizeBytes: number): string {
  return `Verified \u2014 SHA-256 matches (${sizeBytes} bytes). Installing.`;
}

function bundleName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function sideloadDialogTitle(path: string): string {
  return `Install ${bundleName(path) || 'this bundle'}?`;
}

export function sideloadDialogDescription(path: string): string {
  return (
    `Tessary verifies ${path} against the SHA-256 you entered and runs it as an installer only ` +
    'on a match. A bundle that fails verification is never installed.'
  );
}

export function canStartSideload(path: string, checksum: string, state: SideloadState): boolean {
  return path !== '' && checksum.trim() !== '' && state.phase !== 'verifying';
}

export interface SideloadDeps {
  openFile: () => Promise<InvokeResult<string | null>>;
  importBundle: (path: string, sha256: string) => Promise<InvokeResult<SideloadedBundle>>;
}

const DEFAULT_DEPS: SideloadDeps = { openFile: openFileDialog, importBundle: sideloadImport };

export function useSideload(deps: SideloadDeps = DEFAULT_DEPS) {
  const [path, setPath] = useState('');
  const [checksum, setChecksum] = useState('');
  const [state, setState] = useState<SideloadState>({ phase: 'idle' });
  const [picking, setPicking] = useState(false);
  // One import at a time: while one verifies neither a pick nor a second import starts, so the
  // answer shown is always about the bundle shown.
  const importing = useRef(false);
  const { openFile, importBundle } = deps;

  const choose = useCallback(async () => {
    if (importing.current) return;
    setPicking(true);
    const answer = await openFile();
    setPicking(false);
    // A dialog service that fails counts as a cancel: the chosen bundle stays as it was.
    const picked = answer.ok ? answer.value : null;
    if (typeof picked !== 'string' || picked === '' || importing.current) return;
    setPath(picked);
    setState({ phase: 'idle' });
  }, [openFile]);

  const start = useCallback(async () => {
    const sha = checksum.trim().toLowerCase();
    if (path === '' || sha === '' || importing.current) return;
    importing.current = true;
    setState({ phase: 'verifying' });
    let result: InvokeResult<SideloadedBundle>;
    try {
      result = await importBundle(path, sha);
    } finally {
      importing.current = false;
    }
    setState(
      result.ok
        ? { phase: 'installed', sha256: result.value.sha256, sizeBytes: result.value.sizeBytes }
        : sideloadFailure(result.error.message),
    );
  }, [checksum, importBundle, path]);

  return {
    path,
    checksum,
    setChecksum,
    state,
    picking,
    choose,
    start,
    canStart: canStartSideload(path, checksum, state),
  };
}

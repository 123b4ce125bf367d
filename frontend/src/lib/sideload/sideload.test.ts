import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { InvokeResult, SideloadedBundle } from '../commands';
import {
  sideloadDialogDescription,
  sideloadDialogTitle,
  sideloadVerifiedText,
  useSideload,
} from './sideload';

type ImportAnswer = InvokeResult<SideloadedBundle>;

function sideloadHarness(picks: Array<string | null | Error>) {
  const imports: Array<{ path: string; sha: string; answer: (a: ImportAnswer) => void }> = [];
  const openFile = vi.fn(async (): Promise<InvokeResult<string | null>> => {
    const next = picks.shift();
    if (next instanceof Error)
      return { ok: false, error: { code: 'server', message: next.message } };
    return { ok: true, value: next ?? null };
  });
  const importBundle = vi.fn(
    (path: string, sha: string) =>
      new Promise<ImportAnswer>((resolve) => imports.push({ path, sha, answer: resolve })),
  );
  const deps = { openFile, importBundle };
  const view = renderHook(() => useSideload(deps));
  return { view, imports, openFile };
}

const good = (path: string): ImportAnswer => ({
  ok: true,
  value: { path, sha256: 'ab'.repeat(32), sizeBytes: 1234 },
});

describe('air-gapped install', () => {
  it('enables the install only with a bundle and a digest, and sends the digest trimmed in lower case', async () => {
    const { view, imports } = sideloadHarness(['/media/usb/kesta-setup.exe']);
    expect(view.result.current.canStart).toBe(false);
    await act(() => view.result.current.choose());
    expect(view.result.current.path).toBe('/media/usb/kesta-setup.exe');
    expect(view.result.current.canStart).toBe(false);
    act(() => view.result.current.setChecksum('   '));
    expect(view.result.current.canStart).toBe(false);
    act(() => view.result.current.setChecksum(`  ${'AB'.repeat(32)} `));
    expect(view.result.current.canStart).toBe(true);
    act(() => void view.result.current.start());
    expect(view.result.current.state).toEqual({ phase: 'verifying' });
    expect(view.result.current.canStart).toBe(false);
    expect(imports[0]).toMatchObject({ path: '/media/usb/kesta-setup.exe', sha: 'ab'.repeat(32) });
    await act(async () => imports[0].answer(good('/media/usb/kesta-setup.exe')));
    expect(view.result.current.state).toEqual({
      phase: 'installed',
      sha256: 'ab'.repeat(32),
      sizeBytes: 1234,
    });
  });

  it.each([
    ['a cancelled picker', null],
    ['a picker that fails', new Error('portal crashed')],
  ])('%s changes nothing and leaves the picker usable', async (_case, second) => {
    const { view, imports } = sideloadHarness(['/b/one.msi', second]);
    await act(() => view.result.current.choose());
    act(() => view.result.current.setChecksum('c'.repeat(64)));
    act(() => void view.result.current.start());
    await act(async () =>
      imports[0].answer({ ok: false, error: { code: 'server', message: 'x' } }),
    );
    expect(view.result.current.state).toEqual({ phase: 'rejected' });
    await act(() => view.result.current.choose());
    expect(view.result.current.picking).toBe(false);
    expect(view.result.current.path).toBe('/b/one.msi');
    expect(view.result.current.state).toEqual({ phase: 'rejected' });
  });

  it('clears a rejection when a new bundle is chosen', async () => {
    const { view, imports } = sideloadHarness(['/b/old.exe', '/b/new.exe']);
    await act(() => view.result.current.choose());
    act(() => view.result.current.setChecksum('d'.repeat(64)));
    act(() => void view.result.current.start());
    await act(async () =>
      imports[0].answer({ ok: false, error: { code: 'server', message: 'x' } }),
    );
    expect(view.result.current.state).toEqual({ phase: 'rejected' });
    await act(() => view.result.current.choose());
    expect(view.result.current.path).toBe('/b/new.exe');
    expect(view.result.current.state).toEqual({ phase: 'idle' });
  });

  it('starts neither a pick nor a second import while one verifies, and shows its answer', async () => {
    const { view, imports, openFile } = sideloadHarness(['/b/new.exe']);
    act(() => view.result.current.setChecksum('d'.repeat(64)));
    await act(() => view.result.current.choose());
    openFile.mockClear();
    act(() => void view.result.current.start());
    act(() => void view.result.current.start());
    await act(() => view.result.current.choose());
    expect(imports).toHaveLength(1);
    expect(openFile).not.toHaveBeenCalled();
    expect(view.result.current.state).toEqual({ phase: 'verifying' });
    await act(async () => imports[0].answer(good('/b/new.exe')));
    expect(view.result.current.path).toBe('/b/new.exe');
    expect(view.result.current.state).toMatchObject({ phase: 'installed' });
    // Once it has answered, the next may start.
    act(() => void view.result.current.start());
    expect(imports).toHaveLength(2);
  });

  it.each([
    ['/media/usb/kesta-setup.exe', 'Install kesta-setup.exe?'],
    ['C:\\Bundles\\ardel.msi', 'Install ardel.msi?'],
    ['/media/usb/', 'Install this bundle?'],
  ])('names %j in the dialog title as %j', (path, title) => {
    expect(sideloadDialogTitle(path)).toBe(title);
  });

  it('words the dialog and the result lines exactly', () => {
    expect(sideloadDialogDescription('/x/y.exe')).toBe(
      'Tessary verifies /x/y.exe against the SHA-256 you entered and runs it as an installer only on a match. A bundle that fails verification is never installed.',
    );
    expect(sideloadVerifiedText(42)).toBe(
      'Verified \u2014 SHA-256 matches (42 bytes). Installing.',
    );
  });
});

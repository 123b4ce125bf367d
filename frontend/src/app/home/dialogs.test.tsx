import { act, render, screen, within } from '@testing-library/react';
import { Profiler } from 'react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { axeViolations } from '../../test/axe';
import { fakeInstallCore, serveBuilds } from '../../test/install-core';
import { getProductByKey, type ProductKey } from '../../lib/products';
import { InstallDialog } from './InstallDialog';
import { UpdateDialog } from '../shared/UpdateDialog';

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
// Progress is painted at the next animation frame.
const nextFrame = () =>
  act(async () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
const product = (key: ProductKey) => getProductByKey(key);

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('install dialog', { timeout: 30_000 }, () => {
  it('shows the steps, live progress and the end, then reports the install', async () => {
    serveBuilds(['velmo']);
    const download = deferred<string>();
    const core = fakeInstallCore({ download_artifact: () => download.promise });
    const onInstalled = vi.fn();
    render(
      <InstallDialog product={product('velmo')} onClose={() => {}} onInstalled={onInstalled} />,
    );
    expect(screen.getByRole('dialog', { name: 'Install Velmo' })).toBeInTheDocument();
    await settle();
    act(() => core.progress(250, 1000));
    await nextFrame();
    expect(screen.getByRole('progressbar', { name: 'Downloading…' })).toHaveAttribute(
      'aria-valuenow',
      '25',
    );
    expect(screen.getByText('25%')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    download.resolve('/tmp/velmo-setup.sh');
    await settle();
    expect(screen.getByRole('dialog', { name: 'Velmo installed' })).toBeInTheDocument();
    expect(screen.getByText('Velmo is installed and opening now.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Done' })).toBeInTheDocument();
    expect(onInstalled).toHaveBeenCalledTimes(1);
  });

  it('paints a burst of progress events once per animation frame', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      serveBuilds(['velmo']);
      const download = deferred<string>();
      const core = fakeInstallCore({ download_artifact: () => download.promise });
      let commits = 0;
      render(
        <Profiler id="install" onRender={() => (commits += 1)}>
          <InstallDialog product={product('velmo')} onClose={() => {}} onInstalled={() => {}} />
        </Profiler>,
      );
      await settle();
      act(() => vi.advanceTimersToNextFrame());
      const bar = () => screen.getByRole('progressbar', { name: 'Downloading…' });
      expect(bar()).toHaveAttribute('aria-valuenow', '0');
      // Each event arrives as a task of its own, as the launcher delivers events apart.
      const before = commits;
      for (let n = 1; n <= 40; n += 1) {
        await act(async () => {
          core.progress(n * 10, 1000);
          await Promise.resolve();
        });
      }
      expect(commits).toBe(before);
      expect(bar()).toHaveAttribute('aria-valuenow', '0');
      act(() => vi.advanceTimersToNextFrame());
      expect(commits).toBe(before + 1);
      expect(bar()).toHaveAttribute('aria-valuenow', '40');
      // The end of the download is painted at once, progress still waiting or not.
      act(() => core.progress(1000, 1000));
      download.resolve('/tmp/velmo-setup.sh');
      await settle();
      expect(screen.getByText('Velmo is installed and opening now.')).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [
      'verify_checksum',
      'checksum-mismatch: this download failed its integrity check and was not installed',
      'Integrity check failed',
      'this download failed its integrity check and was not installed',
    ],
    [
      'download_artifact',
      'rate-limited: max 10 calls/sec for `download_artifact`',
      'Download interrupted',
      'rate-limited: max 10 calls/sec for `download_artifact`',
    ],
    [
      'download_artifact',
      'disk-full: not enough free disk space to finish the download',
      'Not enough disk space',
      'not enough free disk space to finish the download',
    ],
    [
      'run_installer',
      'permission: the installer needs elevated permissions to run',
      'Permission needed',
      'the installer needs elevated permissions to run',
    ],
    [
      'run_installer',
      'av-quarantine: the downloaded installer is no longer on disk',
      'Blocked by antivirus',
      "This build isn't code-signed yet, so antivirus may quarantine it. Add an exception and retry.",
    ],
  ])('%s failing shows %j, and Retry starts over', async (command, text, title, detail) => {
    serveBuilds(['velmo'], { signed: false });
    let fail = true;
    const core = fakeInstallCore({
      [command]: (args: Record<string, unknown>) => {
        if (fail) throw text;
        return command === 'download_artifact' ? `/tmp/${String(args.filename)}` : null;
      },
    });
    render(<InstallDialog product={product('velmo')} onClose={() => {}} onInstalled={() => {}} />);
    await settle();
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText(title)).toBeInTheDocument();
    expect(within(alert).getByText(detail)).toBeInTheDocument();
    expect(screen.queryByRole('list')).toBeNull();
    // the dialog's own close mark and the footer's "Close"
    expect(screen.getAllByRole('button', { name: 'Close' })).toHaveLength(2);
    fail = false;
    core.log.length = 0;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.getByText('Velmo is installed and opening now.')).toBeInTheDocument();
    expect(core.log).toContain('download_artifact');
  });

  it('an installer that exits 1: its failure with Retry, nothing reported as installed', async () => {
    serveBuilds(['velmo'], { signed: false });
    let end = { exitCode: 1, signal: null };
    let installed = 'not-installed';
    const core = fakeInstallCore({ is_installed: () => installed }, { installerEnd: () => end });
    const onInstalled = vi.fn();
    render(
      <InstallDialog product={product('velmo')} onClose={() => {}} onInstalled={onInstalled} />,
    );
    await settle();
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Installation failed')).toBeInTheDocument();
    expect(
      within(alert).getByText('The Velmo installer ended with an error (exit code 1).'),
    ).toBeInTheDocument();
    expect(core.log).not.toContain('open_product_url');
    expect(onInstalled).not.toHaveBeenCalled();

    // Retry runs it again; this time the installer ends well and registers the product.
    end = { exitCode: 0, signal: null };
    installed = 'installed';
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.getByText('Velmo is installed and opening now.')).toBeInTheDocument();
    expect(onInstalled).toHaveBeenCalledTimes(1);
  });

  it('no build for this machine: no Retry', async () => {
    serveBuilds(['kesta']);
    fakeInstallCore();
    render(<InstallDialog product={product('velmo')} onClose={() => {}} onInstalled={() => {}} />);
    await settle();
    expect(screen.getByText('No download available yet')).toBeInTheDocument();
    expect(
      screen.getByText('No download is available for your platform on this channel yet.'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });

  it('a run the dialog let go of never paints under another product, and still reports its end', async () => {
    serveBuilds(['velmo', 'kesta']);
    const downloads = new Map<string, ReturnType<typeof deferred<string>>>();
    const core = fakeInstallCore({
      download_artifact: (args) => {
        const d = deferred<string>();
        downloads.set(String(args.filename), d);
        return d.promise;
      },
    });
    const onInstalled = vi.fn();
    const view = render(
      <InstallDialog product={product('velmo')} onClose={() => {}} onInstalled={onInstalled} />,
    );
    await settle();
    view.rerender(<InstallDialog product={null} onClose={() => {}} onInstalled={onInstalled} />);
    view.rerender(
      <InstallDialog product={product('kesta')} onClose={() => {}} onInstalled={onInstalled} />,
    );
    await settle();
    // Velmo's download goes on and finishes while Kesta's dialog is open.
    act(() => core.progress(900, 1000));
    downloads.get('velmo-setup.sh')!.resolve('/tmp/velmo-setup.sh');
    await settle();
    expect(screen.getByRole('dialog', { name: 'Install Kesta' })).toBeInTheDocument();
    expect(screen.queryByText(/Velmo/)).toBeNull();
    expect(onInstalled).toHaveBeenCalledTimes(1);
    // Reopening Velmo now starts a fresh run; reopening Kesta while it runs joins it.
    view.rerender(<InstallDialog product={null} onClose={() => {}} onInstalled={onInstalled} />);
    view.rerender(
      <InstallDialog product={product('kesta')} onClose={() => {}} onInstalled={onInstalled} />,
    );
    await settle();
    expect(core.log.filter((c) => c === 'download_artifact')).toHaveLength(2);
    downloads.get('kesta-setup.sh')!.resolve('/tmp/kesta-setup.sh');
    await settle();
    expect(screen.getByText('Kesta is installed and opening now.')).toBeInTheDocument();
    expect(onInstalled).toHaveBeenCalledTimes(2);
  });
});

describe('update dialog', { timeout: 30_000 }, () => {
  const queueOf = (...keys: ProductKey[]) => keys.map(product);

  function open(
    queue: ReturnType<typeof queueOf>,
    running: ProductKey[] = [],
    onUpdated = vi.fn(),
  ) {
    render(
      <UpdateDialog
        queue={queue}
        versions={{ velmo: '0.2.0', kesta: '0.2.0', ardel: '0.2.0' }}
        runningKeys={new Set(running)}
        notes={{ kesta: '- **Faster** sync' }}
        onClose={() => {}}
        onUpdated={onUpdated}
      />,
    );
    return onUpdated;
  }

  it('updates in sequence; a failure does not stop the rest; the summary names keys', async () => {
    serveBuilds(['velmo', 'kesta', 'ardel']);
    const core = fakeInstallCore({
      verify_checksum: (args) => {
        if (String(args.path).includes('kesta')) throw 'checksum-mismatch: bad digest';
        return null;
      },
    });
    const onUpdated = open(queueOf('velmo', 'kesta', 'ardel'));
    expect(screen.getByRole('dialog', { name: 'Update all' })).toBeInTheDocument();
    await settle();
    await settle();
    expect(screen.getByRole('dialog', { name: 'Update summary' })).toBeInTheDocument();
    expect(screen.getByText('Updated velmo, ardel')).toBeInTheDocument();
    expect(screen.getByText('Integrity check failed — kesta')).toBeInTheDocument();
    expect(core.log.filter((c) => c === 'download_artifact' || c === 'run_installer')).toEqual([
      'download_artifact',
      'run_installer',
      'download_artifact',
      'download_artifact',
      'run_installer',
    ]);
    // Nothing was running, so nothing is reopened.
    expect(core.log).not.toContain('open_product_url');
    expect(onUpdated).toHaveBeenCalledTimes(1);
  });

  // The product stays registered from before: only the installer's exit tells the update failed.
  it('an update whose installer exits 1 is a failure in the summary', async () => {
    serveBuilds(['velmo']);
    const core = fakeInstallCore({}, { installerEnd: () => ({ exitCode: 1, signal: null }) });
    const onUpdated = open(queueOf('velmo'));
    await settle();
    await settle();
    expect(screen.getByRole('dialog', { name: 'Update summary' })).toBeInTheDocument();
    expect(screen.getByText('Installation failed — velmo')).toBeInTheDocument();
    expect(screen.queryByText(/^Updated/)).toBeNull();
    expect(core.log).not.toContain('is_installed');
    expect(onUpdated).toHaveBeenCalledTimes(1);
  });

  it('asks before restarting an open product; "Update later" defers it', async () => {
    serveBuilds(['kesta']);
    fakeInstallCore();
    const onUpdated = open(queueOf('kesta'), ['kesta']);
    await settle();
    // The question before closing an open product is an alert dialog, described by it.
    expect(
      screen.getByRole('alertdialog', {
        name: 'Update Kesta to 0.2.0',
        description: 'Kesta is open. It will close, update, and reopen.',
      }),
    ).toBeInTheDocument();
    expect(await axeViolations()).toEqual([]);
    expect(screen.getByText("What's new in Kesta 0.2.0")).toBeInTheDocument();
    expect(screen.getByText('Faster').tagName).toBe('STRONG');
    expect(screen.getByRole('button', { name: 'Restart & update' })).toHaveFocus();
    await userEvent.click(screen.getByRole('button', { name: 'Update later' }));
    await settle();
    expect(
      screen.getByText('Deferred kesta — will re-surface on the next check.'),
    ).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Update summary' })).not.toHaveAttribute(
      'aria-describedby',
    );
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(onUpdated).toHaveBeenCalledTimes(1);
  });

  it('restarts a confirmed open product and reopens only it', async () => {
    serveBuilds(['velmo', 'kesta']);
    const core = fakeInstallCore();
    open(queueOf('velmo', 'kesta'), ['kesta']);
    await settle();
    expect(screen.getByRole('button', { name: 'Update the others only' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Restart & update' }));
    await settle();
    await settle();
    expect(screen.getByText('Updated velmo, kesta')).toBeInTheDocument();
    const opened = core.channel.invoke.mock.calls.filter(([c]) => c === 'open_product_url');
    expect(opened).toEqual([['open_product_url', { url: 'tessary-kesta://' }]]);
  });
});

import { describe, expect, it } from 'vitest';
import { uninstallFailureText } from './uninstall';

describe('uninstall failure text', () => {
  it.each([
    [
      'permission: orvane.kesta does not appear to be installed on this machine',
      'orvane.kesta does not appear to be installed on this machine',
    ],
    [
      'av-quarantine: the downloaded installer is gone: really',
      'the downloaded installer is gone: really',
    ],
    [' network : down', 'down'],
    ['disk-full:', 'disk-full:'],
    [
      'rate-limited: max 10 calls/sec for `run_uninstaller`',
      'rate-limited: max 10 calls/sec for `run_uninstaller`',
    ],
    [
      'The bridge to the desktop core is unavailable in this runtime.',
      'The bridge to the desktop core is unavailable in this runtime.',
    ],
    ['Permission: caps are not a failure word', 'Permission: caps are not a failure word'],
  ])('%j shows %j', (text, shown) => {
    expect(uninstallFailureText(text)).toBe(shown);
  });
});

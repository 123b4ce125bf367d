import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkDownloadsOrigin, readBuildSettings } from '../../../build-settings';

describe('downloads origin build setting', () => {
  it.each([
    ['', 'https://downloads.tessary.app'],
    ['https://downloads.tessary.app', 'https://downloads.tessary.app'],
    ['https://downloads.tessary.app///', 'https://downloads.tessary.app'],
    ['https://Cdn.Downloads.Tessary.App', 'https://cdn.downloads.tessary.app'],
  ])('%j is accepted as %s', (setting, origin) => {
    expect(checkDownloadsOrigin(setting, 'tessary.app')).toBe(origin);
  });

  it.each([
    ['http://downloads.tessary.app', 'must use https'],
    ['https://tessary.app', 'host must be a host of tessary.app'],
    ['https://downloads.tessary.app.evil.test', 'host must be a host of tessary.app'],
    ['https://eviltessary.app', 'host must be a host of tessary.app'],
    ['https://downloads.tessary.app:8443', 'must use the default https port'],
    ['https://user@downloads.tessary.app', 'must not carry credentials'],
    ['https://downloads.tessary.app/releases', 'must be an origin'],
    ['https://downloads.tessary.app?x=1', 'must be an origin'],
    ['downloads.tessary.app', 'not an absolute URL'],
    ['file:///etc/passwd', 'must use https'],
  ])('%j fails the build: %s', (setting, why) => {
    expect(() => checkDownloadsOrigin(setting, 'tessary.app')).toThrow(why);
  });

  it('is checked against the build product domain when the settings file is read', () => {
    const dir = mkdtempSync(join(tmpdir(), 'settings-'));
    const file = join(dir, 'settings.json');
    writeFileSync(
      file,
      JSON.stringify({ productDomain: 'tessary.localhost', downloadsOrigin: '' }),
    );
    expect(readBuildSettings(file).downloadsOrigin).toBe('https://downloads.tessary.localhost');
    writeFileSync(
      file,
      JSON.stringify({
        productDomain: 'tessary.localhost',
        downloadsOrigin: 'https://downloads.tessary.app',
      }),
    );
    expect(() => readBuildSettings(file)).toThrow('host must be a host of tessary.localhost');
  });
});

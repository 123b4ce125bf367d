// Where the roads find the build under test and the repository's test programs; each build path
// can be pointed elsewhere through its TESSARY_* variable.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const BUILD = process.env.TESSARY_BUILD ?? join(REPO, 'build-test');

// The launcher under test: TESSARY_LAUNCHER, else the test build's.
export const LAUNCHER = process.env.TESSARY_LAUNCHER ?? join(BUILD, 'tessary-launcher');
export const ACCOUNT_SERVER =
  process.env.TESSARY_ACCOUNT_SERVER ?? join(BUILD, 'tests', 'account_server');
export const DOWNLOADS_SITE =
  process.env.TESSARY_DOWNLOADS_SITE ?? join(BUILD, 'tests', 'downloads_site');
export const REGISTRY_TOOL = process.env.TESSARY_REGISTRY_TOOL ?? join(BUILD, 'tessary-registry');
// The test build's product domain: libcurl sends every *.localhost name to loopback.
export const PRODUCT_DOMAIN = process.env.TESSARY_PRODUCT_DOMAIN ?? 'tessary.localhost';
// The build's site settings, as its page was built with them.
export const FRONTEND_SETTINGS = join(BUILD, 'generated', 'frontend-settings.json');

export const MAKE_TEST_PKI = join(REPO, 'tests', 'support', 'make-test-pki');
export const KEYRING_PROMPT = join(REPO, 'tests', 'support', 'keyring-prompt');
// The installer the downloads site serves, as a product's installer leaves a product behind.
export const INSTALLER_TEMPLATE = join(REPO, 'tests', 'data', 'downloads', 'installer.sh.in');
export const INSTALL_DESKTOP_ENTRY = join(REPO, 'scripts', 'install-desktop-entry');

// The launcher's application id: its bus name while it runs, its folders' name, and the
// keyring's service.
export const APP_ID = 'orvane.launcher';

import { readFileSync } from 'node:fs';

// Site settings of the build. The native build writes them to a JSON file named by
// TESSARY_FRONTEND_SETTINGS; without one (tests, the development server) the defaults apply.
export interface BuildSettings {
  productDomain: string;
  siteHosts: Record<'velmo' | 'kesta' | 'ardel' | 'sibbe' | 'verent', string>;
  accountUrl: string;
  docsUrl: string;
  // Where release manifests and installers are read from.
  downloadsOrigin: string;
  // Where "Report a problem" opens a new mail.
  supportEmail: string;
  // The authentication service that turns feedback into issues; empty: this build sends none.
  feedbackUrl: string;
  // That service's public (publishable) key, which is meant to ship inside clients. Never a
  // secret or service-role key: everything here is readable in the built page.
  feedbackPublishableKey: string;
  // The local AI bridge; empty means the sidecar at http://localhost:5000.
  bridgeUrl: string;
}

const DEFAULT_DOMAIN = 'tessary.app';

export const DEFAULT_BUILD_SETTINGS: BuildSettings = {
  productDomain: DEFAULT_DOMAIN,
  siteHosts: {
    velmo: `velmo.${DEFAULT_DOMAIN}`,
    kesta: `kesta.${DEFAULT_DOMAIN}`,
    ardel: `ardel.${DEFAULT_DOMAIN}`,
    sibbe: `sibbe.${DEFAULT_DOMAIN}`,
    verent: `verent.${DEFAULT_DOMAIN}`,
  },
  accountUrl: `https://account.${DEFAULT_DOMAIN}`,
  docsUrl: `https://docs.${DEFAULT_DOMAIN}`,
  downloadsOrigin: `https://downloads.${DEFAULT_DOMAIN}`,
  supportEmail: `support@${DEFAULT_DOMAIN}`,
  feedbackUrl: '',
  feedbackPublishableKey: '',
  bridgeUrl: '',
};

export function readBuildSettings(path = process.env.TESSARY_FRONTEND_SETTINGS): BuildSettings {
  if (!path) return DEFAULT_BUILD_SETTINGS;
  const given = JSON.parse(readFileSync(path, 'utf8')) as Partial<BuildSettings>;
  const settings = { ...DEFAULT_BUILD_SETTINGS, ...given };
  return {
    ...settings,
    downloadsOrigin: checkDownloadsOrigin(given.downloadsOrigin ?? '', settings.productDomain),
  };
}

// Manifests name the installers and their digests, so they may only come over https from a host
// of the product domain. An empty setting means downloads.<product domain>. The page policy admits
// https on such hosts at the default port only, so a port of its own is refused as well.
export function checkDownloadsOrigin(setting: string, productDomain: string): string {
  const given = setting.replace(/\/+$/, '');
  if (given === '') return `https://downloads.${productDomain}`;
  const refuse = (why: string): never => {
    throw new Error(`downloads origin ${JSON.stringify(setting)}: ${why}`);
  };
  let url: URL;
  try {
    url = new URL(given);
  } catch {
    return refuse('not an absolute URL');
  }
  if (url.protocol !== 'https:') refuse('must use https');
  if (url.username !== '' || url.password !== '') refuse('must not carry credentials');
  if (url.port !== '') refuse('must use the default https port');
  if (url.origin !== given.toLowerCase() || url.pathname !== '/' || url.search || url.hash) {
    refuse('must be an origin (no path, query or fragment)');
  }
  if (!url.hostname.endsWith(`.${productDomain.toLowerCase()}`)) {
    refuse(`host must be a host of ${productDomain}`);
  }
  return url.origin;
}

import { readFileSync } from 'node:fs';

// Site settings of the build. The native build writes them to a JSON file named by
// TESSARY_FRONTEND_SETTINGS; without one (tests, the development server) the defaults apply.
export interface BuildSettings {
  productDomain: string;
  siteHosts: Record<'velmo' | 'kesta' | 'ardel' | 'sibbe' | 'verent', string>;
  accountUrl: string;
  docsUrl: string;
  // Where "Report a problem" opens a new mail.
  supportEmail: string;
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
  supportEmail: `support@${DEFAULT_DOMAIN}`,
  bridgeUrl: '',
};

export function readBuildSettings(path = process.env.TESSARY_FRONTEND_SETTINGS): BuildSettings {
  if (!path) return DEFAULT_BUILD_SETTINGS;
  const given = JSON.parse(readFileSync(path, 'utf8')) as Partial<BuildSettings>;
  return { ...DEFAULT_BUILD_SETTINGS, ...given };
}

import { buildSettings } from '../config';

export type ProductKey = 'velmo' | 'kesta' | 'ardel' | 'sibbe';

export interface ProductEntry {
  key: ProductKey;
  product: ProductKey;
  name: string;
  bundleId: string;
  scheme: string;
  subdomain: string;
  tagline: string;
  bridgePort?: number;
  version: string;
}

export const PRODUCTS: readonly ProductEntry[] = [
  {
    key: 'velmo',
    product: 'velmo',
    name: 'Velmo',
    bundleId: 'orvane.velmo',
    scheme: 'tessary-velmo',
    subdomain: buildSettings.siteHosts.velmo,
    tagline: 'Hand off the data, not the headache.',
    bridgePort: 5103,
    version: '0.1.0',
  },
  {
    key: 'kesta',
    product: 'kesta',
    name: 'Kesta',
    bundleId: 'orvane.kesta',
    scheme: 'tessary-kesta',
    subdomain: buildSettings.siteHosts.kesta,
    tagline: 'Know before anyone calls.',
    bridgePort: 5100,
    version: '0.1.0',
  },
  {
    key: 'ardel',
    product: 'ardel',
    name: 'Ardel',
    bundleId: 'orvane.ardel',
    scheme: 'tessary-ardel',
    subdomain: buildSettings.siteHosts.ardel,
    tagline: 'Find failures before gameday.',
    bridgePort: 5101,
    version: '0.1.0',
  },
  {
    key: 'sibbe',
    product: 'sibbe',
    name: 'Sibbe',
    bundleId: 'orvane.sibbe',
    scheme: 'tessary-sibbe',
    subdomain: buildSettings.siteHosts.sibbe,
    tagline: 'Realistic patients. No real data.',
    bridgePort: 5102,
    version: '0.1.0',
  },
];

export type ProductAccent = 'amber' | 'mint' | 'cyan' | 'citron' | 'violet';

export const PRODUCT_ACCENTS: Record<ProductKey, ProductAccent> = {
  ardel: 'amber',
  sibbe: 'mint',
  kesta: 'cyan',
  velmo: 'violet',
};

export const PRODUCT_CARD_ACCENT_COLORS: Record<ProductAccent, string> = {
  amber: 'rgb(var(--accent-brand))',
  mint: 'rgb(var(--accent-mint))',
  cyan: 'rgb(var(--accent-cyan))',
  citron: 'rgb(var(--accent-citron))',
  violet: 'rgb(var(--accent-violet))',
};

export interface ComingSoonProduct {
  key: 'verent';
  product: 'verent';
  name: string;
  subdomain: string;
  tagline: string;
  availability: 'coming-soon';
  bundleId: string;
  scheme: string;
  bridgePort: number;
}

// Announced only: nothing that walks PRODUCTS (polls, installed states, update checks) sees it.
export const COMING_SOON_PRODUCTS: readonly ComingSoonProduct[] = [
  {
    key: 'verent',
    product: 'verent',
    name: 'Verent',
    subdomain: buildSettings.siteHosts.verent,
    tagline: 'Prove your FHIR endpoint meets its implementation guide.',
    availability: 'coming-soon',
    bundleId: 'orvane.verent',
    scheme: 'tessary-verent',
    bridgePort: 5104,
  },
];

export const COMING_SOON_PRODUCT_ACCENTS: Record<'verent', ProductAccent> = { verent: 'citron' };

// A shared local service; when it answers, every product counts as healthy.
export const SERVICE_HEALTH_PORT = 5050;

// Throws for keys outside the table: call it in handlers, never while rendering.
export function getProductByKey(key: string): ProductEntry {
  const entry = PRODUCTS.find((row) => row.key === key);
  if (!entry) throw new Error(`Unknown product key: ${key}`);
  return entry;
}

export function isProductKey(key: string): key is ProductKey {
  return PRODUCTS.some((row) => row.key === key);
}

import { checkInstallationStatus, type ProductEntry } from '../products';

export interface FollowOptions {
  check?: (bundleId: string) => Promise<string>;
  wait?: (ms: number) => Promise<void>;
  intervalMs?: number;
  timeoutMs?: number;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// An installer registers its product (its install path, its scheme's handler) before it ends, or
// through a helper that may finish a moment later. Once the installer has ended well, the flow
// looks until the product reads as installed, a few seconds at most. Answers whether it did.
export async function waitUntilInstalled(
  product: Pick<ProductEntry, 'bundleId'>,
  {
    check = checkInstallationStatus,
    wait = sleep,
    intervalMs = 250,
    timeoutMs = 5_000,
  }: FollowOptions = {},
): Promise<boolean> {
  const attempts = Math.max(1, Math.ceil(timeoutMs / intervalMs));
  for (let attempt = 1; ; attempt += 1) {
    if ((await check(product.bundleId)) === 'installed') return true;
    if (attempt >= attempts) return false;
    await wait(intervalMs);
  }
}

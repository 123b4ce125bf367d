import { checkInstallationStatus, type ProductEntry } from '../products';

export interface FollowOptions {
  check?: (bundleId: string) => Promise<string>;
  wait?: (ms: number) => Promise<void>;
  intervalMs?: number;
  timeoutMs?: number;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// run_installer answers once the installer has started; the installer goes on in the background
// and registers the product (its install path, its scheme's handler) when it is done. Opening the
// product or reading installed states before then finds nothing, so the flow follows the
// installer until the product reads as installed. Answers whether it did within the time.
export async function waitUntilInstalled(
  product: Pick<ProductEntry, 'bundleId'>,
  {
    check = checkInstallationStatus,
    wait = sleep,
    intervalMs = 250,
    timeoutMs = 120_000,
  }: FollowOptions = {},
): Promise<boolean> {
  const attempts = Math.max(1, Math.ceil(timeoutMs / intervalMs));
  for (let attempt = 1; ; attempt += 1) {
    if ((await check(product.bundleId)) === 'installed') return true;
    if (attempt >= attempts) return false;
    await wait(intervalMs);
  }
}

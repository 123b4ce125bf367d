import { PRODUCTS, getProductByKey, isProductKey, type ProductKey } from '../products';
import type { AgentRun, Journey, JourneyClient, JourneyList } from './clients';
import { normaliseRunState, productSchemeFor, type SegmentProgress } from './runs';

export interface JourneyProgress {
  segments: SegmentProgress[];
  // Index of the first segment not completed, or null when all are.
  nextPending: number | null;
  notBegun: boolean;
}

export function inferJourneyProgress(journey: Journey, runs: readonly AgentRun[]): JourneyProgress {
  let bound: string | undefined;
  let blocked = false;
  const segments = journey.segments.map((segment): SegmentProgress => {
    if (blocked) return 'not-started';
    const product = segment.product.toLowerCase();
    const candidates = runs.filter(
      (run) =>
        run.product.toLowerCase() === product && (bound === undefined || run.startedAt >= bound),
    );
    const states = candidates.map((run) => normaliseRunState(run.state));
    const successes = candidates.filter((_, i) => states[i] === 'success');
    if (successes.length > 0) {
      bound = successes
        .map((run) => run.completedAt ?? run.startedAt)
        .reduce((a, b) => (b > a ? b : a));
      return 'completed';
    }
    blocked = true;
    if (states.includes('running') || states.includes('paused')) return 'running';
    if (states.includes('reviewrequired')) return 'review-required';
    return 'not-started';
  });
  const pending = segments.findIndex((progress) => progress !== 'completed');
  return {
    segments,
    nextPending: pending === -1 ? null : pending,
    notBegun: segments.every((progress) => progress === 'not-started'),
  };
}

// A segment opens in its product; after a handoff, the handoff's link when it is a plain
// address of that product's scheme, never one still holding a placeholder.
export function segmentUrl(journey: Journey, index: number): string {
  const segment = journey.segments[index];
  const scheme = productSchemeFor(segment.product.toLowerCase());
  const template = index > 0 ? journey.handoffs[index - 1]?.deeplinkTemplate : undefined;
  if (
    template !== undefined &&
    template.startsWith(`${scheme}://`) &&
    !template.includes('{') &&
    !template.includes('}')
  ) {
    return template;
  }
  return `${scheme}://`;
}

export function segmentProductName(product: string): string {
  const key = product.toLowerCase();
  return isProductKey(key) ? getProductByKey(key).name : product;
}

export function handoffLine(artifactKind: string, productName: string): string {
  return `Hands off a ${artifactKind} — you open it in ${productName}; nothing crosses automatically.`;
}

// The first reachable bridge, in table order, that gives a list decides.
export async function lookupJourneys(
  reachable: readonly ProductKey[],
  clientFor: (port: number) => JourneyClient,
): Promise<Journey[] | null> {
  for (const row of PRODUCTS) {
    if (row.bridgePort === undefined || !reachable.includes(row.key)) continue;
    try {
      const answer = await clientFor(row.bridgePort).listJourneys();
      if (answer.ok && answer.value) return (answer.value as JourneyList).journeys;
    } catch {
      // Try the next bridge.
    }
  }
  return null;
}

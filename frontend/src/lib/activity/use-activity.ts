import { useCallback, useEffect, useState } from 'react';
import { getProductByKey, type ProductKey } from '../products';
import {
  journeyClientFor,
  runClientFor,
  type AgentRun,
  type Journey,
  type JourneyClient,
  type RunSupervisionClient,
} from './clients';
import { lookupJourneys } from './journeys';
import { initialRunsView, loadRuns, type RunsView } from './runs';

export const RUNS_POLL_MS = 6000;

// Effects key on the set's content: a new array with the same products changes nothing.
function keysOf(key: string): ProductKey[] {
  return key === '' ? [] : (key.split(',') as ProductKey[]);
}

export function useRunsView(
  reachable: readonly ProductKey[],
  clientFor: (port: number) => RunSupervisionClient = runClientFor,
): RunsView {
  const [view, setView] = useState(initialRunsView);
  const key = reachable.join(',');
  useEffect(() => {
    const products = keysOf(key);
    let live = true;
    const load = () => {
      void loadRuns(products, clientFor).then((next) => {
        if (live) setView(next);
      });
    };
    load();
    const timer = setInterval(load, RUNS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [key, clientFor]);
  return view;
}

export interface JourneysView {
  journeys: Journey[] | null;
  loading: boolean;
}

// Looked up at mount, when the reachable set changes and once the first health poll is in; no timer.
export function useJourneys(
  reachable: readonly ProductKey[],
  healthPolled: boolean,
  clientFor: (port: number) => JourneyClient = journeyClientFor,
): JourneysView {
  const [journeys, setJourneys] = useState<Journey[] | null>(null);
  const [looked, setLooked] = useState(false);
  const key = reachable.join(',');
  useEffect(() => {
    let live = true;
    void lookupJourneys(keysOf(key), clientFor).then((found) => {
      if (!live) return;
      setJourneys(found);
      setLooked(true);
    });
    return () => {
      live = false;
    };
  }, [key, healthPolled, clientFor]);
  const waiting = journeys === null && !healthPolled && key === '';
  return { journeys, loading: !looked || waiting };
}

export interface RunStopper {
  stopping: string | null;
  stop: (run: AgentRun) => Promise<void>;
}

// The outcome is not shown: the list tells with its next load.
export function useRunStopper(
  clientFor: (port: number) => RunSupervisionClient = runClientFor,
): RunStopper {
  const [stopping, setStopping] = useState<string | null>(null);
  const stop = useCallback(
    async (run: AgentRun) => {
      let port: number | undefined;
      try {
        port = getProductByKey(run.product).bridgePort;
      } catch {
        return;
      }
      if (port === undefined) return;
      setStopping(run.runId);
      try {
        await clientFor(port).stopRun(run.runId);
      } finally {
        setStopping(null);
      }
    },
    [clientFor],
  );
  return { stopping, stop };
}

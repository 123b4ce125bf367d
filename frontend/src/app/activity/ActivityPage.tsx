import { ArrowDown, ExternalLink, Square } from 'lucide-react';
import { useState } from 'react';
import {
  Badge,
  Button,
  Card,
  CardContent,
  EmptyState,
  SkeletonCard,
  StatusDot,
  ToolHeader,
  ToolScreen,
  ToolSection,
} from '../../design';
import {
  describeRunState,
  handoffLine,
  handoffNote,
  handoffState,
  inferJourneyProgress,
  offlineNote,
  reachableProducts,
  runsHeader,
  runStartedLine,
  runUrl,
  segmentProductName,
  segmentUrl,
  SEGMENT_PROGRESS,
  useJourneys,
  useRunStopper,
  useRunsView,
  type AgentRun,
  type Journey,
  type RunsView,
} from '../../lib/activity';
import {
  getProductByKey,
  isProductKey,
  openProductUrl,
  PRODUCTS,
  useInstalledProducts,
  useProductHealth,
  useProductHealthPolled,
  type HealthMap,
  type InstallationMap,
} from '../../lib/products';
import { getCadence, getChannelMap, useProductUpdates, type UpdateMap } from '../../lib/updates';
import { AiTab } from '../shared/ai/AiTab';
import styles from './ActivityPage.module.css';

function open(url: string) {
  void openProductUrl(url);
}

const nameOf = (key: string) => (isProductKey(key) ? getProductByKey(key).name : key);

function BridgeCards({
  health,
  updates,
  refusals,
}: {
  health: HealthMap;
  updates: UpdateMap;
  refusals: RunsView['refusals'];
}) {
  return (
    <div className={styles.bridges}>
      {PRODUCTS.map((row) => {
        const state = health[row.key];
        const update = updates[row.key];
        return (
          <Card key={row.key} data-testid={`activity-bridge-${row.key}`}>
            <CardContent className={styles.runBody}>
              <div className={styles.runHead}>
                <StatusDot
                  state={
                    state === 'healthy' ? 'healthy' : state === 'unreachable' ? 'down' : 'unknown'
                  }
                />
                <span className={styles.name}>{row.name}</span>
                {update?.kind === 'update-available' && (
                  <Badge variant="warning">{`Update ${update.latest}`}</Badge>
                )}
                {update?.kind === 'not-installed' && <Badge variant="neutral">Not installed</Badge>}
                {state !== 'unreachable' ? (
                  <Badge variant="success">Reachable</Badge>
                ) : (
                  <Badge variant="neutral">Offline</Badge>
                )}
              </div>
              {refusals[row.key] && (
                <p className={styles.note} data-testid={`activity-bridge-refusal-${row.key}`}>
                  {refusals[row.key]}
                </p>
              )}
            </CardContent>
          </Card>
        );
      })}
    </div>
  );
}

interface RunCardProps {
  run: AgentRun;
  installed: InstallationMap;
  updates: UpdateMap;
  stopping: boolean;
  onStop: (run: AgentRun) => void;
}

function RunCard({ run, installed, updates, stopping, onStop }: RunCardProps) {
  const display = describeRunState(run.state);
  const name = nameOf(run.product);
  const handoff = isProductKey(run.product)
    ? handoffNote(name, handoffState(installed[run.product], updates[run.product]?.kind))
    : null;
  return (
    <Card className={styles.runCard} data-testid={`run-${run.runId}`}>
      <CardContent className={styles.runBody}>
        <div className={styles.runHead}>
          <StatusDot state={display.dot} pulsing={display.pulsing} />
          <span className={styles.name}>{name}</span>
          <Badge variant={display.variant}>{display.label}</Badge>
        </div>
        <p className={styles.meta}>{runStartedLine(run)}</p>
        {handoff && <p className={styles.note}>{handoff}</p>}
        <div className={styles.actions}>
          <Button
            size="sm"
            icon={<ExternalLink size={14} aria-hidden="true" />}
            onClick={() => open(runUrl(run))}
          >
            {`Open in ${name}`}
          </Button>
          {!display.terminal && (
            <Button
              size="sm"
              variant="ghost"
              icon={<Square size={14} aria-hidden="true" />}
              loading={stopping}
              onClick={() => onStop(run)}
            >
              Stop
            </Button>
          )}
        </div>
      </CardContent>
    </Card>
  );
}

function AgentRunsList({
  runsView,
  installed,
  updates,
}: {
  runsView: RunsView;
  installed: InstallationMap;
  updates: UpdateMap;
}) {
  const { stopping, stop } = useRunStopper();
  const note = offlineNote(runsView.statusByProduct);
  const offline = note && (
    <p className={styles.note} data-testid="runs-offline">
      {note}
    </p>
  );
  if (runsView.loading && runsView.runs.length === 0) {
    return (
      <div className={styles.list} aria-busy="true">
        <SkeletonCard lines={2} />
        <SkeletonCard lines={2} />
        <SkeletonCard lines={2} />
      </div>
    );
  }
  if (runsView.runs.length === 0) {
    return (
      <EmptyState
        title="No agent runs to supervise"
        description="When you run an agent in Ardel, Sibbe, Kesta, or Velmo, it appears here to supervise across products."
      >
        {offline}
      </EmptyState>
    );
  }
  return (
    <div className={styles.list}>
      <p className={styles.meta}>{runsHeader(runsView.runs.length, runsView.retentionLimit)}</p>
      {offline}
      {runsView.runs.map((run) => (
        <RunCard
          key={`${run.product}:${run.runId}`}
          run={run}
          installed={installed}
          updates={updates}
          stopping={stopping === run.runId}
          onStop={(which) => void stop(which)}
        />
      ))}
    </div>
  );
}

function JourneyCard({ journey, runs }: { journey: Journey; runs: readonly AgentRun[] }) {
  const progress = inferJourneyProgress(journey, runs);
  return (
    <Card data-testid={`journey-${journey.id}`}>
      <CardContent className={styles.journey}>
        <p className={styles.name}>{journey.title}</p>
        <p className={styles.meta}>{journey.summary}</p>
        <ol className={styles.segments}>
          {journey.segments.map((segment, index) => {
            const display = SEGMENT_PROGRESS[progress.segments[index]];
            const name = segmentProductName(segment.product);
            const handoff = index > 0 ? journey.handoffs[index - 1] : undefined;
            const openable =
              progress.nextPending === index && isProductKey(segment.product.toLowerCase());
            return (
              <li key={`${segment.playbookId}:${index}`} className={styles.segment}>
                {handoff && (
                  <p className={styles.handoff}>
                    <ArrowDown size={14} aria-hidden="true" />
                    {handoffLine(handoff.artifactKind, name)}
                  </p>
                )}
                <div className={styles.runHead}>
                  <StatusDot state={display.dot} pulsing={display.pulsing} />
                  <span>
                    {name} · {segment.playbookTitle}
                  </span>
                  <Badge variant={display.variant}>{display.label}</Badge>
                  {openable && (
                    <Button size="sm" onClick={() => open(segmentUrl(journey, index))}>
                      {`Open in ${name}`}
                    </Button>
                  )}
                </div>
              </li>
            );
          })}
        </ol>
        <p className={styles.note}>
          {progress.notBegun
            ? 'No runs yet — start the first segment in its product. '
            : progress.nextPending === null
              ? 'Every segment has a completed run. '
              : ''}
          Crossings are human-staged: the launcher renders progress and deep-links; it never runs a
          segment or moves an artifact for you.
        </p>
      </CardContent>
    </Card>
  );
}

function JourneyList({
  journeys,
  loading,
  runs,
}: {
  journeys: readonly Journey[] | null;
  loading: boolean;
  runs: readonly AgentRun[];
}) {
  if (loading && journeys === null) {
    return (
      <div aria-busy="true">
        <SkeletonCard lines={3} />
      </div>
    );
  }
  if (journeys === null) {
    return (
      <EmptyState
        title="Journeys unavailable"
        description="No product Bridge is reachable, so the journey catalog can't be read. Start a Tessary product and the staged journeys appear here."
      />
    );
  }
  if (journeys.length === 0) {
    return (
      <EmptyState
        title="No cross-app journeys"
        description="This build ships no staged cross-app journeys."
      />
    );
  }
  return (
    <div className={styles.list}>
      {journeys.map((journey) => (
        <JourneyCard key={journey.id} journey={journey} runs={runs} />
      ))}
    </div>
  );
}

export function ActivityPage() {
  const health = useProductHealth();
  const polled = useProductHealthPolled();
  const reachable = reachableProducts(health);
  const runsView = useRunsView(reachable);
  const journeysView = useJourneys(reachable, polled);
  const installed = useInstalledProducts().statuses ?? {};
  // Read once for the life of the view.
  const [channels] = useState(() => getChannelMap());
  const [cadence] = useState(() => getCadence());
  const updates = useProductUpdates(installed, channels, cadence);

  return (
    <ToolScreen>
      <ToolHeader title="Activity" subtitle="Supervise agent runs across your Tessary products." />
      <ToolSection title="Product Bridges">
        <BridgeCards health={health} updates={updates} refusals={runsView.refusals} />
      </ToolSection>
      <ToolSection title="Agent runs">
        <AgentRunsList runsView={runsView} installed={installed} updates={updates} />
      </ToolSection>
      <ToolSection title="Cross-app journeys">
        <JourneyList
          journeys={journeysView.journeys}
          loading={journeysView.loading}
          runs={runsView.runs}
        />
        <p className={styles.note}>
          Progress is inferred from each product's recent runs — a supervision aid, not an execution
          record.
        </p>
      </ToolSection>
      <ToolSection title="AI providers & execution topology">
        <AiTab />
      </ToolSection>
    </ToolScreen>
  );
}

import {
  bool,
  isObject,
  listOf,
  nonEmptyText,
  optional,
  record,
  sendBridgeRequest,
  text,
  wholeAtLeast,
  type BridgeResult,
  type BridgeSender,
  type JsonObject,
} from '../bridge-client';
import { ok } from '../result';

export interface AgentRun extends JsonObject {
  runId: string;
  product: string;
  state: string;
  startedAt: string;
  completedAt?: string;
  stepCount: number;
  terminalMetered: boolean;
  pauseReason?: string;
}

export interface AgentRunList extends JsonObject {
  runs: AgentRun[];
  retentionLimit: number;
}

export interface JourneySegment extends JsonObject {
  product: string;
  playbookId: string;
  playbookTitle: string;
}

export interface JourneyHandoff extends JsonObject {
  fromProduct: string;
  toProduct: string;
  artifactKind: string;
  deeplinkTemplate: string;
}

export interface Journey extends JsonObject {
  id: string;
  journeyId: string;
  title: string;
  version: number;
  summary: string;
  segments: JourneySegment[];
  handoffs: JourneyHandoff[];
}

export interface JourneyList extends JsonObject {
  journeys: Journey[];
}

const agentRun = record({
  runId: nonEmptyText,
  product: nonEmptyText,
  state: nonEmptyText,
  startedAt: nonEmptyText,
  completedAt: optional(text),
  stepCount: wholeAtLeast(0),
  terminalMetered: optional(bool),
  pauseReason: optional(text),
});

const agentRunList = record({ runs: listOf(agentRun), retentionLimit: wholeAtLeast(0) });

const journeyList = record({
  journeys: listOf(
    record({
      id: nonEmptyText,
      journeyId: nonEmptyText,
      title: nonEmptyText,
      version: wholeAtLeast(1),
      summary: text,
      segments: listOf(
        record({ product: nonEmptyText, playbookId: nonEmptyText, playbookTitle: nonEmptyText }),
        1,
      ),
      handoffs: listOf(
        record({
          fromProduct: nonEmptyText,
          toProduct: nonEmptyText,
          artifactKind: nonEmptyText,
          deeplinkTemplate: nonEmptyText,
        }),
      ),
    }),
  ),
});

// Optional fields keep their value only when it is of their kind.
export function normaliseRun(raw: JsonObject): AgentRun {
  const run = { ...raw, terminalMetered: raw.terminalMetered === true } as AgentRun;
  if (typeof raw.completedAt !== 'string') delete run.completedAt;
  if (typeof raw.pauseReason !== 'string') delete run.pauseReason;
  return run;
}

export interface BridgeClientOptions {
  resolveBridgeBase: () => Promise<string>;
  // By default the core, which sends every request to a bridge of this account only.
  sender?: BridgeSender;
  timeoutMs?: number;
}

export interface RunSupervisionClient {
  listRuns(): Promise<BridgeResult<AgentRunList>>;
  stopRun(runId: string): Promise<BridgeResult<AgentRun>>;
}

export interface JourneyClient {
  listJourneys(): Promise<BridgeResult<JourneyList>>;
}

export function createRunSupervisionClient({
  resolveBridgeBase,
  sender,
  timeoutMs = 4000,
}: BridgeClientOptions): RunSupervisionClient {
  const transport = { resolveBridgeBase, sender, timeoutMs };
  return {
    async listRuns() {
      const answer = await sendBridgeRequest<AgentRunList>(transport, {
        method: 'GET',
        path: '/api/ai/agent-runs',
        shape: agentRunList,
      });
      if (answer.ok && answer.value) {
        return ok({ ...answer.value, runs: answer.value.runs.map(normaliseRun) });
      }
      return answer;
    },
    async stopRun(runId) {
      const answer = await sendBridgeRequest<AgentRun>(transport, {
        method: 'POST',
        path: `/api/ai/agent-runs/${encodeURIComponent(runId)}/stop`,
        shape: agentRun,
      });
      return answer.ok && isObject(answer.value) ? ok(normaliseRun(answer.value)) : answer;
    },
  };
}

export function createJourneyClient({
  resolveBridgeBase,
  sender,
  timeoutMs = 4000,
}: BridgeClientOptions): JourneyClient {
  const transport = { resolveBridgeBase, sender, timeoutMs };
  return {
    listJourneys: () =>
      sendBridgeRequest<JourneyList>(transport, {
        method: 'GET',
        path: '/api/ai/journeys',
        shape: journeyList,
      }),
  };
}

// One client of each kind per port, kept for the life of the page.
const runClients = new Map<number, RunSupervisionClient>();
const journeyClients = new Map<number, JourneyClient>();

function portBase(port: number) {
  return () => Promise.resolve(`http://localhost:${port}`);
}

export function runClientFor(port: number): RunSupervisionClient {
  let client = runClients.get(port);
  if (!client) {
    client = createRunSupervisionClient({ resolveBridgeBase: portBase(port) });
    runClients.set(port, client);
  }
  return client;
}

export function journeyClientFor(port: number): JourneyClient {
  let client = journeyClients.get(port);
  if (!client) {
    client = createJourneyClient({ resolveBridgeBase: portBase(port) });
    journeyClients.set(port, client);
  }
  return client;
}

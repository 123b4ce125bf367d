// Starts the stand-in bridge program for a Node test: the real HTTP service on 127.0.0.1, on
// ports the system picks (or fixed ones), with its request log in a fresh temporary folder.
//
//   const bridge = await startStandinBridge({ ports: [{ port: 0 }, { port: 0, product: 'kesta' }] });
//   const client = createClient(bridge.baseUrl(0));
//   await bridge.setFault('html', { port: bridge.ports[1].port });
//   const sent = await bridge.requests();   // what reached the bridge, secrets redacted
//   await bridge.stop();
//
// The program's path comes from TESSARY_STANDIN_BRIDGE (scripts/test sets it). Requests of this
// helper go through node:http, so a test that replaces the global fetch does not disturb it.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { request as httpRequest } from 'node:http';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { giveTo, otherAccountCommand, type OtherAccount } from './other-account';

export type StandinProduct = 'velmo' | 'kesta' | 'ardel' | 'sibbe';

export type StandinFault =
  | 'none'
  | 'html'
  | 'non-envelope'
  | 'wrong-shape'
  | 'data-null'
  | 'hang'
  | 'endless'
  | 'delay'
  | 'reset'
  | 'closed'
  | 'cors-off';

export interface StandinPort {
  // 0 lets the system pick; 5100-5103 are the products' own ports.
  port: number;
  // Whose sample runs the port serves; none for the shared AI port.
  product?: StandinProduct;
}

export interface StartOptions {
  // Default: one shared port, picked by the system.
  ports?: StandinPort[];
  // Added to the program's environment, e.g. STANDIN_BRIDGE_ACCESS_TOKEN.
  env?: Record<string, string>;
  // Default: TESSARY_STANDIN_BRIDGE.
  binary?: string;
  // How long start-up may take before the start fails; default 10 s.
  startTimeoutMs?: number;
  // Another local account to run it as, the way a stranger on the machine would (needs root).
  runAs?: OtherAccount;
}

// One line of the request log.
export interface RequestRecord {
  time: string;
  port: number;
  method: string;
  path: string;
  query: string;
  headers: [string, string][];
  body: string;
  redactions: { in: 'header' | 'body'; name: string; sha256: string }[];
}

export interface FaultOptions {
  // Default: every port.
  port?: number;
  // For 'delay'.
  delayMs?: number;
  // Only paths beginning so; default every /api/ai/ path.
  path?: string;
}

export interface StandinBridge {
  // The ports served, in the order asked, with the numbers the system picked.
  readonly ports: readonly StandinPort[];
  // "http://localhost:" and the port of the given index.
  baseUrl(index?: number): string;
  // The request log since the start, oldest first.
  requests(): Promise<RequestRecord[]>;
  // Switches a fault on (or off with 'none').
  setFault(fault: StandinFault, options?: FaultOptions): Promise<void>;
  // One request on the port of the given index, as another client of the bridge would send it:
  // a body goes as JSON.
  call(method: string, path: string, body?: unknown, index?: number): Promise<Answer>;
  // The program's own output lines so far.
  output(): readonly string[];
  stop(): Promise<void>;
}

export function standinBridgeBinary(): string | undefined {
  return process.env.TESSARY_STANDIN_BRIDGE || undefined;
}

// The digest the request log lists for a redacted secret.
export function sha256Hex(text: string): string {
  return createHash('sha256').update(text, 'utf8').digest('hex');
}

export interface Answer {
  status: number;
  body: string;
}

function send(port: number, method: string, path: string, body?: string): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      {
        host: '127.0.0.1',
        port,
        method,
        path,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk: string) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body: text }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

const LISTENING = /listening on 127\.0\.0\.1:(\d+)/;

export async function startStandinBridge(options: StartOptions = {}): Promise<StandinBridge> {
  const binary = options.binary ?? standinBridgeBinary();
  if (!binary) {
    throw new Error(
      'TESSARY_STANDIN_BRIDGE is not set: the path of the built tessary-standin-bridge',
    );
  }
  const asked = options.ports ?? [{ port: 0 }];
  const dir = await mkdtemp(join(tmpdir(), 'tessary-standin-'));
  const logFile = join(dir, 'requests.jsonl');
  const list = asked.map((p) => (p.product ? `${p.port}:${p.product}` : `${p.port}`)).join(',');
  // Without TESSARY_BRIDGE_PORT, which would make it the one-port bridge program.
  const env: NodeJS.ProcessEnv = { ...process.env, ...options.env };
  delete env.TESSARY_BRIDGE_PORT;
  const args = ['--ports', list, '--request-log', logFile];
  let command: [string, string[]] = [binary, args];
  if (options.runAs) {
    // The other account writes its request log into our folder: the file is made over to it.
    await writeFile(logFile, '');
    await giveTo(options.runAs, logFile);
    const [setpriv, switched] = await otherAccountCommand(options.runAs, binary, dir);
    command = [setpriv, [...switched, ...args]];
  }
  const child = spawn(command[0], command[1], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines: string[] = [];
  const bound: number[] = [];
  let exited = false;
  const ended = new Promise<void>((resolve) =>
    child.once('exit', () => ((exited = true), resolve())),
  );

  const ready = new Promise<void>((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) =>
      reject(new Error(`the stand-in bridge ended (status ${code}):\n${lines.join('\n')}`)),
    );
    // Both streams are read to their end, or a chatty bridge would block on a full pipe.
    for (const stream of [child.stdout, child.stderr]) {
      createInterface({ input: stream }).on('line', (line) => {
        lines.push(line);
        const match = LISTENING.exec(line);
        if (match) {
          bound.push(Number(match[1]));
          if (bound.length === asked.length) resolve();
        }
      });
    }
  });
  const timeoutMs = options.startTimeoutMs ?? 10_000;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`the stand-in bridge did not start in ${timeoutMs} ms`)),
      timeoutMs,
    );
  });

  const stop = async () => {
    if (!exited) {
      child.kill('SIGTERM');
      await ended;
    }
    await rm(dir, { recursive: true, force: true });
  };

  try {
    await Promise.race([ready, timeout]);
    for (const port of bound) {
      const health = await Promise.race([send(port, 'GET', '/api/health'), timeout]);
      if (health.status !== 200) throw new Error(`health on :${port} answered ${health.status}`);
    }
  } catch (error) {
    await stop();
    throw error;
  } finally {
    clearTimeout(timer);
  }

  const readLog = async () =>
    (await readFile(logFile, 'utf8'))
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line) as RequestRecord);
  // The health checks above are this helper's, not the test's.
  const startUpRequests = (await readLog()).length;

  const ports = asked.map((p, i) => ({ ...p, port: bound[i] }));
  return {
    ports,
    baseUrl: (index = 0) => `http://localhost:${ports[index].port}`,
    async requests() {
      return (await readLog()).slice(startUpRequests);
    },
    async setFault(fault, faultOptions = {}) {
      const control =
        faultOptions.port === undefined ? ports[0].port : anyOtherPort(ports, faultOptions.port);
      const answer = await send(
        control,
        'POST',
        '/__standin/fault',
        JSON.stringify({ fault, ...faultOptions }),
      );
      if (answer.status !== 200) throw new Error(`setting fault ${fault} failed: ${answer.body}`);
    },
    call: (method, path, body, index = 0) =>
      send(ports[index].port, method, path, body === undefined ? undefined : JSON.stringify(body)),
    output: () => lines,
    stop,
  };
}

// The control path is served on every port; ask one that the fault does not close.
function anyOtherPort(ports: readonly StandinPort[], target: number): number {
  return ports.find((p) => p.port !== target)?.port ?? target;
}
